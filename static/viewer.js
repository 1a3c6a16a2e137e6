// The reader's document view, on PDF.js: its toolbar, the column of pages of
// which only those near the view are drawn (canvas, selectable text, links),
// the keys, and the position it reports as the reader moves through the file.
// The file is read from "/open_pdf" in ranges, the first request included, as
// pages need them (viewer_ranges.js), so a huge file shows its first page long
// before the whole of it could have arrived.

import { classOf, Direction } from './bidi.js';
import { element } from './dom.js';
import { numbers } from './format.js';
import { recall, remember } from './page_state.js';
import { Unreadable, unreadableIcon, unreadableKind, UNREADABLE_WORDS } from './unreadable.js';
import { DocumentFind } from './viewer_find.js';
import { SidePanel } from './viewer_panel.js';
import { RangeLoadingTask } from './viewer_ranges.js';
import {
  CSS_UNITS, GAP, PageColumn, ROTATIONS, scaleFor, stepScale, turned, ZOOM_STEPS, ZoomMode,
} from './viewer_layout.js';

const PDFJS = '/static/pdfjs/';
// The piece PDF.js asks for and keeps track of. Small, since before the first page
// PDF.js reads every page object of a flat page tree (to check the last page), and
// where each page's object lies beside its contents, a larger piece around each
// object would add up to the whole file; a large object still comes in one request,
// its pieces being asked for together.
const RANGE_CHUNK = 4 * 1024;
// The first request, which has the file's header and, in a linearized file, what
// the first page needs.
const FIRST_RANGE = 64 * 1024;
// Pages drawn beyond the ones in view, on each side; pages further away are let go.
const DRAW_AROUND = 1;
const KEEP_AROUND = 3;
// The most pixels one page's canvas holds; a larger page is drawn coarser and stretched.
const MAX_CANVAS_PIXELS = 16 * 1024 * 1024;
const POSITION_SETTLE_MS = 250;

let library = null;

// PDF.js, loaded with the first file.
export function loadPdfjs() {
  library ??= import(`${PDFJS}pdf.min.mjs`).then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = `${PDFJS}pdf.worker.min.mjs`;
    return pdfjs;
  });
  return library;
}

const ICONS = {
  panel: 'M3 5h18v14H3zM9 5v14',
  previous: 'm9 6 6 6-6 6',
  next: 'm15 6-6 6 6 6',
  minus: 'M5 12h14',
  plus: 'M12 5v14M5 12h14',
  rotate: 'M19 12a7 7 0 1 1-2-5M19 4v4h-4',
  find: 'M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM20 20l-4.8-4.8',
  darkPages: 'M12 3a9 9 0 1 0 0 18zM12 3a9 9 0 0 1 0 18',
  fullScreen: 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5',
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  print: 'M7 9V4h10v5M7 17H4v-7h16v7h-3M7 14h10v6H7z',
  up: 'm6 15 6-6 6 6',
  down: 'm6 9 6 6 6-6',
  close: 'm6 6 12 12M18 6 6 18',
};

function icon(name) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}

function tool(name, label, extra = {}) {
  const made = element('button', { type: 'button', class: 'tool icon-only', title: label, 'aria-label': label, ...extra });
  made.append(icon(name));
  return made;
}

function zoomLabel(scale) {
  return `${numbers.format(Math.round(scale * 100))}%`;
}

// The toolbar's tools that act on an open file, disabled while none is.
const FILE_TOOLS = ['panelToggle', 'previous', 'next', 'pageInput', 'zoomOut', 'zoomIn', 'zoomSelect', 'rotate', 'findToggle', 'print'];
// The program's answer for a file another program took for itself since it was asked for.
const IN_USE = 409;

// What `position()` reports and `open()` takes, besides the page count.
const START = Object.freeze({ page: 1, top: 0, zoom: ZoomMode.Auto, rotation: 0 });

export class PdfViewer {
  // `onPosition(position)` hears of each settled change of the reading position.
  constructor(host, { onPosition = () => {} } = {}) {
    this.host = host;
    this.onPosition = onPosition;
    this.doc = null;
    this.task = null;
    this.column = null;
    this.zoom = START.zoom;
    this.rotation = 0;
    this.scale = 1;
    this.drawn = new Map();
    // Each page's writing direction once its text is known, and the first known,
    // which pages without text of their own follow.
    this.directions = new Map();
    this.textDirection = null;
    // The page whose line start the view was last put at, and the scroll that put it there.
    this.lineStart = null;
    // The view's width when it was last measured, to tell a change of width.
    this.viewWidth = 0;
    this.generation = 0;
    this.settleTimer = null;
    this.frame = 0;
    this.address = '';
    this.name = '';
    this.build();
    this.find = new DocumentFind(this, this.parts);
    this.panel = new SidePanel(this, this.parts);
  }

  build() {
    const bar = element('div', { class: 'pdf-toolbar', role: 'toolbar', 'aria-label': 'כלי הקריאה' });
    const parts = {
      bar,
      panelToggle: tool('panel', 'תוכן העניינים ודפי המסמך', { 'aria-pressed': 'false' }),
      previous: tool('previous', 'העמוד הקודם', { 'aria-keyshortcuts': 'PageUp' }),
      next: tool('next', 'העמוד הבא', { 'aria-keyshortcuts': 'PageDown' }),
      pageInput: element('input', {
        type: 'text', inputmode: 'numeric', class: 'pdf-page-number', 'aria-label': 'מספר העמוד', autocomplete: 'off',
      }),
      pageCount: element('span', { class: 'pdf-page-count' }),
      zoomOut: tool('minus', 'הקטנה', { 'aria-keyshortcuts': '-' }),
      zoomIn: tool('plus', 'הגדלה', { 'aria-keyshortcuts': '+' }),
      zoomSelect: element('select', { class: 'pdf-zoom', 'aria-label': 'גודל התצוגה' }),
      rotate: tool('rotate', 'סיבוב בכיוון השעון'),
      findToggle: tool('find', 'חיפוש במסמך', { 'aria-keyshortcuts': 'Control+F', 'aria-expanded': 'false' }),
      darkPages: tool('darkPages', 'עמודים כהים', { 'aria-pressed': 'false', class: 'tool icon-only pdf-dark-pages' }),
      fullScreen: tool('fullScreen', 'מסך מלא'),
      download: element('a', { class: 'tool icon-only', title: 'הורדת הקובץ', 'aria-label': 'הורדת הקובץ', download: '' }),
      print: tool('print', 'הדפסה'),
      findBar: element('div', { class: 'pdf-findbar', role: 'search', hidden: '' }),
      findInput: element('input', {
        type: 'search', class: 'pdf-find-input', placeholder: 'חיפוש במסמך', 'aria-label': 'חיפוש במסמך',
        autocomplete: 'off', spellcheck: 'false',
      }),
      findPrevious: tool('up', 'התוצאה הקודמת'),
      findNext: tool('down', 'התוצאה הבאה'),
      findCount: element('output', { class: 'pdf-find-count', 'aria-live': 'polite' }),
      findClose: tool('close', 'סגירת החיפוש'),
      body: element('div', { class: 'pdf-body' }),
      side: element('div', { class: 'pdf-side', hidden: '' }),
      scroller: element('div', { class: 'pdf-scroll', tabindex: '0', 'aria-label': 'עמודי המסמך' }),
      pages: element('div', { class: 'pdf-pages' }),
      status: element('p', { class: 'pdf-status', role: 'status' }),
    };
    parts.download.append(icon('download'));
    for (const [value, label] of [
      [ZoomMode.Auto, 'אוטומטי'], [ZoomMode.PageWidth, 'התאמה לרוחב'], [ZoomMode.PageFit, 'עמוד שלם'],
      ...[0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].map((step) => [String(step), zoomLabel(step)]),
    ]) {
      parts.zoomSelect.append(element('option', { value }, label));
    }
    parts.zoomSelect.append(element('option', { value: 'custom', hidden: '', disabled: '' }));
    const pageGroup = element('span', { class: 'pdf-page-group' }, 'עמוד ', parts.pageInput, ' ', parts.pageCount);
    const group = (...children) => element('span', { class: 'pdf-group' }, ...children);
    bar.append(
      group(parts.panelToggle),
      group(parts.previous, pageGroup, parts.next),
      group(parts.zoomOut, parts.zoomSelect, parts.zoomIn, parts.rotate),
      element('span', { class: 'pdf-spacer' }),
      group(parts.findToggle, parts.darkPages, parts.fullScreen, parts.download, parts.print),
    );
    parts.findBar.append(parts.findInput, parts.findPrevious, parts.findNext, parts.findCount, parts.findClose);
    parts.scroller.append(parts.pages);
    parts.body.append(parts.side, parts.scroller);
    this.host.replaceChildren(bar, parts.findBar, parts.body, parts.status);
    this.parts = parts;

    parts.previous.addEventListener('click', () => this.goToPage(this.currentPage() - 1));
    parts.next.addEventListener('click', () => this.goToPage(this.currentPage() + 1));
    parts.pageInput.addEventListener('change', () => this.goToTypedPage());
    parts.pageInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.goToTypedPage();
      }
    });
    parts.zoomOut.addEventListener('click', () => this.stepZoom(-1));
    parts.zoomIn.addEventListener('click', () => this.stepZoom(1));
    parts.zoomSelect.addEventListener('change', () => {
      const value = parts.zoomSelect.value;
      this.setZoom(Object.values(ZoomMode).includes(value) ? value : Number(value));
    });
    parts.rotate.addEventListener('click', () => this.setRotation((this.rotation + 90) % 360));
    parts.darkPages.addEventListener('click', () => this.setDarkPages(!this.darkPages));
    parts.fullScreen.addEventListener('click', () => this.toggleFullScreen());
    parts.print.addEventListener('click', () => this.print());
    parts.scroller.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.host.addEventListener('keydown', (event) => this.onKey(event));
    new ResizeObserver(() => this.onResize()).observe(parts.scroller);
    this.setDarkPages(recall('darkPages', false, (value) => typeof value === 'boolean'));
  }

  // ---------------------------------------------------------------- the file

  // Shows the file at `address` (an "/open_pdf" address) at `position`, a kept
  // position or null for the start; with `find` ({page, query}), at that page
  // instead, its zoom and turn as kept, with a text search's words found from
  // there on. Resolves once the first pages are drawn;
  // false when the file could not be read.
  async open(address, { name = '', position = null, find = null } = {}) {
    this.close();
    this.startAfresh({ address, name, position, find });
    const generation = this.generation;
    this.address = address;
    this.name = name;
    this.host.dataset.address = address;
    this.parts.download.href = address;
    this.parts.download.setAttribute('download', name);
    this.host.dataset.state = 'loading';
    this.showStatus('טוען את הקובץ…');
    const pdfjs = await loadPdfjs();
    if (generation !== this.generation) {
      return false;
    }
    this.pdfjs = pdfjs;
    this.task = new RangeLoadingTask(pdfjs, address, {
      chunk: RANGE_CHUNK,
      first: FIRST_RANGE,
      onFailure: (error) => this.lostFile(generation, error),
      disableAutoFetch: true,
      disableStream: true,
      cMapUrl: `${PDFJS}cmaps/`,
      cMapPacked: true,
      standardFontDataUrl: `${PDFJS}standard_fonts/`,
      isEvalSupported: false,
      enableXfa: false,
    });
    this.task.onPassword = (answer, reason) => this.askPassword(generation, answer, reason);
    let doc;
    try {
      doc = await this.task.promise;
    } catch (error) {
      if (generation === this.generation) {
        await this.showFailure(error, generation);
      }
      return false;
    }
    if (generation !== this.generation) {
      doc.destroy();
      return false;
    }
    this.hideProblem();
    this.enableFileTools(true);
    this.doc = doc;
    const first = await doc.getPage(1);
    if (generation !== this.generation) {
      return false;
    }
    const at = { ...START, ...(position ?? {}), ...(find === null ? {} : { page: find.page, top: 0 }) };
    this.column = new PageColumn(doc.numPages, this.pointSizeOf(first));
    this.zoom = at.zoom;
    this.rotation = at.rotation;
    this.parts.pageCount.textContent = `מתוך ${numbers.format(doc.numPages)}`;
    this.showStatus('');
    this.host.dataset.state = 'open';
    this.layOut({ page: Math.min(at.page, doc.numPages), top: at.top });
    if (find !== null) {
      this.find.prefill(find.query, Math.min(find.page, doc.numPages));
    }
    this.find.opened(doc);
    this.panel.opened(doc);
    await this.drawn.get(this.currentPage())?.ready;
    return generation === this.generation;
  }

  // A position still settling is reported first, so that closing loses no move.
  close() {
    if (this.settleTimer !== null && this.column !== null) {
      this.onPosition(this.position());
    }
    this.generation++;
    clearTimeout(this.settleTimer);
    this.settleTimer = null;
    for (const page of this.drawn.values()) {
      this.release(page);
    }
    this.drawn.clear();
    this.directions.clear();
    this.textDirection = null;
    this.lineStart = null;
    this.find?.closed();
    this.panel?.closed();
    this.parts.pages.replaceChildren();
    this.parts.pages.style.height = '0px';
    this.task?.destroy();
    this.task = null;
    this.doc = null;
    this.column = null;
    delete this.host.dataset.state;
    delete this.host.dataset.address;
  }

  // A part of the file that could not be read once it was open: the pages already
  // drawn stay, the rest cannot come.
  lostFile(generation, error) {
    if (generation === this.generation) {
      this.showStatus(error?.status === 409 ? 'הקובץ נפתח בתוכנה אחרת שאינה מרשה לקרוא אותו כעת. סגרו אותו שם ופתחו אותו שוב.'
        : 'לא ניתן לקרוא את המשך הקובץ: ייתכן שהוא שונה או הועבר מאז שנפתח. פתחו אותו שוב.');
      console.error(`reading ${this.address} failed: ${error?.message ?? error}`);
    }
  }

  showStatus(text) {
    this.parts.status.textContent = text;
    this.parts.status.hidden = text === '';
  }

  // ---------------------------------------------------------------- a file that does not open

  // Before each file: nothing of the one before stays in the toolbar (its page count,
  // page, zoom), and its tools wait for the new one to open. `asked` is what open() was
  // given, for another try after a password was not given.
  startAfresh(asked) {
    this.asked = asked;
    this.hideProblem();
    this.zoom = START.zoom;
    this.rotation = START.rotation;
    this.parts.pageCount.textContent = '';
    this.parts.pageInput.value = '';
    this.parts.zoomSelect.value = START.zoom;
    this.parts.zoomSelect.querySelector('option[value="custom"]').hidden = true;
    this.parts.zoomSelect.removeAttribute('title');
    delete this.host.dataset.scale;
    delete this.host.dataset.page;
    this.enableFileTools(false);
  }

  enableFileTools(enabled) {
    for (const name of FILE_TOOLS) {
      this.parts[name].disabled = !enabled;
    }
  }

  // The place of the reader's pages, for a message about the file with what can be done.
  showProblem(kind, { icon, title, text, controls = [] }) {
    this.problem?.remove();
    this.showStatus('');
    const heading = element('h2', {}, title);
    const said = element('p', {}, ...[text].flat());
    this.problem = element('section', { class: 'viewer-missing pdf-problem', 'data-kind': kind, role: 'alert' });
    this.problem.insertAdjacentHTML('afterbegin', icon);
    this.problem.append(heading, said, ...controls);
    this.parts.body.after(this.problem);
    this.host.dataset.state = kind;
  }

  hideProblem() {
    this.problem?.remove();
    this.problem = null;
  }

  // PDF.js asks for the file's password (`reason` NEED_PASSWORD, or INCORRECT_PASSWORD
  // after a wrong one) and takes it through `answer`. The password goes from the field
  // to PDF.js alone: it is never kept, in storage, the address or anything the
  // program is sent, and the field is emptied once it is given.
  askPassword(generation, answer, reason) {
    if (generation !== this.generation) {
      return;
    }
    const wrong = reason === this.pdfjs.PasswordResponses.INCORRECT_PASSWORD;
    const field = element('input', {
      type: 'password', class: 'pdf-password', autocomplete: 'off', spellcheck: 'false', placeholder: 'סיסמה',
      'aria-label': 'הסיסמה של הקובץ',
      ...(wrong ? { 'aria-invalid': 'true', 'aria-describedby': 'pdf-password-wrong' } : {}),
    });
    const open = element('button', { type: 'button', class: 'primary' }, 'פתיחה');
    const cancel = element('button', { type: 'button', class: 'secondary' }, 'ביטול');
    const give = () => {
      if (field.value === '') {
        field.focus();
        return;
      }
      const password = field.value;
      field.value = '';
      open.disabled = true;
      answer(password);
    };
    open.addEventListener('click', give);
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        give();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        cancel.click();
      }
    });
    // Refused, PDF.js ends the loading with its PasswordException.
    cancel.addEventListener('click', () => {
      cancel.disabled = true;
      answer(new Error('no password given'));
    });
    const controls = [element('div', { class: 'pdf-problem-field' }, field)];
    if (wrong) {
      controls.push(element('p', { class: 'pdf-password-wrong', id: 'pdf-password-wrong' }, 'הסיסמה שגויה. נסו שוב.'));
    }
    controls.push(element('div', { class: 'pdf-problem-actions' }, open, cancel));
    this.showProblem('password', {
      icon: unreadableIcon(Unreadable.Protected, 'big'),
      title: 'הקובץ מוגן בסיסמה',
      text: ['כדי לפתוח את ', element('bdi', {}, this.name || 'הקובץ'), ' יש להקליד את הסיסמה שלו. הסיסמה אינה נשמרת.'],
      controls,
    });
    field.focus();
  }

  // Says why the file did not open: its password not given, another program holding
  // it, a damaged file or one that is no PDF.
  async showFailure(error, generation) {
    if (error?.name === 'PasswordException') {
      const again = element('button', { type: 'button', class: 'primary' }, 'הקלדת הסיסמה');
      const { address, ...asked } = this.asked;
      again.addEventListener('click', () => this.open(address, asked));
      this.showProblem(Unreadable.Protected, {
        icon: unreadableIcon(Unreadable.Protected, 'big'),
        title: 'הקובץ מוגן בסיסמה',
        text: 'הקובץ לא נפתח, כי לא הוקלדה הסיסמה שלו.',
        controls: [element('div', { class: 'pdf-problem-actions' }, again)],
      });
      return;
    }
    console.error(`opening ${this.address} failed: ${error?.message ?? error}`);
    if (error?.status === IN_USE) {
      this.host.dataset.state = 'failed';
      this.showStatus('הקובץ פתוח בתוכנה אחרת שאינה מרשה לקרוא אותו כעת. סגרו אותו שם ונסו שוב.');
      return;
    }
    const kind = await unreadableKind(error, this.address);
    if (generation !== this.generation) {
      return;
    }
    if (kind === null) {
      this.host.dataset.state = 'failed';
      this.showStatus('לא ניתן להציג את הקובץ.');
      return;
    }
    const words = UNREADABLE_WORDS[kind];
    this.showProblem(kind, { icon: unreadableIcon(kind, 'big'), title: words.title, text: words.text });
  }

  get pageCount() {
    return this.doc?.numPages ?? 0;
  }

  // A page's size in points with its own turn applied, before the reader's.
  pointSizeOf(page) {
    const viewport = page.getViewport({ scale: 1 });
    return { width: viewport.width, height: viewport.height };
  }

  // ---------------------------------------------------------------- where the view is

  viewSize() {
    return { width: this.parts.scroller.clientWidth, height: this.parts.scroller.clientHeight };
  }

  // The page under the view's top edge, and how far down it that edge is.
  place() {
    if (this.column === null) {
      return { page: 1, top: 0 };
    }
    return this.column.placeOf(this.parts.scroller.scrollTop);
  }

  // The page shown as current: the one under the view's top, or the last once the view reaches the end.
  currentPage() {
    const scroller = this.parts.scroller;
    if (this.column === null) {
      return 1;
    }
    if (scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
      return this.column.count;
    }
    return this.place().page;
  }

  position() {
    const { page, top } = this.place();
    return { page, pages: this.pageCount, zoom: this.zoom, top: Math.round(top * 10000) / 10000, rotation: this.rotation };
  }

  // Lays the column out at the zoom and turn chosen, and puts the view at `place`.
  layOut(place = this.place()) {
    const column = this.column;
    const reference = turned(column.pointSize(Math.min(place.page, column.count)), this.rotation);
    this.scale = scaleFor(this.zoom, reference, this.viewSize());
    column.layOut(this.scale, this.rotation);
    const pages = this.parts.pages;
    pages.style.height = `${column.height}px`;
    pages.style.width = `${column.width}px`;
    for (const page of this.drawn.values()) {
      this.release(page);
    }
    this.drawn.clear();
    this.parts.scroller.scrollTop = column.pointOf(place.page, place.top);
    this.showLineStart(place.page);
    this.showZoom();
    this.update();
    this.settle();
  }

  goToPage(number, top = 0) {
    if (this.column === null || !Number.isFinite(number)) {
      return;
    }
    const page = Math.min(this.column.count, Math.max(1, Math.round(number)));
    this.parts.scroller.scrollTop = this.column.pointOf(page, top);
    this.showLineStart(page);
    this.update();
  }

  // The writing direction of page `number`: its text's when known, else the
  // document's as far as it is known, else the page's own (Hebrew, right to left).
  directionOf(number) {
    return this.directions.get(number) ?? this.textDirection ?? getComputedStyle(this.host).direction;
  }

  // A page wider than the view shows the edge where its lines start: the right
  // one for right-to-left text, the left one otherwise. A page that fits is
  // centred by its own style and needs nothing.
  showLineStart(number) {
    const scroller = this.parts.scroller;
    const room = scroller.scrollWidth - scroller.clientWidth;
    if (this.column === null || room <= 0) {
      this.lineStart = null;
      return;
    }
    const width = this.column.shownSize(number).width;
    const left = (scroller.scrollWidth - width) / 2;
    const wanted = this.directionOf(number) === Direction.RTL ? left + width + GAP - scroller.clientWidth : left - GAP;
    scroller.scrollLeft = Math.min(room, Math.max(0, Math.round(wanted)));
    this.lineStart = { page: number, left: scroller.scrollLeft };
  }

  // Notes the direction of page `number` from its text items: the one most of
  // its letters are written in, none without letters. The view moves to the
  // page's line start if it was put at the start that was assumed and the reader
  // has not moved it since.
  learnDirection(number, items) {
    let right = 0;
    let left = 0;
    for (const item of items) {
      for (const character of item.str ?? '') {
        const type = classOf(character);
        right += type === 'R' || type === 'AL' ? 1 : 0;
        left += type === 'L' ? 1 : 0;
      }
    }
    if (right === left) {
      return;
    }
    const current = this.lineStart?.page;
    const before = current === undefined ? null : this.directionOf(current);
    this.directions.set(number, right > left ? Direction.RTL : Direction.LTR);
    this.textDirection ??= this.directions.get(number);
    if (current !== undefined && this.directionOf(current) !== before &&
        this.parts.scroller.scrollLeft === this.lineStart.left) {
      this.showLineStart(current);
    }
  }

  // A number beyond the document goes to its nearest page (0 to the first, 9999
  // to the last); anything else is no page and moves nothing. Either way the box
  // shows the page then current, selected for the next number.
  goToTypedPage() {
    const input = this.parts.pageInput;
    const typed = input.value.trim();
    if (/^\d{1,9}$/.test(typed)) {
      this.goToPage(Number(typed));
    }
    this.writePageNumber();
    if (document.activeElement === input) {
      input.select();
    }
  }

  // A destination of the document (a name or an explicit one), as links and the outline give them.
  async goToDestination(destination) {
    const doc = this.doc;
    if (doc === null) {
      return;
    }
    const explicit = typeof destination === 'string' ? await doc.getDestination(destination) : destination;
    if (!Array.isArray(explicit) || doc !== this.doc) {
      return;
    }
    const [target, kind, ...args] = explicit;
    let index;
    try {
      index = Number.isInteger(target) ? target : await doc.getPageIndex(target);
    } catch {
      return;
    }
    const number = index + 1;
    // Only a destination that names a height within the page says how far down to go.
    let top = 0;
    const y = kind?.name === 'XYZ' ? args[1] : kind?.name === 'FitH' || kind?.name === 'FitBH' ? args[0] : null;
    if (typeof y === 'number' && this.rotation === 0) {
      const height = this.column.pointSize(number).height;
      top = Math.min(1, Math.max(0, (height - y) / height));
    }
    this.goToPage(number, top);
  }

  // ---------------------------------------------------------------- zoom and turn

  setZoom(zoom) {
    if (this.column === null) {
      return;
    }
    this.zoom = zoom;
    this.layOut();
  }

  stepZoom(direction) {
    this.setZoom(Math.round(stepScale(this.scale, direction) * 100) / 100);
  }

  setRotation(rotation) {
    if (this.column === null || !ROTATIONS.includes(rotation)) {
      return;
    }
    this.rotation = rotation;
    this.layOut();
  }

  showZoom() {
    const select = this.parts.zoomSelect;
    const custom = select.querySelector('option[value="custom"]');
    const named = typeof this.zoom === 'string' ? this.zoom : ZOOM_STEPS.includes(this.zoom) ? String(this.zoom) : null;
    if (named !== null && select.querySelector(`option[value="${named}"]`)) {
      select.value = named;
      custom.hidden = true;
    } else {
      custom.textContent = zoomLabel(this.scale);
      custom.hidden = false;
      select.value = 'custom';
    }
    this.parts.zoomSelect.title = zoomLabel(this.scale);
    this.host.dataset.scale = String(Math.round(this.scale * 1000) / 1000);
  }

  onResize() {
    if (this.column !== null && typeof this.zoom === 'string') {
      const reference = turned(this.column.pointSize(this.place().page), this.rotation);
      if (Math.abs(scaleFor(this.zoom, reference, this.viewSize()) - this.scale) > 1e-3) {
        this.layOut();
        return;
      }
    }
    // A view that narrowed or widened shows the line start again; one that only
    // grew taller (the find bar closed) leaves where the reader looked alone.
    const width = this.parts.scroller.clientWidth;
    if (this.column !== null && width !== this.viewWidth) {
      this.showLineStart(this.currentPage());
    }
    this.viewWidth = width;
    this.update();
  }

  // ---------------------------------------------------------------- drawing

  onScroll() {
    if (this.frame === 0) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.update();
      });
    }
    this.settle();
  }

  // The position is reported once the view has rested a moment, never per scroll event.
  settle() {
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      if (this.column !== null) {
        this.onPosition(this.position());
      }
    }, POSITION_SETTLE_MS);
  }

  update() {
    if (this.column === null) {
      return;
    }
    const scroller = this.parts.scroller;
    const { first, last } = this.column.pagesIn(scroller.scrollTop, scroller.scrollTop + scroller.clientHeight);
    const from = Math.max(1, first - DRAW_AROUND);
    const to = Math.min(this.column.count, last + DRAW_AROUND);
    for (const [number, page] of this.drawn) {
      if (number < first - KEEP_AROUND || number > last + KEEP_AROUND) {
        this.release(page);
        this.drawn.delete(number);
      }
    }
    for (let number = from; number <= to; number++) {
      if (!this.drawn.has(number)) {
        this.drawn.set(number, this.draw(number));
      }
    }
    this.showPageNumber();
    this.panel.showCurrent(this.currentPage());
  }

  // The box is left alone while it is typed in.
  showPageNumber() {
    if (document.activeElement !== this.parts.pageInput) {
      this.writePageNumber();
    }
    this.parts.previous.disabled = this.currentPage() <= 1;
    this.parts.next.disabled = this.currentPage() >= this.pageCount;
    this.host.dataset.page = String(this.currentPage());
  }

  writePageNumber() {
    this.parts.pageInput.value = String(this.currentPage());
  }

  // Page `number`'s element, placed in the column, with its drawing on the way.
  draw(number) {
    const column = this.column;
    const size = column.shownSize(number);
    const box = element('div', { class: 'pdf-page', 'data-page': String(number), role: 'region', 'aria-label': `עמוד ${number}` });
    box.style.top = `${column.top(number)}px`;
    box.style.width = `${size.width}px`;
    box.style.height = `${size.height}px`;
    // Centred in the column, which is as wide as the view at least: the view may
    // widen (full screen) without the page being placed again.
    box.style.left = `calc((100% - ${size.width}px) / 2)`;
    this.parts.pages.append(box);
    const drawing = { number, box, render: null, text: null, gone: false, ready: null };
    drawing.ready = this.paint(drawing).catch((error) => {
      if (!drawing.gone && error?.name !== 'RenderingCancelledException') {
        console.error(`drawing page ${number} failed: ${error?.message ?? error}`);
      }
    });
    return drawing;
  }

  async paint(drawing) {
    const page = await this.doc.getPage(drawing.number);
    if (drawing.gone) {
      return;
    }
    // The column assumed the first page's size; a page of another size moves the rest.
    if (this.column.setSize(drawing.number, this.pointSizeOf(page))) {
      this.layOut();
      return;
    }
    const viewport = page.getViewport({ scale: this.scale * CSS_UNITS, rotation: (page.rotate + this.rotation) % 360 });
    const box = drawing.box;
    box.style.setProperty('--scale-factor', String(viewport.scale));
    const text = page.getTextContent({ includeMarkedContent: true });
    text.then((content) => drawing.gone || this.learnDirection(drawing.number, content.items), () => {});
    const canvas = element('canvas', { 'aria-hidden': 'true' });
    const wanted = globalThis.devicePixelRatio || 1;
    const ratio = Math.min(wanted, Math.sqrt(MAX_CANVAS_PIXELS / (viewport.width * viewport.height)));
    canvas.width = Math.floor(viewport.width * ratio);
    canvas.height = Math.floor(viewport.height * ratio);
    box.append(canvas);
    drawing.render = page.render({
      canvasContext: canvas.getContext('2d', { alpha: false }),
      viewport,
      transform: ratio === 1 ? null : [ratio, 0, 0, ratio, 0, 0],
    });
    await drawing.render.promise;
    if (drawing.gone) {
      return;
    }
    box.dataset.drawn = 'true';
    const textBox = element('div', { class: 'textLayer' });
    box.append(textBox);
    drawing.text = new this.pdfjs.TextLayer({
      textContentSource: await text,
      container: textBox,
      viewport,
    });
    await drawing.text.render();
    if (drawing.gone) {
      return;
    }
    box.dataset.text = 'true';
    this.find.decorate(drawing.number, drawing.text.textDivs);
    await this.addLinks(page, drawing, viewport);
  }

  async addLinks(page, drawing, viewport) {
    const annotations = await page.getAnnotations({ intent: 'display' });
    if (drawing.gone || annotations.length === 0) {
      return;
    }
    const div = element('div', { class: 'annotationLayer' });
    drawing.box.append(div);
    const flat = viewport.clone({ dontFlip: true });
    const layer = new this.pdfjs.AnnotationLayer({
      div, page, viewport: flat, accessibilityManager: null, annotationCanvasMap: null,
      annotationEditorUIManager: null, structTreeLayer: null,
    });
    await layer.render({ annotations, viewport: flat, div, page, linkService: this.links(), renderForms: false });
  }

  // What PDF.js's links ask of the reader: web links open in a tab of their own, links inside go there.
  links() {
    return {
      eventBus: null,
      addLinkAttributes: (link, url) => {
        link.href = url;
        link.target = '_blank';
        link.rel = 'noopener noreferrer nofollow';
      },
      getDestinationHash: () => '#',
      getAnchorUrl: () => '#',
      goToDestination: (destination) => this.goToDestination(destination),
      executeNamedAction: (action) => {
        const targets = { NextPage: this.currentPage() + 1, PrevPage: this.currentPage() - 1, FirstPage: 1, LastPage: this.pageCount };
        if (action in targets) {
          this.goToPage(targets[action]);
        }
      },
      executeSetOCGState: () => {},
    };
  }

  release(drawing) {
    drawing.gone = true;
    drawing.render?.cancel();
    drawing.text?.cancel();
    drawing.box.remove();
  }

  // Each drawn page's text divs, for the find to mark.
  *drawnText() {
    for (const drawing of this.drawn.values()) {
      if (drawing.box.dataset.text === 'true') {
        yield [drawing.number, drawing.text.textDivs, drawing.box];
      }
    }
  }

  // ---------------------------------------------------------------- the rest of the toolbar

  setDarkPages(dark) {
    this.darkPages = dark;
    this.host.classList.toggle('dark-pages', dark);
    this.parts.darkPages.setAttribute('aria-pressed', String(dark));
    remember('darkPages', dark);
  }

  toggleFullScreen() {
    if (document.fullscreenElement === this.host) {
      document.exitFullscreen();
    } else {
      this.host.requestFullscreen?.().catch((error) => console.error(`full screen refused: ${error.message}`));
    }
  }

  // The browser's own viewer prints the file as it is, in a frame kept out of sight.
  print() {
    if (this.address === '') {
      return;
    }
    this.printFrame?.remove();
    const frame = element('iframe', { class: 'pdf-print', title: 'הדפסה', 'aria-hidden': 'true', tabindex: '-1' });
    frame.addEventListener('load', () => frame.contentWindow?.print());
    frame.src = this.address;
    this.host.append(frame);
    this.printFrame = frame;
  }

  // ---------------------------------------------------------------- keys

  onKey(event) {
    if (this.column === null || event.defaultPrevented || event.altKey) {
      return;
    }
    const control = event.ctrlKey || event.metaKey;
    if (control && event.code === 'KeyF') {
      event.preventDefault();
      this.find.show();
      return;
    }
    const target = event.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement) {
      return;
    }
    const rtl = getComputedStyle(this.host).direction === 'rtl';
    const scroller = this.parts.scroller;
    const sideways = scroller.scrollWidth > scroller.clientWidth + 1;
    const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
    const backward = rtl ? 'ArrowRight' : 'ArrowLeft';
    const page = this.currentPage();
    const actions = {
      PageDown: () => this.goToPage(page + 1),
      PageUp: () => this.goToPage(page - 1),
      Home: () => this.goToPage(1),
      End: () => this.goToPage(this.pageCount),
      '+': () => this.stepZoom(1),
      '=': () => this.stepZoom(1),
      '-': () => this.stepZoom(-1),
    };
    if (!sideways) {
      actions[forward] = () => this.goToPage(page + 1);
      actions[backward] = () => this.goToPage(page - 1);
    }
    // Control with + and - zooms the document rather than the whole page.
    const plain = !control || ['+', '=', '-'].includes(event.key);
    if (plain && event.key in actions && !(event.shiftKey && event.key.startsWith('Page'))) {
      event.preventDefault();
      actions[event.key]();
    }
  }

  focus() {
    this.parts.scroller.focus({ preventScroll: true });
  }
}

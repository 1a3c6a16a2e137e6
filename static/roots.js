// The library's root folders. The rules first: when two roots are one folder
// written differently and when one lies inside another, as the scan sees them,
// and what a new root is judged by. Then the roots dialog and the forms that add
// a root, which keep the roots from overlapping, so that no file is listed twice,
// and show the roots that were not found on the disk.

import { baseName } from './text.js';

// How the program's platform writes paths, as "/check_folder" names it.
export const PathStyle = Object.freeze({ Posix: 'posix', Windows: 'windows' });

export function slashForm(path) {
  return path.replaceAll('\\', '/');
}

// The part of a slash-form path that no ".." climbs above: a drive ("C:") or a
// network server ("//server") on Windows, and the root separator after it.
function splitTop(path, style) {
  let name = '';
  if (style === PathStyle.Windows) {
    name = /^\/\/[^/]+/.exec(path)?.[0] ?? /^[A-Za-z]:/.exec(path)?.[0] ?? '';
  }
  const rest = path.slice(name.length);
  return { name, separator: rest.startsWith('/') ? '/' : '', rest };
}

// A root as the scan normalizes it, in slash form: no repeated separators (on
// Windows the two that begin a network path stay), no "." segments, ".." folded
// into the segment before it and dropped right after the top, and no trailing
// separator but the top's own.
export function normalRoot(path, style) {
  const { name, separator, rest } = splitTop(slashForm(path), style);
  const segments = [];
  for (const segment of rest.split('/')) {
    if (segment === '' || segment === '.') {
      continue;
    }
    if (segment !== '..') {
      segments.push(segment);
    } else if (segments.length > 0 && segments.at(-1) !== '..') {
      segments.pop();
    } else if (separator === '') {
      segments.push(segment);
    }
  }
  const normal = name + separator + segments.join('/');
  return normal === '' ? '.' : normal;
}

// Windows tells names apart regardless of case; the key compares them so.
function folderKey(normal, style) {
  return style === PathStyle.Windows ? normal.toLowerCase() : normal;
}

// What a path must begin with to lie inside the root, at a segment boundary.
function insidePrefix(normal, style) {
  const key = folderKey(normal, style);
  return key.endsWith('/') ? key : `${key}/`;
}

export function sameFolder(a, b, style) {
  return folderKey(normalRoot(a, style), style) === folderKey(normalRoot(b, style), style);
}

// Whether `inner` lies strictly below `outer` (C:/Books2 does not lie below C:/Books).
export function liesInside(inner, outer, style) {
  return folderKey(normalRoot(inner, style), style).startsWith(insidePrefix(normalRoot(outer, style), style));
}

// What a new root is to the roots there are, by precedence: the same folder as
// one of them, inside one of them (the outermost is named), or holding some of them.
export const Overlap = Object.freeze({ None: 'none', Same: 'same', Inside: 'inside', Contains: 'contains' });

export function overlapOf(candidate, roots, style) {
  const same = roots.filter((root) => sameFolder(candidate, root, style));
  if (same.length > 0) {
    return { kind: Overlap.Same, roots: same.slice(0, 1) };
  }
  const outer = roots.filter((root) => liesInside(candidate, root, style));
  if (outer.length > 0) {
    const outermost = outer.reduce((a, b) => (normalRoot(b, style).length < normalRoot(a, style).length ? b : a));
    return { kind: Overlap.Inside, roots: [outermost] };
  }
  const inner = roots.filter((root) => liesInside(root, candidate, style));
  return inner.length > 0 ? { kind: Overlap.Contains, roots: inner } : { kind: Overlap.None, roots: [] };
}

// The roots once `outer` replaces the roots it holds, in the place of the first of them.
export function replacingInner(roots, outer, style) {
  const kept = [];
  let placed = false;
  for (const root of roots) {
    if (!liesInside(root, outer, style)) {
      kept.push(root);
    } else if (!placed) {
      kept.push(outer);
      placed = true;
    }
  }
  return placed ? kept : [...kept, outer];
}

// What becomes of a typed or chosen path, from the program's answer about it.
export const Verdict = Object.freeze({
  Add: 'add',
  Invalid: 'invalid',
  Relative: 'relative',
  Missing: 'missing',
  NotFolder: 'not-folder',
  Same: 'same',
  Inside: 'inside',
  Contains: 'contains',
});

const OVERLAP_VERDICTS = {
  [Overlap.None]: Verdict.Add,
  [Overlap.Same]: Verdict.Same,
  [Overlap.Inside]: Verdict.Inside,
  [Overlap.Contains]: Verdict.Contains,
};

export function styleOf(answer) {
  return answer?.path_style === PathStyle.Windows ? PathStyle.Windows : PathStyle.Posix;
}

// `root` is the path as it would be stored; `others` the roots the verdict names.
export function judgeNewRoot(path, answer, roots) {
  if (answer?.status !== 'ok') {
    return { verdict: Verdict.Invalid, root: path, others: [] };
  }
  const style = styleOf(answer);
  const root = normalRoot(path, style);
  if (answer.absolute !== true) {
    return { verdict: Verdict.Relative, root, others: [] };
  }
  if (answer.exists !== true) {
    return { verdict: Verdict.Missing, root, others: [] };
  }
  if (answer.folder !== true) {
    return { verdict: Verdict.NotFolder, root, others: [] };
  }
  const overlap = overlapOf(root, roots, style);
  return { verdict: OVERLAP_VERDICTS[overlap.kind], root, others: overlap.roots };
}

// How many of the library's file paths lie under each root.
export function filesUnder(paths, roots, style) {
  const prefixes = roots.map((root) => insidePrefix(normalRoot(root, style), style));
  const counts = new Array(roots.length).fill(0);
  for (const path of paths) {
    const key = folderKey(path, style);
    for (let i = 0; i < prefixes.length; i++) {
      if (key.startsWith(prefixes[i])) {
        counts[i]++;
      }
    }
  }
  return counts;
}

const numbers = new Intl.NumberFormat('he-IL');

export function missingRootsText(count) {
  return count === 1 ? 'תיקייה אחת לא נמצאה' : `${numbers.format(count)} תיקיות לא נמצאו`;
}

function filesText(count) {
  if (count === 0) {
    return 'אין בה קובצי PDF';
  }
  return count === 1 ? 'קובץ אחד' : `${numbers.format(count)} קבצים`;
}

function rootName(root) {
  return baseName(root.replace(/\/+$/, '')) || root;
}

// ---------------------------------------------------------------- the page

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, value);
  }
  made.append(...children);
  return made;
}

// A path inside Hebrew text keeps its own left-to-right order.
function pathText(path) {
  return element('bdi', { dir: 'ltr' }, path);
}

function icon(name) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

// A list of paths in Hebrew: "a", "a ו־b", "a, b ו־c".
function pathList(paths) {
  const parts = [];
  paths.forEach((path, at) => {
    if (at > 0) {
      parts.push(at === paths.length - 1 ? ' ו־' : ', ');
    }
    parts.push(pathText(path));
  });
  return parts;
}

const Tone = Object.freeze({ Info: 'info', Refused: 'refused' });

const Found = Object.freeze({ Present: 'present', Missing: 'missing' });

// The roots dialog and the add-a-folder forms. `host` is the page: its calls to
// the program (getJson, postJson), the roots and the library it holds (roots(),
// library()), what it does once a new root list is saved (rootsChanged(roots))
// and how it redraws the note above the library (noteChanged()).
export class RootFolders {
  constructor(host) {
    this.host = host;
    this.style = PathStyle.Posix;
    // What the last look at the disk found for each root, by its text.
    this.found = new Map();
    this.counted = { library: null, roots: null, counts: [] };
  }

  bind() {
    $('roots-list').addEventListener('click', (event) => {
      const button = event.target.closest('[data-remove]');
      if (button) {
        const index = Number(button.dataset.remove);
        this.save(this.host.roots().filter((_, at) => at !== index));
      }
    });
    for (const place of document.querySelectorAll('[data-add-root]')) {
      this.buildAddRoot(place);
    }
  }

  openDialog() {
    $('roots-dialog').showModal();
    this.show();
  }

  async ask(path) {
    const answer = await this.host.getJson(`/check_folder?path=${encodeURIComponent(path)}`);
    this.style = styleOf(answer);
    return answer;
  }

  async save(roots) {
    await this.host.postJson('/update_paths', { paths: roots });
    // The scan that follows runs on its own; the form is free once the roots are saved.
    this.host.rootsChanged(roots.map(slashForm));
  }

  // After a scan: asks about every root whether it is still there.
  async recheck() {
    const roots = [...new Set(this.host.roots())];
    const answers = await Promise.all(roots.map((root) => this.ask(root)));
    this.found = new Map(
      roots.map((root, at) => [root, answers[at].exists === true && answers[at].folder === true ? Found.Present : Found.Missing]),
    );
    this.show();
    this.host.noteChanged();
  }

  missingRoots() {
    return this.host.roots().filter((root) => this.found.get(root) === Found.Missing);
  }

  // The line above the library about roots that were not found, or null.
  missingNote() {
    const missing = this.missingRoots().length;
    if (missing === 0) {
      return null;
    }
    const open = element('button', { type: 'button', class: 'link' }, 'הצגת התיקיות');
    open.addEventListener('click', () => this.openDialog());
    return element('p', { class: 'roots-note', role: 'status' }, icon('warning'), element('span', {}, missingRootsText(missing)), ' ', open);
  }

  counts(roots) {
    const library = this.host.library();
    if (library === null) {
      return null;
    }
    const counted = this.counted;
    if (counted.library !== library || counted.roots !== roots || counted.style !== this.style) {
      this.counted = { library, roots, style: this.style, counts: filesUnder(library.flatPaths, roots, this.style) };
    }
    return this.counted.counts;
  }

  show() {
    const roots = this.host.roots();
    $('roots-count').textContent = roots.length > 0 ? numbers.format(roots.length) : '';
    const list = $('roots-list');
    if (roots.length === 0) {
      list.replaceChildren(element('li', { class: 'empty' }, 'אין עדיין תיקיות בספרייה.'));
      return;
    }
    // Counting walks the whole flat list: only while the dialog is there to show it.
    const counts = $('roots-dialog').open ? this.counts(roots) : null;
    list.replaceChildren(
      ...roots.map((root, index) => {
        const name = rootName(root);
        const missing = this.found.get(root) === Found.Missing;
        const state = missing
          ? element('span', { class: 'root-state missing' }, 'לא נמצאה: ייתכן שהכונן מנותק, או שהתיקייה הועברה או ששמה שונה. הקבצים שלה יחזרו לספרייה כשתימצא שוב.')
          : element('span', { class: 'root-state' }, counts === null ? '' : filesText(counts[index]));
        const remove = element('button', { type: 'button', class: 'tool', 'data-remove': String(index), 'aria-label': `הסרה של ${name} מהספרייה` }, icon('close'), element('span', {}, 'הסרה'));
        return element(
          'li',
          { class: missing ? 'root missing' : 'root' },
          icon(missing ? 'warning' : 'folder'),
          element('span', { class: 'root-text' }, element('bdi', { class: 'name' }, name), element('bdi', { class: 'sub', dir: 'ltr' }, root), state),
          remove,
        );
      }),
    );
  }

  buildAddRoot(place) {
    place.append($('add-root-template').content.cloneNode(true));
    const form = place.querySelector('[data-path-form]');
    const input = form.elements.path;
    const ui = new AddRootForm(place);
    place.querySelector('[data-browse]').addEventListener('click', async (event) => {
      const button = event.currentTarget;
      button.disabled = true;
      ui.say(Tone.Info, 'חלון בחירת התיקייה נפתח…');
      try {
        const answer = await this.host.getJson('/browse_folder');
        if (answer.status === 'ok' && typeof answer.path === 'string') {
          await this.addRoot(answer.path, ui);
        } else {
          ui.say(Tone.Info, 'לא נבחרה תיקייה. אפשר גם להקליד את הנתיב בשדה שלמטה.');
          input.focus();
        }
      } finally {
        button.disabled = false;
      }
    });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (await this.addRoot(input.value, ui)) {
        input.value = '';
      }
    });
  }

  // Adds the path as a root when it is sound; otherwise says why not, or offers
  // the sound choice. True when the roots were changed.
  async addRoot(path, ui) {
    const written = path.trim();
    const typed = slashForm(written);
    ui.clear();
    if (typed === '') {
      return false;
    }
    const roots = this.host.roots();
    const { verdict, root, others } = judgeNewRoot(typed, await this.ask(typed), roots);
    const example = this.style === PathStyle.Windows ? 'C:/Users/me/Books' : '/home/me/Books';
    switch (verdict) {
      case Verdict.Add:
        this.found.set(root, Found.Present);
        await this.save([...roots, root]);
        return true;
      case Verdict.Invalid:
        ui.say(Tone.Refused, 'הנתיב ארוך מדי או שיש בו תו שאינו יכול להופיע בנתיב.');
        return false;
      case Verdict.Relative:
        ui.say(Tone.Refused, 'יש לכתוב את הנתיב המלא של התיקייה, מתחילתו, למשל ', pathText(example), '.');
        return false;
      case Verdict.Missing:
        ui.say(Tone.Refused, 'התיקייה ', pathText(written), ' לא נמצאה. בדקו שהנתיב נכון ושהכונן מחובר.');
        return false;
      case Verdict.NotFolder:
        ui.say(Tone.Refused, 'בנתיב ', pathText(written), ' יש קובץ ולא תיקייה. יש לבחור את התיקייה שבה הקבצים.');
        return false;
      case Verdict.Same:
        ui.say(Tone.Refused, 'התיקייה הזאת כבר נמצאת בספרייה', ...(others[0] === written ? ['.'] : [', בשם ', pathText(others[0]), '.']));
        return false;
      case Verdict.Inside:
        ui.say(Tone.Refused, 'התיקייה הזאת נמצאת בתוך ', pathText(others[0]), ', שכבר בספרייה, ולכן הקבצים שלה כבר מופיעים. אין צורך להוסיף אותה.');
        return false;
      case Verdict.Contains:
        return this.offerReplacing(root, others, ui);
    }
    return false;
  }

  // A folder that holds roots already in the library takes their place, if the user says so.
  async offerReplacing(root, inner, ui) {
    const text =
      inner.length === 1
        ? ['התיקייה הזאת מכילה את התיקייה ', pathText(inner[0]), ', שכבר בספרייה. כדי שאף קובץ לא יופיע פעמיים, אפשר להחליף אותה בתיקייה החדשה.']
        : ['התיקייה הזאת מכילה ', numbers.format(inner.length), ' תיקיות שכבר בספרייה: ', ...pathList(inner), '. כדי שאף קובץ לא יופיע פעמיים, אפשר להחליף אותן בתיקייה החדשה.'];
    if (!(await ui.offer(text))) {
      return false;
    }
    this.found.set(root, Found.Present);
    await this.save(replacingInner(this.host.roots(), root, this.style));
    return true;
  }
}

// One add-a-folder form's hint line and its offer of a choice.
class AddRootForm {
  constructor(place) {
    this.hint = place.querySelector('[data-add-hint]');
    this.offerBox = place.querySelector('[data-add-offer]');
    this.answer = null;
    this.offerBox.querySelector('[data-offer-accept]').addEventListener('click', () => this.settle(true));
    this.offerBox.querySelector('[data-offer-cancel]').addEventListener('click', () => this.settle(false));
  }

  say(tone, ...parts) {
    this.hint.dataset.tone = tone;
    this.hint.replaceChildren(...parts);
    this.hint.hidden = parts.length === 0;
  }

  clear() {
    this.say(Tone.Info);
    this.settle(false);
  }

  // Shows the text with its two buttons; resolves to whether the user accepted.
  offer(parts) {
    this.settle(false);
    this.offerBox.querySelector('[data-offer-text]').replaceChildren(...parts);
    this.offerBox.hidden = false;
    this.offerBox.querySelector('[data-offer-accept]').focus();
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  settle(accepted) {
    this.offerBox.hidden = true;
    const answer = this.answer;
    this.answer = null;
    answer?.(accepted);
  }
}

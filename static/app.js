// The page: talks to the program's routes and draws the library, the reader and
// the settings. The library's rows live in ./library_model.js and are drawn by
// ./virtual_list.js; the heartbeats come from a worker of their own.

import { Library, ListOrder } from './library_model.js';
import { VirtualList } from './virtual_list.js';
import { baseName, folderName, matchSpans, queryTerms } from './text.js';
import { nameDirection, shownName, splitFolderPath, splitForShortening } from './names.js';
import { recall, remember } from './page_state.js';
import { RootFolders, normalRoot } from './roots.js';
import { fileClosed, fileOpened } from './layout.js';

const View = Object.freeze({ Tree: 'tree', List: 'list' });
const Scan = Object.freeze({ Fresh: 'fresh', Forced: 'forced' });
const ROW_HEIGHT = 32;
const PROGRESS_POLL_MS = 250;
// Libraries up to this size open with every folder unfolded.
const SMALL_LIBRARY = 300;
// Lists up to this size are sorted at once; a larger one by the sorting worker,
// while the list stays as it is and shows that it is being sorted.
const SORT_HERE = 20000;
// Search keys are built ahead of the first keystroke in slices this long.
const IDLE_SLICE_MS = 12;

const $ = (id) => document.getElementById(id);

const state = {
  roots: [],
  favorites: [],
  lastRead: '',
  dark: false,
  library: null,
  view: View.Tree,
  order: ListOrder.Found,
  terms: [],
  treeRows: new Int32Array(0),
  treePlaces: { position: new Int32Array(0), setSize: new Int32Array(0) },
  treeHits: null,
  listRows: new Int32Array(0),
  matches: 0,
  closedWhileSearching: new Set(),
  // Scroll positions to come back to once each view has its rows.
  scrollToRestore: {},
  active: { [View.Tree]: -1, [View.List]: -1 },
  scanning: false,
  rescanWhenDone: false,
  openPath: null,
  ended: false,
};

// ---------------------------------------------------------------- server

class ServerGone extends Error {}

async function call(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { cache: 'no-store', ...options });
  } catch (error) {
    serverLost();
    throw new ServerGone(`${path}: ${error.message}`);
  }
  serverBack();
  return response;
}

async function getJson(path) {
  const response = await call(path);
  if (!response.ok) {
    throw new Error(`${path}: ${response.status}`);
  }
  return response.json();
}

async function postJson(path, body) {
  const response = await call(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) {
    throw new Error(`${path}: ${response.status}`);
  }
  return response.json();
}

function serverLost() {
  if (!state.ended) {
    $('server-banner').hidden = false;
  }
}

function serverBack() {
  $('server-banner').hidden = true;
}

function startHeartbeat() {
  const worker = new Worker('/static/heartbeat_worker.js');
  worker.addEventListener('message', (event) => {
    if (event.data.alive) {
      serverBack();
    } else {
      serverLost();
    }
  });
  return worker;
}

// ---------------------------------------------------------------- formatting

const numbers = new Intl.NumberFormat('he-IL');

function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The part [from, to) of `text` as HTML, with the spans that the search
// matched in the whole text marked.
function marked(text, spans, from = 0, to = text.length) {
  let html = '';
  let at = from;
  for (const [start, end] of spans) {
    const a = Math.max(start, from);
    const b = Math.min(end, to);
    if (a < b) {
      html += `${escapeHtml(text.slice(at, a))}<mark>${escapeHtml(text.slice(a, b))}</mark>`;
      at = b;
    }
  }
  return html + escapeHtml(text.slice(at, to));
}

function filesText(count) {
  return count === 1 ? 'קובץ אחד' : `${numbers.format(count)} קבצים`;
}

function icon(name, extra = '') {
  return `<svg class="icon ${extra}"><use href="#i-${name}"/></svg>`;
}

// ---------------------------------------------------------------- rows

const tree = new VirtualList($('tree'), { rowHeight: ROW_HEIGHT, rowRole: 'treeitem', fill: fillTreeRow });
const list = new VirtualList($('list'), { rowHeight: ROW_HEIGHT, rowRole: 'option', fill: fillListRow });
const views = { [View.Tree]: tree, [View.List]: list };

// Every row element is built once and then only refilled, so that scrolling a
// huge library makes little garbage: no markup is parsed per row shown. A row's
// accessible name is what it shows (the name, and in the list the folder); a
// folder's count and a file's star are said as its description instead.
const ROW_SKELETON = `<span class="twisty" aria-hidden="true">${icon('chevron')}</span><svg class="icon kind" aria-hidden="true"><use href="#i-file"/></svg><span class="label"><bdi class="name"><span class="head"></span><span class="tail"></span></bdi><span class="count" aria-hidden="true"></span></span><bdi class="folder-name"><span class="head"></span><span class="tail"></span></bdi><span class="star" data-star aria-hidden="true">${icon('star')}</span>`;

function rowParts(element) {
  if (element.parts === undefined) {
    element.innerHTML = ROW_SKELETON;
    const pieces = (selector) => {
      const whole = element.querySelector(selector);
      return { whole, head: whole.querySelector('.head'), tail: whole.querySelector('.tail') };
    };
    element.parts = {
      kind: element.querySelector('.kind use'),
      name: pieces('.name'),
      folder: pieces('.folder-name'),
      count: element.querySelector('.count'),
      star: element.querySelector('.star'),
    };
  }
  return element.parts;
}

// Writes a name or a folder path in its own direction, its end kept in view
// when it is too long for the row (see names.js), with the search's matches
// marked.
function showName(pieces, text, split = splitForShortening, terms = state.terms) {
  pieces.whole.dir = nameDirection(text);
  const cut = split(text);
  const head = cut === null ? text : cut[0];
  if (terms.length === 0) {
    pieces.head.textContent = head;
    pieces.tail.textContent = cut === null ? '' : cut[1];
    return;
  }
  const spans = matchSpans(text, terms);
  pieces.head.innerHTML = marked(text, spans, 0, head.length);
  pieces.tail.innerHTML = marked(text, spans, head.length, text.length);
}

function isFavorite(path) {
  return state.favorites.includes(path);
}

function showStar(element, star, path) {
  const on = isFavorite(path);
  star.dataset.pressed = String(on);
  star.title = on ? 'הסרה מהמועדפים (רווח)' : 'הוספה למועדפים (רווח)';
  describeRow(element, on ? 'מועדף' : '');
}

function describeRow(element, text) {
  if (text === '') {
    element.removeAttribute('aria-description');
  } else {
    element.setAttribute('aria-description', text);
  }
}

function fillTreeRow(element, position) {
  const library = state.library;
  const node = state.treeRows[position];
  const file = library.isFile[node] === 1;
  const active = state.active[View.Tree] === node;
  const parts = rowParts(element);
  const name = library.names[node];
  element.id = `t${node}`;
  element.setAttribute('aria-level', String(library.depth[node] + 1));
  element.setAttribute('aria-setsize', String(state.treePlaces.setSize[position]));
  element.setAttribute('aria-posinset', String(state.treePlaces.position[position]));
  element.setAttribute('aria-selected', String(active));
  element.style.setProperty('--depth', String(library.depth[node]));
  parts.kind.setAttribute('href', file ? '#i-file' : '#i-folder');
  if (file) {
    const path = library.paths[node] ?? '';
    element.className = `row file${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
    element.removeAttribute('aria-expanded');
    showName(parts.name, shownName(name));
    element.title = name;
    showStar(element, parts.star, path);
  } else {
    element.className = `row folder${active ? ' active' : ''}`;
    element.setAttribute('aria-expanded', String(isOpenInTree(node)));
    showName(parts.name, name);
    const count = state.treeHits ? state.treeHits[node] : library.fileCount[node];
    parts.count.textContent = numbers.format(count);
    element.title = `${name} · ${filesText(count)}`;
    describeRow(element, filesText(count));
  }
}

function fillListRow(element, position) {
  const library = state.library;
  const entry = state.listRows[position];
  const active = state.active[View.List] === entry;
  const path = library.flatPaths[entry];
  const name = library.flatNames[entry];
  const parts = rowParts(element);
  const folder = folderUnderRoot(entry);
  element.id = `l${entry}`;
  element.className = `row file${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
  element.setAttribute('aria-selected', String(active));
  element.setAttribute('aria-setsize', String(state.listRows.length));
  element.setAttribute('aria-posinset', String(position + 1));
  element.title = folder === '' ? name : `${name}\n${folder}`;
  showName(parts.name, shownName(name));
  showName(parts.folder, folder, splitFolderPath);
  showStar(element, parts.star, path);
}

// The list's folder text for an entry; the root's own name leads when the same
// file path lies below another root too.
function folderUnderRoot(entry) {
  const library = state.library;
  const folder = library.folderOf(entry);
  const roots = library.rootPrefixes;
  if (roots.length < 2) {
    return folder;
  }
  const path = library.flatPaths[entry];
  const root = library.rootOf(path);
  if (root === undefined) {
    return folder;
  }
  const below = path.slice(root.length + 1);
  const elsewhere = roots.some((other) => other !== root && library.holds(`${other}/${below}`));
  if (!elsewhere || !below.includes('/')) {
    return folder;
  }
  return `${baseName(root) || root}/${folder}`;
}

// The roots as the library's paths begin with them, longest first so that a
// root inside another claims its own files.
function rootPrefixes() {
  const prefixes = state.roots.map((root) => rootPathForm(root)).sort((a, b) => b.length - a.length);
  return [...new Set(prefixes)];
}

// A root as its files' paths begin with it, less the separator that follows.
function rootPathForm(root) {
  return normalRoot(root, rootFolders.style).replace(/\/$/, '');
}

function isOpenInTree(node) {
  if (state.terms.length > 0) {
    return !state.closedWhileSearching.has(node);
  }
  return state.library.expanded[node] === 1;
}

function rowsOf(view) {
  return view === View.Tree ? state.treeRows : state.listRows;
}

// Recomputes the rows of the view on screen; the other view catches up when shown.
function computeRows() {
  const library = state.library;
  if (library === null) {
    state.treeRows = new Int32Array(0);
    state.listRows = new Int32Array(0);
    state.matches = 0;
  } else if (state.view === View.Tree) {
    const { rows, matches, hits } = library.treeRows(state.terms, state.closedWhileSearching);
    state.treeRows = rows;
    state.treePlaces = library.siblingPlaces(rows);
    state.treeHits = hits;
    state.matches = matches;
  } else {
    const ready = library.hasOrder(state.order) || library.fileTotal <= SORT_HERE;
    const { rows, matches } = library.listRows(ready ? state.order : ListOrder.Found, state.terms);
    state.listRows = rows;
    state.matches = matches;
  }
  const shown = views[state.view];
  shown.setCount(rowsOf(state.view).length);
  const scroll = state.scrollToRestore[state.view];
  if (scroll !== undefined && library !== null && library.fileTotal > 0) {
    delete state.scrollToRestore[state.view];
    shown.container.scrollTop = scroll;
    shown.render();
  }
  syncActiveDescendant();
  showLibraryNote();
  showMatchCount();
}

function showMatchCount() {
  const output = $('match-count');
  if (state.terms.length === 0 || state.library === null) {
    output.textContent = '';
  } else if (state.matches === 0) {
    output.textContent = 'אין תוצאות';
  } else {
    output.textContent = state.matches === 1 ? 'תוצאה אחת' : `${numbers.format(state.matches)} תוצאות`;
  }
}

// What the last scan left out because the names are not valid text ("/scan_notes").
let skippedNames = { skipped_files: 0, skipped_folders: 0 };

async function readScanNotes() {
  skippedNames = await getJson('/scan_notes');
  showLibraryNote();
}

function skippedNote() {
  const files = Number(skippedNames.skipped_files) || 0;
  const folders = Number(skippedNames.skipped_folders) || 0;
  const parts = [];
  if (files > 0) {
    parts.push(filesText(files));
  }
  if (folders > 0) {
    parts.push(folders === 1 ? 'תיקייה אחת, עם כל מה שבתוכה' : `${numbers.format(folders)} תיקיות, עם כל מה שבתוכן`);
  }
  if (parts.length === 0) {
    return null;
  }
  const and = parts.length === 2 && folders > 1 ? ' ו-' : ' ו';
  const text = `לא נכללו בספרייה פריטים ששמם אינו טקסט תקין: ${parts.join(and)}.`;
  return Object.assign(document.createElement('p'), { className: 'skipped-note', textContent: text });
}

function showLibraryNote() {
  const note = $('library-note');
  const library = state.library;
  let text = '';
  if (library === null || library.fileTotal === 0) {
    text = state.scanning ? 'הספרייה נבנית, עוד רגע יופיעו כאן הקבצים…' : 'לא נמצאו קובצי PDF בתיקיות שבספרייה.';
  } else if (state.terms.length > 0 && state.matches === 0) {
    text = 'אף קובץ או תיקייה אינם תואמים לחיפוש.';
  }
  const missing = rootFolders.missingNote();
  const skipped = state.scanning ? null : skippedNote();
  note.replaceChildren(...(missing === null ? [] : [missing]), text, ...(skipped === null ? [] : [skipped]));
  note.hidden = text === '' && missing === null && skipped === null;
}

// ---------------------------------------------------------------- library

async function loadResult() {
  const result = await libraryAnswer();
  const previous = state.library;
  const library = new Library(result);
  library.useRoots(rootPrefixes());
  const remembered = recall('openFolders', null, (keys) => Array.isArray(keys));
  if (previous !== null && previous.folderCount > 0) {
    library.restoreExpanded(previous.expandedKeys());
  } else if (remembered !== null) {
    library.restoreExpanded(new Set(remembered));
  } else if (library.fileTotal <= SMALL_LIBRARY) {
    library.setAllExpanded(true);
  }
  // The selected rows are indices into the library they were chosen in; in a
  // newer one they are found again by what they stand for, or dropped.
  const treeKey = previous?.treeRowKey(state.active[View.Tree]) ?? null;
  const listPath = previous?.flatPaths[state.active[View.List]];
  state.active = {
    [View.Tree]: library.treeRowOfKey(treeKey),
    [View.List]: listPath === undefined ? -1 : library.flatPaths.indexOf(listPath),
  };
  state.library = library;
  state.closedWhileSearching.clear();
  computeRows();
  // The rows go to the screen first; the pinned files are checked against the
  // library right after.
  setTimeout(showPinned, 0);
  prepareSearchWhenIdle(library);
  recheckMissingFile();
  rootFolders.recheck();
}

// The first answer may already be on its way (the page asked for it while
// loading); every later one is asked for afresh. "/get_library" gives a scan's
// library packed, which the Library reads far quicker than JSON, and any other
// value as "/get_result" would.
async function libraryAnswer() {
  const early = window.earlyLibrary;
  window.earlyLibrary = undefined;
  let response = null;
  if (early !== undefined) {
    try {
      response = await early;
    } catch {
      serverLost();
    }
  }
  if (response === null || !response.ok) {
    response = await call('/get_library');
    if (!response.ok) {
      throw new Error(`/get_library: ${response.status}`);
    }
  }
  const packed = response.headers.get('Content-Type') === 'application/x-quillmere-library';
  return packed ? response.arrayBuffer() : response.json();
}

// Builds the search keys in short slices after the library is on screen, so
// that the first keystroke finds them ready and no slice holds up scrolling.
function prepareSearchWhenIdle(library) {
  const step = () => {
    if (state.library !== library) {
      return;
    }
    const until = performance.now() + IDLE_SLICE_MS;
    if (!library.prepareSearch(until)) {
      setTimeout(step, 0);
    } else {
      setTimeout(() => {
        if (state.library === library) {
          library.warmUpSearch();
          warmUpRows(library);
        }
      }, 0);
    }
  };
  setTimeout(step, 50);
}

// The code that fills rows during a search (marks, names cut in the middle) is
// run once on a row of no view, so that the first keystroke meets it compiled.
function warmUpRows(library) {
  const parts = rowParts(document.createElement('div'));
  for (let i = 1; i < Math.min(library.size, 300); i++) {
    showName(parts.name, library.names[i], splitForShortening, ['e', 'ש']);
    showName(parts.folder, library.names[i], splitFolderPath, ['e', 'ש']);
  }
}

async function startScan(kind) {
  const answer = await getJson(kind === Scan.Forced ? '/start_scan?force=true' : '/start_scan');
  if (answer.status === 'empty_config') {
    showWelcome();
  } else if (answer.status === 'started') {
    await followScan();
  }
}

async function followScan() {
  if (state.scanning) {
    return;
  }
  state.scanning = true;
  showProgress({ total_files: 0, current_file: '' });
  showLibraryNote();
  try {
    for (;;) {
      const progress = await getJson('/progress');
      showProgress(progress);
      if (progress.done || !progress.is_scanning) {
        break;
      }
      await sleep(PROGRESS_POLL_MS);
    }
    state.scanning = false;
    await loadResult();
    await readScanNotes();
  } finally {
    state.scanning = false;
    $('progress').hidden = true;
  }
  if (state.rescanWhenDone) {
    state.rescanWhenDone = false;
    await startScan(Scan.Forced);
  }
}

function showProgress(progress) {
  $('progress').hidden = false;
  const count = Number(progress.total_files) || 0;
  $('progress-count').textContent = count > 0 ? `סורק… נמצאו ${filesText(count)}` : 'סורק את התיקיות…';
  $('progress-file').textContent = typeof progress.current_file === 'string' ? progress.current_file : '';
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---------------------------------------------------------------- roots

const rootFolders = new RootFolders({
  getJson,
  postJson,
  roots: () => state.roots,
  library: () => state.library,
  rootsChanged: followRoots,
  noteChanged: showLibraryNote,
});

// A new root list has been saved: the screens and the library follow it.
async function followRoots(roots) {
  state.roots = roots;
  rootFolders.show();
  if (state.roots.length === 0) {
    state.library = null;
    computeRows();
    showWelcome();
    return;
  }
  showWorkspace();
  // A scan already running keeps the roots it started with.
  if (state.scanning) {
    state.rescanWhenDone = true;
  } else {
    await startScan(Scan.Forced);
  }
}

// ---------------------------------------------------------------- screens

function showWelcome() {
  $('workspace').hidden = true;
  $('progress').hidden = true;
  $('welcome').hidden = false;
  document.body.dataset.screen = 'welcome';
  if ($('roots-dialog').open) {
    $('roots-dialog').close();
  }
}

function showWorkspace() {
  $('welcome').hidden = true;
  $('workspace').hidden = false;
  document.body.dataset.screen = 'library';
  views[state.view].schedule();
}

function applyTheme() {
  document.documentElement.dataset.theme = state.dark ? 'dark' : 'light';
  const button = $('theme-button');
  button.setAttribute('aria-pressed', String(state.dark));
  const label = state.dark ? 'מצב בהיר' : 'מצב כהה';
  button.title = label;
  button.setAttribute('aria-label', label);
}

function switchView(view) {
  if (state.view === view) {
    return;
  }
  remember('view', view);
  showView(view);
  computeRows();
}

function showView(view) {
  state.view = view;
  for (const [name, button] of [[View.Tree, $('tab-tree')], [View.List, $('tab-list')]]) {
    button.setAttribute('aria-selected', String(name === view));
    button.tabIndex = name === view ? 0 : -1;
  }
  $('tree').hidden = view !== View.Tree;
  $('list').hidden = view !== View.List;
  $('tree-tools').hidden = view !== View.Tree;
  $('list-tools').hidden = view !== View.List;
}

// ---------------------------------------------------------------- favourites

function describe(path) {
  return { name: baseName(path), folder: folderName(path) };
}

// A file counts as gone only against a library that has been built: while the
// first scan runs there is nothing to compare with.
function isGone(path) {
  const library = state.library;
  return library !== null && !(library.fileTotal === 0 && state.scanning) && !library.holds(path);
}

function showPinned() {
  const last = state.lastRead;
  // Offered until it is open again; while it is read, the reader shows it.
  $('continue').hidden = last === '' || last === state.openPath;
  if (last !== '') {
    const { name, folder } = describe(last);
    $('continue-name').textContent = shownName(name);
    $('continue-name').dir = nameDirection(name);
    $('continue-button').title = last;
    $('continue-folder').textContent = isGone(last) ? 'הקובץ כבר אינו בספרייה' : folder;
    $('continue-button').classList.toggle('gone', isGone(last));
  }
  const favorites = state.favorites;
  $('favorites').hidden = favorites.length === 0;
  $('favorites-count').textContent = numbers.format(favorites.length);
  $('favorites-list').innerHTML = favorites
    .map((path, index) => {
      const { name, folder } = describe(path);
      const gone = isGone(path);
      return `<li class="${gone ? 'gone' : ''}${path === state.openPath ? ' open' : ''}">
        <button type="button" class="favorite-open" data-favorite="${index}" title="${escapeHtml(path)}">
          ${icon('file', 'kind')}<span class="favorite-text"><bdi class="name" dir="${nameDirection(name)}">${escapeHtml(shownName(name))}</bdi>
          <bdi class="sub">${gone ? 'לא נמצא בספרייה' : escapeHtml(folder)}</bdi></span></button>
        <button type="button" class="star" data-unfavorite="${index}" aria-pressed="true" aria-label="הסרת ${escapeHtml(shownName(name))} מהמועדפים" title="הסרה מהמועדפים">${icon('star')}</button></li>`;
    })
    .join('');
  $('viewer-star').setAttribute('aria-pressed', String(state.openPath !== null && favorites.includes(state.openPath)));
}

async function toggleFavorite(path) {
  const at = state.favorites.indexOf(path);
  if (at === -1) {
    state.favorites = [...state.favorites, path];
  } else {
    state.favorites = state.favorites.filter((_, index) => index !== at);
  }
  showPinned();
  views[state.view].refresh();
  await postJson('/toggle_favorite', { path });
}

// ---------------------------------------------------------------- reading

function pdfAddress(path) {
  return `/open_pdf?path=${encodeURIComponent(path)}`;
}

async function openFile(path) {
  const address = pdfAddress(path);
  const { name, folder } = describe(path);
  state.openPath = path;
  $('viewer-empty').hidden = true;
  $('viewer-bar').hidden = false;
  fileOpened();
  $('viewer-name').textContent = name;
  $('viewer-folder').textContent = folder;
  $('open-tab').href = address;
  document.title = `${name} · ${appTitle}`;
  showPinned();
  views[state.view].refresh();
  // The library may be older than the disk: ask first, so that a file moved or
  // deleted since the scan gets a message of ours instead of the server's 404.
  const probe = await call(address, { method: 'HEAD' });
  if (state.openPath !== path) {
    return;
  }
  if (probe.status === 404 || probe.status >= 500) {
    showMissing(name, probe.status === 404 ? Missing.Gone : Missing.Unreadable);
    return;
  }
  $('viewer-missing').hidden = true;
  $('open-tab').hidden = false;
  // Each file gets a new frame: a frame's first page takes no place in the
  // browser's history, so Back leaves the reader instead of going to the
  // file shown before.
  const frame = $('viewer-frame').cloneNode(false);
  $('viewer-frame').replaceWith(frame);
  frame.hidden = false;
  frame.src = address;
  state.lastRead = path;
  showPinned();
  await postJson('/set_last_read', { path });
}

const Missing = Object.freeze({ Gone: 'gone', StillGone: 'still-gone', Unreadable: 'unreadable' });

function showMissing(name, why) {
  $('viewer-frame').hidden = true;
  $('viewer-frame').removeAttribute('src');
  $('open-tab').hidden = true;
  $('viewer-missing').hidden = false;
  $('viewer-missing').dataset.why = why;
  const shown = `<bdi>${escapeHtml(name)}</bdi>`;
  const texts = {
    [Missing.Gone]: [
      'הקובץ לא נמצא',
      `הקובץ ${shown} כבר אינו במקום שבו נמצא בסריקה האחרונה. ייתכן שהוא הועבר, שונה שמו או נמחק. סריקה מחדש תעדכן את הספרייה.`,
    ],
    [Missing.StillGone]: [
      'הקובץ כבר אינו בספרייה',
      `גם בסריקה החדשה הקובץ ${shown} לא נמצא, ולכן הוא הוסר מהספרייה. אם הוא הועבר, אפשר לחפש אותו בשמו.`,
    ],
    [Missing.Unreadable]: [
      'לא ניתן לקרוא את הקובץ',
      `הקובץ ${shown} קיים, אבל אין הרשאה לקרוא אותו או שתוכנה אחרת נועלת אותו.`,
    ],
  };
  const [title, text] = texts[why];
  $('missing-title').textContent = title;
  $('missing-text').innerHTML = text;
  // A file that is no longer in the library gains nothing from another scan.
  $('missing-rescan').hidden = why === Missing.StillGone;
}

// After a scan, the message about a missing file says what the new library
// knows: the file is read if it was found again, and otherwise said to be gone.
async function recheckMissingFile() {
  const path = state.openPath;
  const why = $('viewer-missing').dataset.why;
  if (path === null || $('viewer-missing').hidden || why === Missing.StillGone) {
    return;
  }
  await openFile(path);
  if (state.openPath === path && !$('viewer-missing').hidden && why === Missing.Gone && !state.library.holds(path)) {
    showMissing(describe(path).name, Missing.StillGone);
  }
}

function closeViewer() {
  state.openPath = null;
  fileClosed();
  $('viewer-frame').hidden = true;
  $('viewer-frame').removeAttribute('src');
  $('viewer-bar').hidden = true;
  $('viewer-missing').hidden = true;
  $('viewer-empty').hidden = false;
  document.title = appTitle;
  showPinned();
  views[state.view].refresh();
}

// ---------------------------------------------------------------- keyboard

function activeView() {
  return state.view === View.Tree ? $('tree') : $('list');
}

function setActive(view, id, { reveal = true } = {}) {
  state.active[view] = id;
  const position = rowsOf(view).indexOf(id);
  if (reveal && position !== -1) {
    views[view].reveal(position);
  }
  const rows = rowsOf(view);
  views[view].forEachShown((element, at) => {
    const active = rows[at] === id;
    element.classList.toggle('active', active);
    element.setAttribute('aria-selected', String(active));
  });
  syncActiveDescendant();
}

function syncActiveDescendant() {
  const container = activeView();
  const id = state.active[state.view];
  const rendered = id !== -1 && document.getElementById(`${state.view === View.Tree ? 't' : 'l'}${id}`);
  if (rendered) {
    container.setAttribute('aria-activedescendant', rendered.id);
  } else {
    container.removeAttribute('aria-activedescendant');
  }
}

function toggleFolder(node) {
  if (state.terms.length > 0) {
    if (state.closedWhileSearching.has(node)) {
      state.closedWhileSearching.delete(node);
    } else {
      state.closedWhileSearching.add(node);
    }
  } else {
    state.library.expanded[node] ^= 1;
    rememberOpenFolders();
  }
  computeRows();
}

function pathOfRow(view, id) {
  return view === View.Tree ? state.library.paths[id] : state.library.flatPaths[id];
}

function isFolderRow(view, id) {
  return view === View.Tree && state.library.isFile[id] === 0;
}

// Enter and a click on a row: a folder opens or closes, a file is read.
function activateRow(view, id) {
  if (isFolderRow(view, id)) {
    toggleFolder(id);
    setActive(view, id);
  } else {
    setActive(view, id, { reveal: false });
    openFile(pathOfRow(view, id));
  }
}

function onRowsKey(event) {
  const view = state.view;
  const rows = rowsOf(view);
  if (rows.length === 0 || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  const current = state.active[view];
  let position = rows.indexOf(current);
  const rtl = getComputedStyle(event.currentTarget).direction === 'rtl';
  const inward = rtl ? 'ArrowLeft' : 'ArrowRight';
  const outward = rtl ? 'ArrowRight' : 'ArrowLeft';
  const page = views[view].rowsPerPage();
  let target = null;
  switch (event.key) {
    case 'ArrowDown':
      target = position === -1 ? 0 : Math.min(rows.length - 1, position + 1);
      break;
    case 'ArrowUp':
      target = position === -1 ? 0 : Math.max(0, position - 1);
      break;
    case 'Home':
      target = 0;
      break;
    case 'End':
      target = rows.length - 1;
      break;
    case 'PageDown':
      target = Math.min(rows.length - 1, Math.max(0, position) + page);
      break;
    case 'PageUp':
      target = Math.max(0, position - page);
      break;
    case inward:
      if (position !== -1 && isFolderRow(view, current)) {
        if (!isOpenInTree(current)) {
          toggleFolder(current);
          setActive(view, current);
        } else if (position + 1 < rows.length && state.library.parent[rows[position + 1]] === current) {
          target = position + 1;
        }
      }
      break;
    case outward:
      if (position !== -1 && view === View.Tree) {
        if (isFolderRow(view, current) && isOpenInTree(current)) {
          toggleFolder(current);
          setActive(view, current);
        } else if (state.library.parent[current] > 0) {
          setActive(view, state.library.parent[current]);
        }
      }
      break;
    case 'Enter':
      if (position !== -1) {
        activateRow(view, current);
      }
      break;
    case ' ':
      if (position !== -1) {
        if (isFolderRow(view, current)) {
          toggleFolder(current);
          setActive(view, current);
        } else {
          toggleFavorite(pathOfRow(view, current));
        }
      }
      break;
    default:
      return;
  }
  event.preventDefault();
  if (target !== null) {
    setActive(view, rows[target]);
  }
}

function onRowsClick(event) {
  const element = event.target.closest('.row');
  if (element === null || element.dataset.index === '') {
    return;
  }
  const view = state.view;
  const id = rowsOf(view)[Number(element.dataset.index)];
  if (event.target.closest('[data-star]')) {
    toggleFavorite(pathOfRow(view, id));
    return;
  }
  activateRow(view, id);
}

function isTyping(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

function onDocumentKey(event) {
  const search = $('search');
  const wantsSearch =
    (event.key === '/' && !isTyping(event.target)) ||
    ((event.ctrlKey || event.metaKey) && (event.key === 'k' || event.code === 'KeyK'));
  if (wantsSearch && !$('workspace').hidden) {
    event.preventDefault();
    search.focus();
    search.select();
  }
}

function onSearchKey(event) {
  const search = event.currentTarget;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (search.value === '') {
      search.blur();
    } else {
      search.value = '';
      onSearchInput();
    }
  } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
    event.preventDefault();
    const rows = rowsOf(state.view);
    if (rows.length > 0) {
      activeView().focus();
      if (rows.indexOf(state.active[state.view]) === -1) {
        setActive(state.view, rows[0]);
      }
    }
  }
}

function onSearchInput() {
  const terms = queryTerms($('search').value);
  if (terms.join(' ') === state.terms.join(' ')) {
    return;
  }
  state.terms = terms;
  state.closedWhileSearching.clear();
  views[state.view].container.scrollTop = 0;
  computeRows();
}

// ---------------------------------------------------------------- start

let appTitle = document.title;
let heartbeat = null;

async function quit() {
  state.ended = true;
  heartbeat?.terminate();
  $('server-banner').hidden = true;
  try {
    await fetch('/shutdown', { cache: 'no-store' });
  } catch {
    // The program ends without answering; a closed connection is the expected end.
  }
  $('ended').hidden = false;
  document.body.dataset.screen = 'ended';
  $('viewer-frame').removeAttribute('src');
}

function bind() {
  document.addEventListener('keydown', onDocumentKey);
  $('search').addEventListener('input', onSearchInput);
  $('search').addEventListener('keydown', onSearchKey);
  for (const container of [$('tree'), $('list')]) {
    container.addEventListener('keydown', onRowsKey);
    container.addEventListener('click', onRowsClick);
    container.addEventListener('focus', () => {
      if (state.active[state.view] === -1 && rowsOf(state.view).length > 0) {
        setActive(state.view, rowsOf(state.view)[0]);
      }
    });
  }
  $('tab-tree').addEventListener('click', () => switchView(View.Tree));
  $('tab-list').addEventListener('click', () => switchView(View.List));
  $('tab-tree').addEventListener('keydown', onTabKey);
  $('tab-list').addEventListener('keydown', onTabKey);
  $('expand-all').addEventListener('click', () => setAllFolders(true));
  $('collapse-all').addEventListener('click', () => setAllFolders(false));
  $('sort').addEventListener('change', (event) => chooseOrder(event.currentTarget.value));
  $('theme-button').addEventListener('click', async () => {
    state.dark = !state.dark;
    applyTheme();
    await postJson('/save_preferences', { dark_mode: state.dark });
  });
  $('rescan-button').addEventListener('click', () => rescan());
  $('missing-rescan').addEventListener('click', () => rescan());
  // Quitting cannot be undone from the page, so it is asked for twice.
  $('quit-button').addEventListener('click', () => {
    $('quit-dialog').returnValue = '';
    $('quit-dialog').showModal();
  });
  $('quit-dialog').addEventListener('close', () => {
    if ($('quit-dialog').returnValue === 'quit') {
      quit();
    } else {
      $('quit-button').focus();
    }
  });
  $('roots-button').addEventListener('click', () => rootFolders.openDialog());
  rootFolders.bind();
  $('continue-button').addEventListener('click', () => openFile(state.lastRead));
  $('favorites-list').addEventListener('click', (event) => {
    const open = event.target.closest('[data-favorite]');
    const remove = event.target.closest('[data-unfavorite]');
    if (open) {
      openFile(state.favorites[Number(open.dataset.favorite)]);
    } else if (remove) {
      toggleFavorite(state.favorites[Number(remove.dataset.unfavorite)]);
    }
  });
  $('viewer-star').addEventListener('click', () => {
    if (state.openPath !== null) {
      toggleFavorite(state.openPath);
    }
  });
  $('viewer-close').addEventListener('click', closeViewer);
}

let sorter = null;
let sortRequest = 0;

function chooseOrder(order) {
  const library = state.library;
  state.order = order;
  remember('order', order);
  if (library === null || library.hasOrder(order) || library.fileTotal <= SORT_HERE) {
    computeRows();
    return;
  }
  sorter ??= new Worker('/static/sort_worker.js', { type: 'module' });
  const id = ++sortRequest;
  $('sort').setAttribute('aria-busy', 'true');
  document.body.classList.add('sorting');
  sorter.onmessage = (event) => {
    if (event.data.id !== sortRequest) {
      return;
    }
    $('sort').removeAttribute('aria-busy');
    document.body.classList.remove('sorting');
    if (state.library === library) {
      library.takeOrder(event.data.order, event.data.sequence);
      if (state.order === event.data.order) {
        computeRows();
      }
    }
  };
  sorter.postMessage({ id, order, names: library.flatNames, folders: library.listFolders() });
}

function onTabKey(event) {
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    const next = state.view === View.Tree ? View.List : View.Tree;
    switchView(next);
    $(next === View.Tree ? 'tab-tree' : 'tab-list').focus();
  }
}

function setAllFolders(open) {
  if (state.library === null) {
    return;
  }
  if (state.terms.length > 0) {
    state.closedWhileSearching.clear();
    if (!open) {
      for (let i = 1; i < state.library.size; i++) {
        if (state.library.isFile[i] === 0) {
          state.closedWhileSearching.add(i);
        }
      }
    }
  } else {
    state.library.setAllExpanded(open);
    rememberOpenFolders();
  }
  computeRows();
}

async function rescan() {
  if (state.scanning) {
    return;
  }
  await startScan(Scan.Forced);
}

// The view, the order and the scroll positions as the page was left.
function restorePageState() {
  showView(recall('view', View.Tree, (view) => Object.values(View).includes(view)));
  state.order = recall('order', ListOrder.Found, (order) => Object.values(ListOrder).includes(order));
  $('sort').value = state.order;
  for (const view of Object.values(View)) {
    state.scrollToRestore[view] = recall(`scroll.${view}`, 0, Number.isFinite);
    views[view].container.addEventListener('scroll', (event) => {
      if (state.scrollToRestore[view] === undefined) {
        remember(`scroll.${view}`, Math.round(event.currentTarget.scrollTop));
      }
    }, { passive: true });
  }
}

// The folders open in the tree, by their places, for the next visit.
function rememberOpenFolders() {
  if (state.library !== null && state.terms.length === 0) {
    remember('openFolders', [...state.library.expandedKeys()]);
  }
}

async function start() {
  appTitle = document.title;
  bind();
  heartbeat = startHeartbeat();
  const init = await getJson('/get_init_data');
  state.roots = Array.isArray(init.paths) ? init.paths.filter((p) => typeof p === 'string') : [];
  state.favorites = Array.isArray(init.favorites) ? init.favorites.filter((p) => typeof p === 'string') : [];
  state.lastRead = typeof init.last_read === 'string' ? init.last_read : '';
  state.dark = init.dark_mode === true;
  applyTheme();
  restorePageState();
  rootFolders.show();
  if (state.roots.length === 0) {
    window.earlyLibrary = undefined;
    showWelcome();
    return;
  }
  showWorkspace();
  await loadResult();
  await startScan(Scan.Fresh);
}

window.addEventListener('unhandledrejection', (event) => {
  // A lost server is shown by its banner; anything else is a fault of the page.
  if (event.reason instanceof ServerGone) {
    event.preventDefault();
  }
});

start();

// The page: talks to the program's routes and draws the library, the reader and
// the settings. The library's rows live in ./library_model.js and are drawn by
// ./virtual_list.js; the heartbeats come from a worker of their own.

import { Library, ListOrder } from './library_model.js';
import { VirtualList } from './virtual_list.js';
import { baseName, folderName, matchSpans, queryTerms } from './text.js';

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
  treeHits: null,
  listRows: new Int32Array(0),
  matches: 0,
  closedWhileSearching: new Set(),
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

// The name as HTML with the search's matches marked.
function marked(text) {
  const spans = matchSpans(text, state.terms);
  if (spans.length === 0) {
    return escapeHtml(text);
  }
  let html = '';
  let at = 0;
  for (const [start, end] of spans) {
    html += `${escapeHtml(text.slice(at, start))}<mark>${escapeHtml(text.slice(start, end))}</mark>`;
    at = end;
  }
  return html + escapeHtml(text.slice(at));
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
// huge library makes little garbage: no markup is parsed per row shown.
const ROW_SKELETON = `<span class="twisty">${icon('chevron')}</span><svg class="icon kind"><use href="#i-file"/></svg><bdi class="name"></bdi><bdi class="folder-name"></bdi><span class="count"></span><button type="button" class="star" data-star tabindex="-1">${icon('star')}</button>`;

function rowParts(element) {
  if (element.parts === undefined) {
    element.innerHTML = ROW_SKELETON;
    element.parts = {
      kind: element.querySelector('.kind use'),
      name: element.querySelector('.name'),
      folder: element.querySelector('.folder-name'),
      count: element.querySelector('.count'),
      star: element.querySelector('.star'),
    };
  }
  return element.parts;
}

function showName(target, text) {
  if (state.terms.length === 0) {
    target.textContent = text;
  } else {
    target.innerHTML = marked(text);
  }
}

function showStar(star, path) {
  const on = state.favorites.includes(path);
  const label = on ? 'הסרה מהמועדפים' : 'הוספה למועדפים';
  star.setAttribute('aria-pressed', String(on));
  star.setAttribute('aria-label', label);
  star.title = label;
}

function fillTreeRow(element, position) {
  const library = state.library;
  const node = state.treeRows[position];
  const file = library.isFile[node] === 1;
  const active = state.active[View.Tree] === node;
  const parts = rowParts(element);
  element.id = `t${node}`;
  element.setAttribute('aria-level', String(library.depth[node] + 1));
  element.setAttribute('aria-selected', String(active));
  element.style.setProperty('--depth', String(library.depth[node]));
  showName(parts.name, library.names[node]);
  parts.kind.setAttribute('href', file ? '#i-file' : '#i-folder');
  if (file) {
    const path = library.paths[node] ?? '';
    element.className = `row file${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
    element.removeAttribute('aria-expanded');
    showStar(parts.star, path);
  } else {
    element.className = `row folder${active ? ' active' : ''}`;
    element.setAttribute('aria-expanded', String(isOpenInTree(node)));
    const count = state.treeHits ? state.treeHits[node] : library.fileCount[node];
    parts.count.textContent = numbers.format(count);
    parts.count.title = filesText(count);
  }
}

function fillListRow(element, position) {
  const library = state.library;
  const entry = state.listRows[position];
  const active = state.active[View.List] === entry;
  const path = library.flatPaths[entry];
  const parts = rowParts(element);
  element.id = `l${entry}`;
  element.className = `row file${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
  element.setAttribute('aria-selected', String(active));
  element.setAttribute('aria-setsize', String(state.listRows.length));
  element.setAttribute('aria-posinset', String(position + 1));
  showName(parts.name, library.flatNames[entry]);
  showName(parts.folder, library.flatFolders[entry]);
  showStar(parts.star, path);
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
    state.treeHits = hits;
    state.matches = matches;
  } else {
    const ready = library.hasOrder(state.order) || library.fileTotal <= SORT_HERE;
    const { rows, matches } = library.listRows(ready ? state.order : ListOrder.Found, state.terms);
    state.listRows = rows;
    state.matches = matches;
  }
  views[state.view].setCount(rowsOf(state.view).length);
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

function showLibraryNote() {
  const note = $('library-note');
  const library = state.library;
  let text = '';
  if (library === null || library.fileTotal === 0) {
    text = state.scanning ? 'הספרייה נבנית, עוד רגע יופיעו כאן הקבצים…' : 'לא נמצאו קובצי PDF בתיקיות שבספרייה.';
  } else if (state.terms.length > 0 && state.matches === 0) {
    text = 'אף קובץ או תיקייה אינם תואמים לחיפוש.';
  }
  note.textContent = text;
  note.hidden = text === '';
}

// ---------------------------------------------------------------- library

async function loadResult() {
  const result = await libraryAnswer();
  const previous = state.library;
  const library = new Library(result);
  if (previous !== null && previous.folderCount > 0) {
    library.restoreExpanded(previous.expandedKeys());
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
}

// The first answer may already be on its way (the page asked for it while
// loading); every later one is asked for afresh.
async function libraryAnswer() {
  const early = window.earlyLibrary;
  window.earlyLibrary = undefined;
  if (early !== undefined) {
    let response = null;
    try {
      response = await early;
    } catch {
      serverLost();
    }
    if (response !== null && response.ok) {
      return response.json();
    }
  }
  return getJson('/get_result');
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
      setTimeout(() => state.library === library && library.warmUpSearch(), 0);
    }
  };
  setTimeout(step, 50);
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

function toSlashForm(path) {
  return path.replaceAll('\\', '/');
}

async function changeRoots(roots) {
  await postJson('/update_paths', { paths: roots });
  state.roots = roots.map(toSlashForm);
  showRoots();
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

async function addRoot(path, hint) {
  const root = toSlashForm(path.trim());
  if (root === '') {
    return;
  }
  if (state.roots.includes(root)) {
    showHint(hint, 'התיקייה הזאת כבר נמצאת בספרייה.');
    return;
  }
  showHint(hint, '');
  await changeRoots([...state.roots, root]);
}

function showHint(hint, text) {
  hint.textContent = text;
  hint.hidden = text === '';
}

function buildAddRoot(place) {
  place.append($('add-root-template').content.cloneNode(true));
  const hint = place.querySelector('[data-add-hint]');
  const form = place.querySelector('[data-path-form]');
  const input = form.elements.path;
  place.querySelector('[data-browse]').addEventListener('click', async (event) => {
    const button = event.currentTarget;
    button.disabled = true;
    showHint(hint, 'חלון בחירת התיקייה נפתח…');
    try {
      const answer = await getJson('/browse_folder');
      if (answer.status === 'ok' && typeof answer.path === 'string') {
        await addRoot(answer.path, hint);
      } else {
        showHint(hint, 'לא נבחרה תיקייה. אפשר גם להקליד את הנתיב בשדה שלמטה.');
        input.focus();
      }
    } finally {
      button.disabled = false;
    }
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    await addRoot(input.value, hint);
    if (hint.hidden) {
      input.value = '';
    }
  });
}

function showRoots() {
  $('roots-count').textContent = state.roots.length > 0 ? numbers.format(state.roots.length) : '';
  const rows = state.roots.map((root, index) => {
    const name = baseName(root.replace(/\/+$/, '')) || root;
    return `<li><svg class="icon"><use href="#i-folder"/></svg>
      <span class="root-text"><bdi class="name">${escapeHtml(name)}</bdi><bdi class="sub" dir="ltr">${escapeHtml(root)}</bdi></span>
      <button type="button" class="tool" data-remove="${index}" aria-label="הסרת ${escapeHtml(name)} מהספרייה">${icon('close')}<span>הסרה</span></button></li>`;
  });
  $('roots-list').innerHTML = rows.length > 0 ? rows.join('') : '<li class="empty">אין עדיין תיקיות בספרייה.</li>';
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
  state.view = view;
  for (const [name, button] of [[View.Tree, $('tab-tree')], [View.List, $('tab-list')]]) {
    button.setAttribute('aria-selected', String(name === view));
    button.tabIndex = name === view ? 0 : -1;
  }
  $('tree').hidden = view !== View.Tree;
  $('list').hidden = view !== View.List;
  $('tree-tools').hidden = view !== View.Tree;
  $('list-tools').hidden = view !== View.List;
  computeRows();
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
    $('continue-name').textContent = name;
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
          ${icon('file', 'kind')}<span class="favorite-text"><bdi class="name">${escapeHtml(name)}</bdi>
          <bdi class="sub">${gone ? 'לא נמצא בספרייה' : escapeHtml(folder)}</bdi></span></button>
        <button type="button" class="star" data-unfavorite="${index}" aria-pressed="true" aria-label="הסרה מהמועדפים" title="הסרה מהמועדפים">${icon('star')}</button></li>`;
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
    showMissing(name, probe.status === 404);
    return;
  }
  $('viewer-missing').hidden = true;
  $('open-tab').hidden = false;
  const frame = $('viewer-frame');
  frame.hidden = false;
  frame.src = address;
  state.lastRead = path;
  showPinned();
  await postJson('/set_last_read', { path });
}

function showMissing(name, gone) {
  $('viewer-frame').hidden = true;
  $('viewer-frame').removeAttribute('src');
  $('open-tab').hidden = true;
  $('viewer-missing').hidden = false;
  $('missing-title').textContent = gone ? 'הקובץ לא נמצא' : 'לא ניתן לקרוא את הקובץ';
  $('missing-text').innerHTML = gone
    ? `הקובץ <bdi>${escapeHtml(name)}</bdi> כבר אינו במקום שבו נמצא בסריקה האחרונה. ייתכן שהוא הועבר, שונה שמו או נמחק. סריקה מחדש תעדכן את הספרייה.`
    : `הקובץ <bdi>${escapeHtml(name)}</bdi> קיים, אבל אין הרשאה לקרוא אותו או שתוכנה אחרת נועלת אותו.`;
}

function closeViewer() {
  state.openPath = null;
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
  $('quit-button').addEventListener('click', quit);
  $('roots-button').addEventListener('click', () => $('roots-dialog').showModal());
  $('roots-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-remove]');
    if (button) {
      const index = Number(button.dataset.remove);
      changeRoots(state.roots.filter((_, at) => at !== index));
    }
  });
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
  for (const place of document.querySelectorAll('[data-add-root]')) {
    buildAddRoot(place);
  }
}

let sorter = null;
let sortRequest = 0;

function chooseOrder(order) {
  const library = state.library;
  state.order = order;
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
  sorter.postMessage({ id, order, names: library.flatNames, folders: library.flatFolders });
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
  }
  computeRows();
}

async function rescan() {
  if (state.scanning) {
    return;
  }
  await startScan(Scan.Forced);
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
  showRoots();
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

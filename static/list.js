// The flat list of every file: its order (a huge list is sorted by a worker
// while the list stays as it was), its rows, and how a list row is written.
// Drawing them on screen is views.js's part.

import { $ } from './dom.js';
import { ListOrder } from './library_model.js';
import { readFirst } from './library_order.js';
import { shownName, splitFolderPath } from './names.js';
import { recall, remember } from './page_state.js';
import { insidePrefix, rootName } from './paths.js';
import { showRowCover } from './row_covers.js';
import { fileRowClass, rowParts, showName, showRead, showStar } from './rows.js';
import { state } from './state.js';

// Lists up to this size are sorted at once; a larger one by the sorting worker,
// while the list stays as it is and shows that it is being sorted.
const SORT_HERE = 20000;

let rows = new Int32Array(0);
let order = ListOrder.Found;
let sorter = null;
let sortRequest = 0;

// The list's rows as entry indices, in display order.
export function listRows() {
  return rows;
}

function hasOrder(library, wanted) {
  return wanted === ListOrder.Read || library.hasOrder(wanted) || library.fileTotal <= SORT_HERE;
}

// Finds the rows of the library's list, in the chosen order once it is there;
// the number of files that match the search.
export function computeListRows() {
  const library = state.library;
  if (order === ListOrder.Read) {
    const found = library.listRows(ListOrder.Found, state.terms);
    rows = readFirst(found.rows, library.flatPaths, state.read);
    return found.matches;
  }
  const found = library.listRows(hasOrder(library, order) ? order : ListOrder.Found, state.terms);
  rows = found.rows;
  return found.matches;
}

export function clearListRows() {
  rows = new Int32Array(0);
}

// The order as the page was left.
export function restoreOrder() {
  order = recall('order', ListOrder.Found, (remembered) => Object.values(ListOrder).includes(remembered));
  $('sort').value = order;
}

// `redraw()` is called when the rows are to be found again: at once when the
// order is there, else once the worker has sorted the list, if the order is
// still the chosen one.
export function chooseOrder(chosen, redraw) {
  const library = state.library;
  order = chosen;
  remember('order', chosen);
  if (library === null || hasOrder(library, chosen)) {
    redraw();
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
      if (order === event.data.order) {
        redraw();
      }
    }
  };
  sorter.postMessage({ id, order: chosen, names: library.flatNames, folders: library.listFolders() });
}

// Writes the list row at `position`; `activeEntry` is the list's selected row.
export function fillListRow(element, position, activeEntry) {
  const library = state.library;
  const entry = rows[position];
  const active = activeEntry === entry;
  const path = library.flatPaths[entry];
  const name = library.flatNames[entry];
  const parts = rowParts(element);
  const folder = folderUnderRoot(entry);
  element.id = `l${entry}`;
  element.className = fileRowClass(active, path);
  element.setAttribute('aria-selected', String(active));
  element.setAttribute('aria-setsize', String(rows.length));
  element.setAttribute('aria-posinset', String(position + 1));
  element.title = folder === '' ? name : `${name}\n${folder}`;
  showName(parts.name, shownName(name));
  showName(parts.folder, folder, splitFolderPath);
  showStar(element, parts.star, path);
  showRead(element, path);
  showRowCover(parts, entry);
}

// The list's folder text for an entry; the root's own name leads when the same
// file path lies below another root too.
function folderUnderRoot(entry) {
  const library = state.library;
  const folder = library.folderOf(entry);
  const starts = library.rootStarts;
  if (starts.length < 2) {
    return folder;
  }
  const path = library.flatPaths[entry];
  const start = library.rootOf(path);
  if (start === undefined) {
    return folder;
  }
  const below = path.slice(start.length);
  const elsewhere = starts.some((other) => other !== start && library.holds(`${other}${below}`));
  if (!elsewhere || !below.includes('/')) {
    return folder;
  }
  return `${insidePrefix(rootName(start))}${folder}`;
}

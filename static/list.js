// The flat list of every file: its order (a huge list is sorted by a worker
// while the list stays as it was; an order by the files' details waits for them),
// its rows, and how a list row is written. Drawing them on screen is views.js's part.

import { $ } from './dom.js';
import { currentDetails, onDetails } from './file_details.js';
import { ListOrder } from './library_model.js';
import { byDetail, DETAIL_ORDERS, detailKeys, readFirst } from './library_order.js';
import { fillColumns } from './list_columns.js';
import { shownName, splitFolderPath } from './names.js';
import { recall, remember } from './page_state.js';
import { insidePrefix, rootName } from './paths.js';
import { fileRowClass, rowParts, showName, showRead, showStar } from './rows.js';
import { state } from './state.js';

// Lists up to this size are sorted at once; a larger one by the sorting worker,
// while the list stays as it is and shows that it is being sorted.
const SORT_HERE = 20000;

let rows = new Int32Array(0);
let order = ListOrder.Found;
let sorter = null;
let sortRequest = 0;
// The library and order the worker is sorting, so that one is not asked twice.
let sorting = null;
// Finds the rows again and draws them, once an order the list waited for is there.
let redraw = () => {};
// Libraries whose pages order was sorted before some files' pages were learned.
// The rows do not move under the user as pages are learned; choosing the order
// again sorts it anew.
const stalePages = new WeakSet();

// The list's rows as entry indices, in display order.
export function listRows() {
  return rows;
}

function isDetailOrder(wanted) {
  return DETAIL_ORDERS.includes(wanted);
}

// The details of `library`, or null while they are not there.
function detailsOf(library) {
  const details = currentDetails();
  return details !== null && details.library === library ? details : null;
}

function hasOrder(library, wanted) {
  return wanted === ListOrder.Read || library.hasOrder(wanted) || (!isDetailOrder(wanted) && library.fileTotal <= SORT_HERE);
}

// Finds the rows of the library's list, in the chosen order once it is there;
// the number of files that match the search. An order not there yet is asked for.
export function computeListRows() {
  const library = state.library;
  if (order === ListOrder.Read) {
    const found = library.listRows(ListOrder.Found, state.terms);
    rows = readFirst(found.rows, library.flatPaths, state.read);
    return found.matches;
  }
  const ready = hasOrder(library, order) || sortOrder(library, order);
  const found = library.listRows(ready ? order : ListOrder.Found, state.terms);
  rows = found.rows;
  return found.matches;
}

export function clearListRows() {
  rows = new Int32Array(0);
}

function showOrder() {
  $('sort').value = order;
  $('list').dataset.order = order;
}

// The order as the page was left; `redrawList()` draws the list once it is there.
export function restoreOrder(redrawList) {
  redraw = redrawList;
  order = recall('order', ListOrder.Found, (remembered) => Object.values(ListOrder).includes(remembered));
  showOrder();
}

// `redrawList()` is called when the rows are to be found again: at once when the
// order is there, else once it has been sorted, if it is still the chosen one.
export function chooseOrder(chosen, redrawList) {
  const library = state.library;
  redraw = redrawList;
  order = chosen;
  remember('order', chosen);
  showOrder();
  if (library !== null && chosen === ListOrder.Pages && stalePages.has(library)) {
    stalePages.delete(library);
    if (!sortOrder(library, chosen, { again: true })) {
      return;
    }
  } else if (library !== null && !hasOrder(library, chosen) && !sortOrder(library, chosen)) {
    return;
  }
  redraw();
}

// Sorts `wanted` for `library`: here when the list is short (true), else by the
// worker (false; redraw() follows). A detail order waits for the details (false).
function sortOrder(library, wanted, { again = false } = {}) {
  const details = isDetailOrder(wanted) ? detailsOf(library) : null;
  if (isDetailOrder(wanted) && details === null) {
    return false;
  }
  if (library.fileTotal <= SORT_HERE) {
    if (details !== null) {
      library.takeOrder(wanted, byDetail(detailKeys(wanted, details), library.orderOf(ListOrder.Name)));
    }
    return true;
  }
  if (!again && sorting?.library === library && sorting.order === wanted) {
    return false;
  }
  sorter ??= new Worker('/static/sort_worker.js', { type: 'module' });
  const id = ++sortRequest;
  sorting = { library, order: wanted };
  $('sort').setAttribute('aria-busy', 'true');
  document.body.classList.add('sorting');
  sorter.onmessage = (event) => {
    if (event.data.id !== sortRequest) {
      return;
    }
    sorting = null;
    $('sort').removeAttribute('aria-busy');
    document.body.classList.remove('sorting');
    if (state.library === library) {
      library.takeOrder(event.data.order, event.data.sequence);
      if (event.data.byName !== undefined && !library.hasOrder(ListOrder.Name)) {
        library.takeOrder(ListOrder.Name, event.data.byName);
      }
      if (order === event.data.order) {
        redraw();
      }
    }
  };
  const message = sortMessage(id, library, wanted, details);
  sorter.postMessage(message, message.keys === undefined ? [] : [message.keys.buffer]);
  return false;
}

// What the worker needs for `wanted`: the names and folders for an order by
// them; for a detail order its keys and the name order, or what sorts it.
function sortMessage(id, library, wanted, details) {
  const message = { id, order: wanted };
  if (details !== null) {
    message.keys = detailKeys(wanted, details);
    if (library.hasOrder(ListOrder.Name)) {
      message.byName = library.orderOf(ListOrder.Name);
      return message;
    }
  }
  return { ...message, names: library.flatNames, folders: library.listFolders() };
}

// An order by details chosen before they came is sorted once they do; one sorted
// by pages before some were learned is marked as such.
onDetails((details, index) => {
  const library = state.library;
  if (library === null || details.library !== library) {
    return;
  }
  if (index !== null) {
    if (library.hasOrder(ListOrder.Pages)) {
      stalePages.add(library);
    }
  } else if (isDetailOrder(order) && !library.hasOrder(order) && sortOrder(library, order)) {
    redraw();
  }
});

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
  fillColumns(element, entry, detailsOf(library));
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

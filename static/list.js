// The flat list of every file: its order (a huge list is sorted by a worker
// while the list stays as it was; an order by the files' details waits for them),
// its rows, and how a list row is written. Drawing them on screen is views.js's part.

import { noTextPaths } from './covers.js';
import { $ } from './dom.js';
import { currentDetails, onDetails } from './file_details.js';
import { ListOrder } from './library_model.js';
import { readFirst } from './library_order.js';
import { fillColumns } from './list_columns.js';
import { isDetailOrder, orderThere, readEntriesOf, sortOrder } from './list_sorting.js';
import { shownName, splitFolderPath } from './names.js';
import { recall, remember } from './page_state.js';
import { insidePrefix, rootLabel } from './paths.js';
import { showRowCover } from './row_covers.js';
import { fileRowClass, rowParts, showMarks, showName, showRead } from './rows.js';
import { state } from './state.js';

let rows = new Int32Array(0);
let order = ListOrder.Found;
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

// The details of `library`, or null while they are not there.
function detailsOf(library) {
  const details = currentDetails();
  return details !== null && details.library === library ? details : null;
}

// Finds the rows of the library's list, in the chosen order once it is there;
// the number of files that match the search. An order not there yet is asked for.
export function computeListRows() {
  const library = state.library;
  if (order === ListOrder.Read) {
    const found = library.listRows(ListOrder.Found, state.terms, noTextPaths());
    rows = readFirst(found.rows, readEntriesOf(library, state.read, () => redrawIfShown(library, ListOrder.Read)));
    return found.matches;
  }
  const ready = orderThere(library, order) || sortAs(library, order);
  const found = library.listRows(ready ? order : ListOrder.Found, state.terms, noTextPaths());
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
    if (!sortAs(library, chosen, { again: true })) {
      return;
    }
  } else if (library !== null && !orderThere(library, chosen) && !sortAs(library, chosen)) {
    return;
  }
  redraw();
}

// Sorts `wanted` for `library` (see sortOrder); false while it is not there. A
// detail order waits for the details.
function sortAs(library, wanted, options) {
  const details = isDetailOrder(wanted) ? detailsOf(library) : null;
  if (isDetailOrder(wanted) && details === null) {
    return false;
  }
  return sortOrder(library, wanted, details, () => redrawIfShown(library, wanted), options);
}

function redrawIfShown(library, wanted) {
  if (state.library === library && order === wanted) {
    redraw();
  }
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
  } else if (isDetailOrder(order) && !library.hasOrder(order) && sortAs(library, order)) {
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
  showMarks(element, parts, path, entry);
  showRead(element, path);
  fillColumns(element, entry, detailsOf(library));
  showRowCover(parts, entry);
}

// The list's folder text for an entry; the root's own name (with the folders
// before it that tell it from the other roots) leads when the same file path
// lies below another root too.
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
  if (!elsewhere) {
    return folder;
  }
  const label = rootLabel(start, starts);
  // A file right inside the root has the root's name as its folder already.
  return below.includes('/') ? `${insidePrefix(label)}${folder}` : label;
}

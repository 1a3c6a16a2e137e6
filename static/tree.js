// The folder tree's rows: which folders are open (remembered between visits,
// and apart from that while a search runs), the rows that shows, and how a tree
// row is written. Drawing them on screen is views.js's part.

import { noTextPaths } from './covers.js';
import { filesText, numbers } from './format.js';
import { shownName, splitFolderPath } from './names.js';
import { rootLabel } from './paths.js';
import { recall, remember } from './page_state.js';
import { flatIndexOfNode, showRowCover } from './row_covers.js';
import { describeRow, fileRowClass, rowParts, showMarks, showName, showRead } from './rows.js';
import { filtering, state } from './state.js';

// Libraries up to this size open with every folder unfolded.
const SMALL_LIBRARY = 300;
// Open folders remembered at most: a tree with more open is not one to come back to.
const OPEN_FOLDERS_KEPT = 5000;

let rows = new Int32Array(0);
let places = { position: new Int32Array(0), setSize: new Int32Array(0) };
let hits = null;
// The folders the user closed during the current search (or while only the files
// without text show), which otherwise shows every folder that holds a match open.
const closedWhileSearching = new Set();

// The tree's rows as node indices, in display order.
export function treeRows() {
  return rows;
}

// Finds the rows of the library's tree; the number of files that match the search.
export function computeTreeRows() {
  const found = state.library.treeRows(state.terms, closedWhileSearching, noTextPaths());
  rows = found.rows;
  places = state.library.siblingPlaces(rows);
  hits = found.hits;
  return found.matches;
}

export function clearTreeRows() {
  rows = new Int32Array(0);
}

export function isOpenInTree(node) {
  if (filtering()) {
    return !closedWhileSearching.has(node);
  }
  return state.library.expanded[node] === 1;
}

export function toggleFolder(node) {
  if (filtering()) {
    if (closedWhileSearching.has(node)) {
      closedWhileSearching.delete(node);
    } else {
      closedWhileSearching.add(node);
    }
  } else {
    state.library.expanded[node] ^= 1;
    rememberOpenFolders();
  }
}

export function setAllFolders(open) {
  if (filtering()) {
    closedWhileSearching.clear();
    if (!open) {
      for (let i = 1; i < state.library.size; i++) {
        if (state.library.isFile[i] === 0) {
          closedWhileSearching.add(i);
        }
      }
    }
  } else {
    state.library.setAllExpanded(open);
    rememberOpenFolders();
  }
}

// A new search, or a new library, or a change of the files without text shown, starts with every folder that holds a match open.
export function reopenWhileSearching() {
  closedWhileSearching.clear();
}

// The open folders remembered, by their places (see Library.expandedKeys), or null.
function rememberedOpenFolders() {
  const keys = recall('openFolders', null, Array.isArray);
  return keys?.slice(0, OPEN_FOLDERS_KEPT).filter((key) => typeof key === 'string') ?? null;
}

// The folders open in the tree, by their places, for the next visit; at most
// OPEN_FOLDERS_KEPT of them.
function rememberOpenFolders(library = state.library) {
  if (library !== null && !filtering()) {
    remember('openFolders', [...library.expandedKeys()].slice(0, OPEN_FOLDERS_KEPT));
  }
}

// Opens the folders of a newer library that were open in the one before it,
// else those open on the last visit, else all of a small library's; what is
// remembered then keeps only the folders still there.
export function openFoldersOf(library, previous) {
  const remembered = rememberedOpenFolders();
  if (previous !== null && previous.folderCount > 0) {
    library.restoreExpanded(previous.expandedKeys());
  } else if (remembered !== null) {
    library.restoreExpanded(new Set(remembered));
  } else {
    library.setAllExpanded(library.fileTotal <= SMALL_LIBRARY);
    return;
  }
  if (library.folderCount > 0) {
    rememberOpenFolders(library);
  }
}

// The root that holds the file at `node` when a file of the same name lies in the
// same folder of the tree (the folders of every root are merged into one tree, so
// two roots with "Poems/a.pdf" give two such rows), as the shortest end of its
// path that tells it from the other roots; else null. The tree is ordered by name,
// so such a twin is the row just before or after.
function twinRoot(library, node) {
  const name = library.names[node];
  const twin = (other) => other > 0 && other < library.size && library.parent[other] === library.parent[node] &&
    library.isFile[other] === 1 && library.names[other] === name;
  if (!twin(node - 1) && !twin(node + 1)) {
    return null;
  }
  const start = library.rootOf(library.paths[node] ?? '');
  return start === undefined ? null : rootLabel(start, library.rootStarts);
}

// Writes the tree row at `position`; `activeNode` is the tree's selected row.
export function fillTreeRow(element, position, activeNode) {
  const library = state.library;
  const node = rows[position];
  const file = library.isFile[node] === 1;
  const active = activeNode === node;
  const parts = rowParts(element);
  const name = library.names[node];
  element.id = `t${node}`;
  element.setAttribute('aria-level', String(library.depth[node] + 1));
  element.setAttribute('aria-setsize', String(places.setSize[position]));
  element.setAttribute('aria-posinset', String(places.position[position]));
  element.setAttribute('aria-selected', String(active));
  element.style.setProperty('--depth', String(library.depth[node]));
  parts.kind.setAttribute('href', file ? '#i-file' : '#i-folder');
  if (file) {
    const path = library.paths[node] ?? '';
    element.className = fileRowClass(active, path);
    element.removeAttribute('aria-expanded');
    showName(parts.name, shownName(name));
    const root = twinRoot(library, node);
    element.classList.toggle('root-twin', root !== null);
    showName(parts.folder, root ?? '', splitFolderPath);
    element.title = root === null ? name : `${name}\n${path}`;
    const entry = flatIndexOfNode(node);
    showMarks(element, parts, path, entry);
    showRead(element, path);
    showRowCover(parts, entry);
  } else {
    showRowCover(parts, -1);
    parts.textMark.hidden = true;
    parts.cloudMark.hidden = true;
    element.className = `row folder${active ? ' active' : ''}`;
    element.setAttribute('aria-expanded', String(isOpenInTree(node)));
    showName(parts.name, name);
    const count = hits ? hits[node] : library.fileCount[node];
    parts.count.textContent = numbers.format(count);
    element.title = `${name} · ${filesText(count)}`;
    describeRow(element, filesText(count));
  }
}

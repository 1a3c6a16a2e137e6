// The library as the page works with it: the server's tree laid out in preorder
// in flat arrays (so that a subtree is one contiguous range and the visible rows
// are found by skipping ranges), and the flat list of files. Nothing here touches
// the document, so a library of 200,000 files costs arrays, not objects per row.
// Reading the server's answer, searching and ordering are modules of their own.

import { libraryParts } from './library_answer.js';
import { SearchKeys } from './library_search.js';
import { DETAIL_ORDERS, folderBelowRoot, identity, ListOrder, rootStartOf, sortedOrder } from './library_order.js';

export { ListOrder };

// Every array of rows or counts that a Library hands out belongs to the caller:
// nothing in here writes it afterwards, so the page may keep and redraw it while
// the library goes on searching (the idle-time warm-up, a later query) behind it.
export class Library {
  // `answer` is the server's library as libraryParts() takes it.
  constructor(answer) {
    const parts = libraryParts(answer);
    // Kept for the sorting worker, which reads the flat list from it as this did
    // (far quicker than copying its texts across); handed over at most once.
    this.packed = answer instanceof ArrayBuffer ? answer : null;
    this.layOutTree(parts.tree);
    this.layOutFlat(parts.flat);
    this.search = null;
    this.orders = new Map([[ListOrder.Found, null]]);
    this.useRoots([]);
  }

  // `tree` lists the nodes in preorder, the root first: names, isFile, depth,
  // paths (null for a folder), places (each file's folder's place, null when
  // not known), parent and end, as libraryParts() gives them.
  layOutTree({ names, isFile, depth, paths, places, parent, end }) {
    const size = names.length;
    const keys = new Array(size);
    keys[0] = '';
    for (let i = 1; i < size; i++) {
      keys[i] = isFile[i] ? '' : `${keys[parent[i]]}/${names[i]}`;
    }
    this.size = size;
    this.names = names;
    this.isFile = isFile;
    this.depth = depth;
    this.parent = parent;
    this.end = end;
    this.paths = paths;
    this.nodePlaces = places;
    this.keys = keys;
    this.fileCount = new Int32Array(size);
    for (let i = size - 1; i > 0; i--) {
      if (this.isFile[i]) {
        this.fileCount[i] = 1;
      }
      this.fileCount[this.parent[i]] += this.fileCount[i];
    }
    this.expanded = new Uint8Array(size);
    this.folderCount = 0;
    for (let i = 1; i < size; i++) {
      if (!this.isFile[i]) {
        this.folderCount++;
      }
    }
    this.treeFileCount = size - 1 - this.folderCount;
  }

  // `nameNodes` and `places` (null when not known) give each entry the node
  // that has its name as its own (else -1) and its folder's place.
  layOutFlat({ names, paths, folders, nameNodes, places }) {
    this.flatNames = names;
    this.flatPaths = paths;
    this.flatFolders = folders;
    this.flatNameNodes = nameNodes;
    this.flatPlaces = places;
    this.pathSet = null;
  }

  get fileTotal() {
    return this.flatNames.length;
  }

  holds(path) {
    // Built on the first question: most pages ask about a handful of favourites.
    this.pathSet ??= new Set(this.flatPaths);
    return this.pathSet.has(path);
  }

  // Builds the search keys (see SearchKeys.build); true once all are built.
  prepareSearch(until = Infinity, clock = () => performance.now(), slice = 2000) {
    this.search ??= new SearchKeys(this);
    return this.search.build(until, clock, slice);
  }

  // Each search path run once on throwaway terms, its results forgotten, so that
  // the user's first keystroke meets compiled code instead of the interpreter
  // (several times slower on a library of this size): steps to run in turn, each
  // short enough for a task of its own.
  searchWarmUp() {
    const closed = new Set();
    const steps = [];
    // A term found nowhere, one that narrows it, a letter found almost
    // everywhere (which only the keys' bits decide) and terms that narrow it.
    for (const terms of [['\u0001'], ['\u0001\u0001'], ['e'], ['e', '\u0001']]) {
      steps.push(() => this.siblingPlaces(this.treeRows(terms, closed).rows), () => this.listRows(ListOrder.Found, terms));
    }
    steps.push(() => this.search.forgetLastTerms());
    return steps;
  }

  // The tree rows to show, as node indices in display order. Without terms the
  // expanded folders are opened; with terms every folder that holds a match is
  // open unless the user closed it while searching (`closedWhileSearching`). With
  // `only`, a set of paths, only the files among them are matches, as if searched.
  treeRows(terms, closedWhileSearching, only = null) {
    this.treeRowBuffer ??= new Int32Array(Math.max(0, this.size - 1));
    const rows = this.treeRowBuffer;
    let count = 0;
    if (terms.length === 0 && only === null) {
      for (let i = 1; i < this.size; ) {
        rows[count++] = i;
        i = !this.isFile[i] && !this.expanded[i] ? this.end[i] : i + 1;
      }
      return { rows: rows.slice(0, count), matches: this.fileTotal, hits: null };
    }
    let found;
    if (terms.length > 0) {
      this.search ??= new SearchKeys(this);
      this.search.buildTree(Infinity, () => 0, Infinity);
      found = this.search.tree.matches(terms);
    } else {
      found = this.fileNodes();
    }
    if (only !== null) {
      found = found.filter((node) => only.has(this.paths[node]));
    }
    let hits;
    if (found.length === this.treeFileCount) {
      hits = this.fileCount;
    } else {
      // A node comes after its folder in preorder, so one pass from the end
      // adds each node's matches to its folder's.
      hits = new Int32Array(this.size);
      const parent = this.parent;
      for (let k = 0; k < found.length; k++) {
        hits[found[k]] = 1;
      }
      for (let i = this.size - 1; i > 0; i--) {
        if (hits[i] !== 0) {
          hits[parent[i]] += hits[i];
        }
      }
    }
    for (let i = 1; i < this.size; ) {
      if (hits[i] === 0) {
        i = this.end[i];
        continue;
      }
      rows[count++] = i;
      i = !this.isFile[i] && closedWhileSearching.has(i) ? this.end[i] : i + 1;
    }
    return { rows: rows.slice(0, count), matches: found.length, hits };
  }

  // The roots the library was scanned from, as its paths begin with them (their
  // separator included), longest first so that a root inside another claims
  // its own files. Set once, before the list is searched or ordered.
  useRoots(starts) {
    this.rootStarts = starts;
  }

  // The folder a file of the flat list is shown, searched and ordered by (see
  // folderBelowRoot).
  folderOf(entry) {
    return folderBelowRoot(this.flatPaths[entry], this.flatFolders[entry], this.rootStarts);
  }

  // What the path of the root that holds `path` begins with, or undefined.
  rootOf(path) {
    return rootStartOf(path, this.rootStarts);
  }

  // Every entry's folderOf, for sorting by folder.
  listFolders() {
    this.listFolderCache ??= Array.from({ length: this.fileTotal }, (_, entry) => this.folderOf(entry));
    return this.listFolderCache;
  }

  // What the sorting worker needs to hold this library's flat list (see HeldList):
  // the packed answer the first time, moved rather than copied, else the lists.
  listsForWorker() {
    const buffer = this.packed;
    this.packed = null;
    const lists = buffer === null
      ? { flat: { names: this.flatNames, paths: this.flatPaths, folders: this.flatFolders } }
      : { buffer };
    return { lists: { ...lists, starts: this.rootStarts }, transfer: buffer === null ? [] : [buffer] };
  }

  // For each of the tree rows shown, its place among the shown rows of the
  // same folder and how many those are, 1-based, as a screen reader says them.
  siblingPlaces(rows) {
    const position = new Int32Array(rows.length);
    const setSize = new Int32Array(rows.length);
    // The shown rows of each folder so far; kept, as its size is the tree's.
    this.siblingsSeen ??= new Int32Array(this.size);
    const seen = this.siblingsSeen.fill(0);
    for (let k = 0; k < rows.length; k++) {
      position[k] = ++seen[this.parent[rows[k]]];
    }
    for (let k = 0; k < rows.length; k++) {
      setSize[k] = seen[this.parent[rows[k]]];
    }
    return { position, setSize };
  }

  // The flat list's rows as entry indices, in the chosen order, filtered by the
  // terms and, with `only` (a set of paths), to the files among them.
  listRows(order, terms, only = null) {
    const sequence = this.orderOf(order);
    if (terms.length === 0 && only === null) {
      this.foundOrder ??= identity(this.fileTotal);
      return { rows: sequence ?? this.foundOrder, matches: this.fileTotal };
    }
    let found;
    if (terms.length > 0) {
      this.prepareSearch();
      found = this.search.flat.matches(terms);
    } else {
      found = this.foundOrder ??= identity(this.fileTotal);
    }
    if (only !== null) {
      found = found.filter((entry) => only.has(this.flatPaths[entry]));
    }
    if (sequence === null) {
      return { rows: found, matches: found.length };
    }
    this.hitMark ??= new Uint8Array(this.fileTotal);
    this.listRowBuffer ??= new Int32Array(this.fileTotal);
    const hit = this.hitMark.fill(0);
    for (let k = 0; k < found.length; k++) {
      hit[found[k]] = 1;
    }
    const rows = this.listRowBuffer;
    let count = 0;
    for (let k = 0; k < sequence.length; k++) {
      if (hit[sequence[k]] === 1) {
        rows[count++] = sequence[k];
      }
    }
    return { rows: rows.slice(0, count), matches: found.length };
  }

  // A detail order is sorted from the details (see takeOrder); until it is, the
  // list keeps the order found.
  orderOf(order) {
    if (!this.orders.has(order) && !DETAIL_ORDERS.includes(order)) {
      this.orders.set(order, sortedOrder(order, this.flatNames, this.listFolders()));
    }
    return this.orders.get(order) ?? null;
  }

  hasOrder(order) {
    return this.orders.has(order);
  }

  // An order sorted elsewhere (by the sorting worker) from this library's lists.
  takeOrder(order, sequence) {
    this.orders.set(order, sequence);
  }

  setAllExpanded(open) {
    this.expanded.fill(open ? 1 : 0);
  }

  // Carries the open folders over to a newer library of the same roots.
  expandedKeys() {
    const open = new Set();
    for (let i = 1; i < this.size; i++) {
      if (this.expanded[i]) {
        open.add(this.keys[i]);
      }
    }
    return open;
  }

  restoreExpanded(open) {
    for (let i = 1; i < this.size; i++) {
      this.expanded[i] = open.has(this.keys[i]) ? 1 : 0;
    }
  }

  // The node's ancestors, nearest first, below the root.
  ancestors(i) {
    const out = [];
    for (let at = this.parent[i]; at > 0; at = this.parent[at]) {
      out.push(at);
    }
    return out;
  }

  // What a tree row stands for, in a form that finds the same row in a newer
  // library: a file by its path, a folder by its place among the folders.
  treeRowKey(i) {
    if (i <= 0 || i >= this.size) {
      return null;
    }
    return this.isFile[i] ? { path: this.paths[i] } : { folder: this.keys[i] };
  }

  treeRowOfKey(key) {
    if (key === null) {
      return -1;
    }
    if (key.path !== undefined) {
      return this.treeIndexOfPath(key.path);
    }
    for (let i = 1; i < this.size; i++) {
      if (!this.isFile[i] && this.keys[i] === key.folder) {
        return i;
      }
    }
    return -1;
  }

  // For each node, the flat entry of the same file where the answer ties them
  // (the entry named by the file's node, in the same place), else -1; null when
  // the answer ties none. Shared: not to be written.
  tiedEntries() {
    if (this.tiedEntryOf === undefined) {
      this.tiedEntryOf = null;
      const nameNodes = this.flatNameNodes;
      if (nameNodes !== null && this.nodePlaces !== null) {
        const tied = new Int32Array(this.size).fill(-1);
        for (let entry = 0; entry < nameNodes.length; entry++) {
          const node = nameNodes[entry];
          if (node > 0 && this.isFile[node] === 1 && this.nodePlaces[node] === this.flatPlaces[entry] && tied[node] === -1) {
            tied[node] = entry;
          }
        }
        this.tiedEntryOf = tied;
      }
    }
    return this.tiedEntryOf;
  }

  // The tree's file nodes in preorder, shared: not to be written.
  fileNodes() {
    if (this.fileNodeList === undefined) {
      this.fileNodeList = new Int32Array(this.treeFileCount);
      for (let i = 1, k = 0; i < this.size; i++) {
        if (this.isFile[i]) {
          this.fileNodeList[k++] = i;
        }
      }
    }
    return this.fileNodeList;
  }

  treeIndexOfPath(path) {
    for (let i = 1; i < this.size; i++) {
      if (this.paths[i] === path) {
        return i;
      }
    }
    return -1;
  }
}

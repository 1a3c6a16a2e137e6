// The library as the page works with it: the server's tree laid out in preorder
// in flat arrays (so that a subtree is one contiguous range and the visible rows
// are found by skipping ranges), and the flat list of files. Nothing here touches
// the document, so a library of 200,000 files costs arrays, not objects per row.

import { fold, holdsAll } from './text.js';

export const ListOrder = Object.freeze({ Found: 'found', Name: 'name', Folder: 'folder' });

const collator = new Intl.Collator(['he', 'en'], { numeric: true, sensitivity: 'base' });

// Finds the rows that hold every term. When the new terms only narrow the last
// ones (each old term lies inside a new one), only the last matches are searched
// again, which keeps typing quick on a huge library. Its buffers never leave it:
// what it answers is a copy that belongs to the caller.
class Matcher {
  // `keys` holds one folded key a row; `ids`, when given, names the row each
  // key stands for (the tree's file nodes), otherwise a key's position is its row.
  constructor(keys, ids = null) {
    this.keys = keys;
    this.ids = ids;
    this.lastTerms = null;
    this.last = null;
    // Two buffers taken in turn: a narrowing search reads the last matches from
    // one while it writes into the other. Reusing them spares the collector a
    // large allocation per keystroke.
    this.buffers = [new Int32Array(keys.length), new Int32Array(keys.length)];
    this.turn = 0;
  }

  // The matching rows, ascending, as an Int32Array of the caller's own.
  matches(terms) {
    const narrows =
      this.lastTerms !== null && this.lastTerms.every((old) => terms.some((term) => term.includes(old)));
    const keys = this.keys;
    const single = terms.length === 1 ? terms[0] : null;
    let found = 0;
    this.turn ^= 1;
    const out = this.buffers[this.turn];
    if (narrows) {
      const last = this.last;
      for (let k = 0; k < last.length; k++) {
        const at = last[k];
        if (single !== null ? keys[at].includes(single) : holdsAll(keys[at], terms)) {
          out[found++] = at;
        }
      }
    } else {
      for (let at = 0; at < keys.length; at++) {
        if (single !== null ? keys[at].includes(single) : holdsAll(keys[at], terms)) {
          out[found++] = at;
        }
      }
    }
    this.lastTerms = terms;
    this.last = out.subarray(0, found);
    if (this.ids === null) {
      return this.last.slice();
    }
    const rows = new Int32Array(found);
    for (let k = 0; k < found; k++) {
      rows[k] = this.ids[out[k]];
    }
    return rows;
  }
}

// Every array of rows or counts that a Library hands out belongs to the caller:
// nothing in here writes it afterwards, so the page may keep and redraw it while
// the library goes on searching (the idle-time warm-up, a later query) behind it.
export class Library {
  // `result` is the answer of "/get_result": {tree, flat}, either of which may be
  // missing or malformed in an index file edited by hand.
  constructor(result) {
    const tree = result && typeof result === 'object' ? result.tree : null;
    const flat = result && Array.isArray(result.flat) ? result.flat : [];
    this.layOutTree(tree && typeof tree === 'object' ? tree : { children: [] });
    this.layOutFlat(flat);
    this.treeKeys = null;
    this.flatKeys = null;
    this.orders = new Map([[ListOrder.Found, null]]);
    this.treeMatcher = null;
    this.flatMatcher = null;
  }

  layOutTree(root) {
    const names = [];
    const files = [];
    const depths = [];
    const parents = [];
    const paths = [];
    const keys = [];
    const ends = [];
    const add = (node, parent, depth) => {
      const index = names.length;
      const isFile = node.type === 'file';
      const name = typeof node.name === 'string' ? node.name : '';
      names.push(name);
      files.push(isFile ? 1 : 0);
      depths.push(depth);
      parents.push(parent);
      paths.push(isFile && typeof node.path === 'string' ? node.path : null);
      keys.push(isFile || parent < 0 ? '' : `${keys[parent]}/${name}`);
      ends.push(index + 1);
      return index;
    };
    add(root, -1, -1);
    const stack = [{ node: root, index: 0, next: 0 }];
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const children = Array.isArray(top.node.children) ? top.node.children : [];
      if (top.next < children.length) {
        const child = children[top.next++];
        if (child === null || typeof child !== 'object') {
          continue;
        }
        const index = add(child, top.index, depths[top.index] + 1);
        if (child.type !== 'file') {
          stack.push({ node: child, index, next: 0 });
        }
      } else {
        ends[top.index] = names.length;
        stack.pop();
      }
    }
    const size = names.length;
    this.size = size;
    this.names = names;
    this.isFile = Uint8Array.from(files);
    this.depth = Int32Array.from(depths);
    this.parent = Int32Array.from(parents);
    this.end = Int32Array.from(ends);
    this.paths = paths;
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

  layOutFlat(flat) {
    const count = flat.length;
    this.flatNames = new Array(count);
    this.flatPaths = new Array(count);
    this.flatFolders = new Array(count);
    for (let i = 0; i < count; i++) {
      const entry = flat[i] && typeof flat[i] === 'object' ? flat[i] : {};
      this.flatNames[i] = typeof entry.n === 'string' ? entry.n : '';
      this.flatPaths[i] = typeof entry.p === 'string' ? entry.p : '';
      this.flatFolders[i] = typeof entry.f === 'string' ? entry.f : '';
    }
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

  // Search keys are built on first use, or ahead of it in slices while the page
  // is idle: a file of the tree is found by its own name and the names of its
  // folders, an entry of the flat list by its name and its folder's name.
  startSearchKeys() {
    if (this.treeKeys === null) {
      this.foldedPaths = new Array(this.size);
      this.foldedPaths[0] = '';
      this.treeKeys = new Array(this.size).fill(null);
      this.treeKeysDone = 1;
      this.flatKeys = new Array(this.fileTotal);
      this.flatKeysDone = 0;
    }
  }

  // Builds keys, `slice` at a time, until `clock()` passes `until`; true once
  // all are built.
  prepareSearch(until = Infinity, clock = () => performance.now(), slice = 2000) {
    this.startSearchKeys();
    while (this.treeKeysDone < this.size) {
      const stop = Math.min(this.size, this.treeKeysDone + slice);
      for (let i = this.treeKeysDone; i < stop; i++) {
        const own = fold(this.names[i]);
        const above = this.foldedPaths[this.parent[i]];
        const path = above === '' ? own : `${above}\n${own}`;
        if (this.isFile[i]) {
          this.treeKeys[i] = path;
        } else {
          this.foldedPaths[i] = path;
        }
      }
      this.treeKeysDone = stop;
      if (clock() > until) {
        return false;
      }
    }
    if (this.foldedPaths !== null) {
      // One key per file node, in preorder, for the matcher to run through.
      this.foldedPaths = null;
      this.fileNodes = new Int32Array(this.treeFileCount);
      const dense = new Array(this.treeFileCount);
      let at = 0;
      for (let i = 1; i < this.size; i++) {
        if (this.isFile[i]) {
          this.fileNodes[at] = i;
          dense[at++] = this.treeKeys[i];
        }
      }
      this.treeKeys = dense;
    }
    while (this.flatKeysDone < this.fileTotal) {
      const stop = Math.min(this.fileTotal, this.flatKeysDone + slice);
      for (let i = this.flatKeysDone; i < stop; i++) {
        this.flatKeys[i] = `${fold(this.flatNames[i])}\n${fold(this.flatFolders[i])}`;
      }
      this.flatKeysDone = stop;
      if (clock() > until) {
        return false;
      }
    }
    if (this.treeMatcher === null) {
      this.treeMatcher = new Matcher(this.treeKeys, this.fileNodes);
      this.flatMatcher = new Matcher(this.flatKeys);
    }
    return true;
  }

  // Runs each search path once on throwaway terms and forgets the results, so
  // that the user's first keystroke meets compiled code instead of the
  // interpreter (several times slower on a library of this size).
  warmUpSearch() {
    const closed = new Set();
    for (const terms of [['\u0001'], ['\u0001\u0001'], ['.']]) {
      this.treeRows(terms, closed);
      this.listRows(ListOrder.Found, terms);
    }
    this.treeMatcher.lastTerms = null;
    this.flatMatcher.lastTerms = null;
  }

  // The tree rows to show, as node indices in display order. Without terms the
  // expanded folders are opened; with terms every folder that holds a match is
  // open unless the user closed it while searching (`closedWhileSearching`).
  treeRows(terms, closedWhileSearching) {
    this.treeRowBuffer ??= new Int32Array(Math.max(0, this.size - 1));
    const rows = this.treeRowBuffer;
    let count = 0;
    if (terms.length === 0) {
      for (let i = 1; i < this.size; ) {
        rows[count++] = i;
        i = !this.isFile[i] && !this.expanded[i] ? this.end[i] : i + 1;
      }
      return { rows: rows.slice(0, count), matches: this.fileTotal, hits: null };
    }
    this.prepareSearch();
    const found = this.treeMatcher.matches(terms);
    let hits;
    if (found.length === this.treeFileCount) {
      hits = this.fileCount;
    } else {
      hits = new Int32Array(this.size);
      const parent = this.parent;
      for (let k = 0; k < found.length; k++) {
        for (let at = found[k]; at > 0; at = parent[at]) {
          hits[at]++;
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

  // The flat list's rows as entry indices, in the chosen order, filtered.
  listRows(order, terms) {
    const sequence = this.orderOf(order);
    if (terms.length === 0) {
      this.foundOrder ??= identity(this.fileTotal);
      return { rows: sequence ?? this.foundOrder, matches: this.fileTotal };
    }
    this.prepareSearch();
    const found = this.flatMatcher.matches(terms);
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

  orderOf(order) {
    if (!this.orders.has(order)) {
      this.orders.set(order, sortedOrder(order, this.flatNames, this.flatFolders));
    }
    return this.orders.get(order);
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

  treeIndexOfPath(path) {
    for (let i = 1; i < this.size; i++) {
      if (this.paths[i] === path) {
        return i;
      }
    }
    return -1;
  }
}

// The flat list's entries sorted by name or by folder (the other as the
// tie-break, then the order found), as an Int32Array of entry indices.
export function sortedOrder(order, names, folders) {
  const byName = (a, b) => collator.compare(names[a], names[b]);
  const byFolder = (a, b) => collator.compare(folders[a], folders[b]);
  const sequence = identity(names.length);
  if (order === ListOrder.Name) {
    sequence.sort((a, b) => byName(a, b) || byFolder(a, b) || a - b);
  } else {
    sequence.sort((a, b) => byFolder(a, b) || byName(a, b) || a - b);
  }
  return sequence;
}

function identity(count) {
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    out[i] = i;
  }
  return out;
}

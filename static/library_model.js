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
  // `answer` is the server's library: the packed form of "/get_library" as an
  // ArrayBuffer, or a JSON value as "/get_result" gives it, {tree, flat}, either
  // of which may be missing or malformed in an index file edited by hand. A
  // packed form that does not hold together gives the empty library.
  constructor(answer) {
    const parts = (answer instanceof ArrayBuffer ? unpack(answer) : null) ?? fromValue(answer);
    this.layOutTree(parts.tree);
    this.layOutFlat(parts.flat);
    this.treeKeys = null;
    this.flatKeys = null;
    this.orders = new Map([[ListOrder.Found, null]]);
    this.treeMatcher = null;
    this.flatMatcher = null;
  }

  // `tree` lists the nodes in preorder, the root first: names, isFile, depth,
  // paths (null for a folder), and parent and end as nesting() finds them.
  layOutTree({ names, isFile, depth, paths, parent, end }) {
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

  layOutFlat({ names, paths, folders }) {
    this.flatNames = names;
    this.flatPaths = paths;
    this.flatFolders = folders;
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
        this.flatKeys[i] = `${fold(this.flatNames[i])}\n${fold(this.folderOf(i))}`;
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
      this.siblingPlaces(this.treeRows(terms, closed).rows);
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

  // The roots the library was scanned from, as its paths begin with them (no
  // separator at the end), longest first so that a root inside another claims
  // its own files. Set once, before the list is searched or ordered.
  useRoots(prefixes) {
    this.rootPrefixes = prefixes;
    this.rootStarts = prefixes.map((prefix) => `${prefix}/`);
  }

  // The folder a file of the flat list is shown, searched and ordered by: its
  // path below the root it was found under, so that "2021" under two roots can
  // be told apart, or, for a file directly in a root or below none that is
  // known, the name of the folder that holds it.
  folderOf(entry) {
    const path = this.flatPaths[entry];
    const root = this.rootOf(path);
    const cut = path.lastIndexOf('/');
    return root === undefined || cut <= root.length ? this.flatFolders[entry] : path.slice(root.length + 1, cut);
  }

  rootOf(path) {
    const starts = this.rootStarts ?? [];
    for (let i = 0; i < starts.length; i++) {
      if (path.startsWith(starts[i])) {
        return this.rootPrefixes[i];
      }
    }
    return undefined;
  }

  // Every entry's folderOf, for sorting by folder.
  listFolders() {
    this.listFolderCache ??= Array.from({ length: this.fileTotal }, (_, entry) => this.folderOf(entry));
    return this.listFolderCache;
  }

  // For each of the tree rows shown, its place among the shown rows of the
  // same folder and how many those are, 1-based, as a screen reader says them.
  siblingPlaces(rows) {
    const position = new Int32Array(rows.length);
    const setSize = new Int32Array(rows.length);
    const seen = new Int32Array(this.size);
    for (let k = 0; k < rows.length; k++) {
      position[k] = ++seen[this.parent[rows[k]]];
    }
    for (let k = 0; k < rows.length; k++) {
      setSize[k] = seen[this.parent[rows[k]]];
    }
    return { position, setSize };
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
      this.orders.set(order, sortedOrder(order, this.flatNames, this.listFolders()));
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

// The tree and the flat list of a JSON value as the Library lays them out,
// whatever the value holds.
function fromValue(result) {
  const tree = result && typeof result === 'object' ? result.tree : null;
  const flat = result && Array.isArray(result.flat) ? result.flat : [];
  return { tree: treeOfValue(tree && typeof tree === 'object' ? tree : { children: [] }), flat: flatOfValue(flat) };
}

function treeOfValue(root) {
  const names = [];
  const files = [];
  const depths = [];
  const paths = [];
  const add = (node, depth) => {
    const isFile = node.type === 'file';
    names.push(typeof node.name === 'string' ? node.name : '');
    files.push(isFile ? 1 : 0);
    depths.push(depth);
    paths.push(isFile && typeof node.path === 'string' ? node.path : null);
  };
  add(root, -1);
  const stack = [{ node: root, depth: -1, next: 0 }];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    const children = Array.isArray(top.node.children) ? top.node.children : [];
    if (top.next < children.length) {
      const child = children[top.next++];
      if (child === null || typeof child !== 'object') {
        continue;
      }
      add(child, top.depth + 1);
      if (child.type !== 'file') {
        stack.push({ node: child, depth: top.depth + 1, next: 0 });
      }
    } else {
      stack.pop();
    }
  }
  const isFile = Uint8Array.from(files);
  const depth = Int32Array.from(depths);
  return { names, isFile, depth, paths, ...nesting(depth, isFile) };
}

function flatOfValue(flat) {
  const count = flat.length;
  const names = new Array(count);
  const paths = new Array(count);
  const folders = new Array(count);
  for (let i = 0; i < count; i++) {
    const entry = flat[i] && typeof flat[i] === 'object' ? flat[i] : {};
    names[i] = typeof entry.n === 'string' ? entry.n : '';
    paths[i] = typeof entry.p === 'string' ? entry.p : '';
    folders[i] = typeof entry.f === 'string' ? entry.f : '';
  }
  return { names, paths, folders };
}

// Each node's parent and the end of its subtree, from the depths of a preorder
// that starts with the root at depth -1; null when the depths do not nest (a
// node deeper than one below the folder before it, or below a file).
function nesting(depth, isFile) {
  const size = depth.length;
  const parent = new Int32Array(size);
  const end = new Int32Array(size);
  // open[d + 1] is the folder at depth d whose subtree is being read.
  const open = new Int32Array(size + 1);
  let top = 0;
  parent[0] = -1;
  for (let i = 1; i < size; i++) {
    const d = depth[i];
    if (!(d >= 0 && d <= top)) {
      return null;
    }
    for (; top > d; top--) {
      end[open[top]] = i;
    }
    parent[i] = open[d];
    end[i] = i + 1;
    if (!isFile[i]) {
      open[++top] = i;
    }
  }
  for (; top >= 0; top--) {
    end[open[top]] = size;
  }
  return { parent, end };
}

const PACKED_MAGIC = 0x4c504d51; // "QMPL"
const PACKED_HEADER_BYTES = 32;
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// `count` little-endian 32-bit integers at `offset`, viewed in place where the
// platform's own order is the same.
function int32s(buffer, offset, count) {
  if (littleEndian) {
    return new Int32Array(buffer, offset, count);
  }
  const view = new DataView(buffer, offset, 4 * count);
  const out = new Int32Array(count);
  for (let k = 0; k < count; k++) {
    out[k] = view.getInt32(4 * k, true);
  }
  return out;
}

function allWithin(values, low, high) {
  for (let k = 0; k < values.length; k++) {
    if (values[k] < low || values[k] >= high) {
      return false;
    }
  }
  return true;
}

// The NUL-ended texts of `length` bytes of UTF-8 at `offset`, and an empty
// piece after the last.
function textsOf(buffer, offset, length) {
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(new Uint8Array(buffer, offset, length)).split('\0');
}

// The texts in their order, taken from the two runs as `runs` says; null when
// the runs hold other counts.
function mergedRuns(runs, ascii, wide) {
  const out = new Array(runs.length);
  let a = 0;
  let w = 0;
  for (let k = 0; k < runs.length; k++) {
    out[k] = runs[k] === 0 ? ascii[a++] : wide[w++];
  }
  const whole = (pieces, used) => pieces.length === used + 1 && pieces[used] === '';
  return whole(ascii, a) && whole(wide, w) ? out : null;
}

// The tree and the flat list of "/get_library"'s packed form (its layout is
// described in library/packed_library.h), or null when it does not hold together.
function unpack(buffer) {
  if (buffer.byteLength < PACKED_HEADER_BYTES) {
    return null;
  }
  const head = new DataView(buffer, 0, PACKED_HEADER_BYTES);
  const field = (k) => head.getUint32(4 * k, true);
  const [nodes, places, entries, textCount, asciiBytes, wideBytes] = [2, 3, 4, 5, 6, 7].map(field);
  const runsAt = PACKED_HEADER_BYTES + 8 * (nodes + places + entries);
  const asciiAt = runsAt + textCount;
  if (field(0) !== PACKED_MAGIC || field(1) !== 1 || nodes < 1 || textCount < nodes ||
      asciiAt + asciiBytes + wideBytes !== buffer.byteLength) {
    return null;
  }
  let at = PACKED_HEADER_BYTES;
  const next = (count) => {
    const values = int32s(buffer, at, count);
    at += 4 * count;
    return values;
  };
  const depth = next(nodes);
  const place = next(nodes);
  const placePrefix = next(places);
  const placeFolder = next(places);
  const flatText = next(entries);
  const flatPlace = next(entries);
  if (depth[0] !== -1 || place[0] !== -1 || !allWithin(place, -1, places) || !allWithin(placePrefix, 0, textCount) ||
      !allWithin(placeFolder, 0, textCount) || !allWithin(flatText, 0, textCount) || !allWithin(flatPlace, 0, places)) {
    return null;
  }
  const texts = mergedRuns(
    new Uint8Array(buffer, runsAt, textCount),
    textsOf(buffer, asciiAt, asciiBytes),
    textsOf(buffer, asciiAt + asciiBytes, wideBytes),
  );
  if (texts === null) {
    return null;
  }
  const prefixes = new Array(places);
  const folders = new Array(places);
  for (let p = 0; p < places; p++) {
    prefixes[p] = texts[placePrefix[p]];
    folders[p] = texts[placeFolder[p]];
  }
  const isFile = new Uint8Array(nodes);
  const paths = new Array(nodes);
  for (let i = 0; i < nodes; i++) {
    isFile[i] = place[i] >= 0 ? 1 : 0;
    paths[i] = place[i] >= 0 ? prefixes[place[i]] + texts[i] : null;
  }
  const nested = nesting(depth, isFile);
  if (nested === null) {
    return null;
  }
  const flatNames = new Array(entries);
  const flatPaths = new Array(entries);
  const flatFolders = new Array(entries);
  for (let k = 0; k < entries; k++) {
    flatNames[k] = texts[flatText[k]];
    flatPaths[k] = prefixes[flatPlace[k]] + flatNames[k];
    flatFolders[k] = folders[flatPlace[k]];
  }
  const names = texts;
  names.length = nodes;
  // The depths are copied out, so that the answer's buffer is not kept for them.
  return { tree: { names, isFile, depth: depth.slice(), paths, ...nested }, flat: { names: flatNames, paths: flatPaths, folders: flatFolders } };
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

// Searching the library: the folded keys that the search compares with, built
// at once or in slices while the page is idle, and the matchers that run
// through them.
//
// A key is a file's path as the view shows it, its folders and then its name, one
// line each. A term finds a file whose key holds it; a term of a path (papers/2021,
// or with backslashes) finds one in whose key its parts lie on lines one after the
// other, each inside its own: papers/2021 finds papers/2021/a.pdf, old papers/2021
// notes.pdf and papers/notes 2021.pdf, but not papers/x/2021.pdf, and papers/ only
// what lies in a folder whose name holds papers.

import { Fold, fold, holdsAll, PATH_SEPARATORS } from './text.js';

const LINE = '\n';

// Whether `parts` lie inside consecutive lines of `key`, one a line, from its line
// that begins at `start`.
function partsFrom(key, start, parts) {
  for (const part of parts) {
    if (start > key.length) {
      return false;
    }
    const end = key.indexOf(LINE, start);
    const stop = end === -1 ? key.length : end;
    const at = key.indexOf(part, start);
    if (at === -1 || at + part.length > stop) {
      return false;
    }
    start = stop + 1;
  }
  return true;
}

// Whether `parts` lie inside consecutive lines of `key`, one a line.
function holdsPath(key, parts) {
  for (let start = 0; ; ) {
    if (partsFrom(key, start, parts)) {
      return true;
    }
    const end = key.indexOf(LINE, start);
    if (end === -1) {
      return false;
    }
    start = end + 1;
  }
}

// Whether a key holds every term: `plain` as they are, each of `paths` (a term's parts)
// as holdsPath says.
function holdsTerms(key, plain, paths) {
  if (!holdsAll(key, plain)) {
    return false;
  }
  for (const parts of paths) {
    if (!holdsPath(key, parts)) {
      return false;
    }
  }
  return true;
}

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
    const plain = terms.filter((term) => !PATH_SEPARATORS.test(term));
    const paths = terms.filter((term) => PATH_SEPARATORS.test(term)).map((term) => term.split(PATH_SEPARATORS));
    // A narrowing search stays one: each part of a term that holds an old one holds
    // the old one's part there.
    const holds = paths.length === 0 ? null : (key) => holdsTerms(key, plain, paths);
    const single = terms.length === 1 && holds === null ? terms[0] : null;
    let found = 0;
    this.turn ^= 1;
    const out = this.buffers[this.turn];
    if (narrows) {
      const last = this.last;
      for (let k = 0; k < last.length; k++) {
        const at = last[k];
        if (single !== null ? keys[at].includes(single) : holds !== null ? holds(keys[at]) : holdsAll(keys[at], terms)) {
          out[found++] = at;
        }
      }
    } else if (holds !== null) {
      for (let at = 0; at < keys.length; at++) {
        if (holds(keys[at])) {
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

// A library's search keys: a file of the tree is found by its own name and the
// names of its folders, an entry of the flat list by its folder as the list shows
// it and its name. Built on first use, or ahead of it in slices while the page is idle.
export class SearchKeys {
  constructor(library) {
    this.library = library;
    this.foldedPaths = new Array(library.size);
    this.foldedPaths[0] = '';
    this.treeKeys = new Array(library.size).fill(null);
    this.treeKeysDone = 1;
    this.flatKeys = new Array(library.fileTotal);
    this.flatKeysDone = 0;
    this.tree = null;
    this.flat = null;
  }

  // Builds keys, `slice` at a time, until `clock()` passes `until`; true once
  // all are built and the matchers `tree` and `flat` are there.
  build(until, clock, slice) {
    const library = this.library;
    while (this.treeKeysDone < library.size) {
      const stop = Math.min(library.size, this.treeKeysDone + slice);
      for (let i = this.treeKeysDone; i < stop; i++) {
        const own = fold(library.names[i], Fold.Name);
        const above = this.foldedPaths[library.parent[i]];
        const path = above === '' ? own : `${above}${LINE}${own}`;
        if (library.isFile[i]) {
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
      this.fileNodes = library.fileNodes();
      this.treeKeys = Array.from(this.fileNodes, (node) => this.treeKeys[node]);
    }
    while (this.flatKeysDone < library.fileTotal) {
      const stop = Math.min(library.fileTotal, this.flatKeysDone + slice);
      for (let i = this.flatKeysDone; i < stop; i++) {
        this.flatKeys[i] = `${fold(library.folderOf(i), Fold.Name).replaceAll('/', LINE)}${LINE}${fold(library.flatNames[i], Fold.Name)}`;
      }
      this.flatKeysDone = stop;
      if (clock() > until) {
        return false;
      }
    }
    if (this.tree === null) {
      this.tree = new Matcher(this.treeKeys, this.fileNodes);
      this.flat = new Matcher(this.flatKeys);
    }
    return true;
  }

  // The next search is not taken to narrow the last one.
  forgetLastTerms() {
    this.tree.lastTerms = null;
    this.flat.lastTerms = null;
  }
}

// Searching the library: the folded keys that the search compares with, built
// at once or in slices while the page is idle, and the matchers that run
// through them.

import { fold } from './text.js';

// Keys are kept this many to a text, each followed by KEY_END: a term is looked
// for with native indexOf calls that run through the keys of a chunk that might
// hold it, each key's bits having ruled out the rest, and a library of a million
// files costs a few hundred texts, not a million small ones.
const CHUNK_BITS = 11;
const KEYS_PER_CHUNK = 1 << CHUNK_BITS;
// No name holds it (the packed library separates its texts with it) and no
// term can, so a term found lies within one key.
const KEY_END = '\0';

// Each key's letters as 64 bits (two 32-bit halves): one bit each for the Latin
// letters, the digits and the Hebrew letters, as folded keys and terms hold them,
// and one shared by every other character. A key can only hold a term whose bits
// it has all; for a term of one letter with a bit of its own, having the bit is
// holding the term.
const SHARED_BIT = 63;

function bitOf(code) {
  if (code >= 0x61 && code <= 0x7a) {
    return code - 0x61;
  }
  if (code >= 0x30 && code <= 0x39) {
    return code - 0x30 + 26;
  }
  if (code >= 0x5d0 && code <= 0x5ea) {
    return code - 0x5d0 + 36;
  }
  return SHARED_BIT;
}

// The bits of every character of `terms`, as [low half, high half].
function bitsOf(terms) {
  const bits = [0, 0];
  for (const term of terms) {
    for (let i = 0; i < term.length; i++) {
      const bit = bitOf(term.charCodeAt(i));
      bits[bit >> 5] |= 1 << (bit & 31);
    }
  }
  return bits;
}

// Keys, KEYS_PER_CHUNK to a chunk: its text, where each of its keys starts (one
// more entry: past the last key's end) and each key's bits.
class ChunkedKeys {
  constructor() {
    this.texts = [];
    this.starts = [];
    this.lows = [];
    this.highs = [];
    this.count = 0;
  }

  // Adds the next keys (fewer than a chunk only for the last).
  addChunk(keys) {
    const text = keys.join(KEY_END) + KEY_END;
    const starts = new Int32Array(keys.length + 1);
    const lows = new Int32Array(keys.length);
    const highs = new Int32Array(keys.length);
    let low = 0;
    let high = 0;
    for (let i = 0, j = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code === 0) {
        lows[j] = low;
        highs[j] = high;
        starts[++j] = i + 1;
        low = 0;
        high = 0;
        continue;
      }
      const bit = bitOf(code);
      if (bit < 32) {
        low |= 1 << bit;
      } else {
        high |= 1 << (bit - 32);
      }
    }
    this.texts.push(text);
    this.starts.push(starts);
    this.lows.push(lows);
    this.highs.push(highs);
    this.count += keys.length;
  }
}

// Finds the rows that hold every term. When the new terms only narrow the last
// ones (each old term lies inside a new one), only the last matches are searched
// again, which keeps typing quick on a huge library. Its buffers never leave it:
// what it answers is a copy that belongs to the caller.
class Matcher {
  // `keys` holds one folded key a row (ChunkedKeys); `ids`, when given, names
  // the row each key stands for (the tree's file nodes), otherwise a key's
  // position is its row.
  constructor(keys, ids = null) {
    this.keys = keys;
    this.ids = ids;
    this.lastTerms = null;
    this.last = null;
    // Two buffers taken in turn: a narrowing search reads the last matches from
    // one while it writes into the other. Reusing them spares the collector a
    // large allocation per keystroke.
    this.buffers = [new Int32Array(keys.count), new Int32Array(keys.count)];
    this.turn = 0;
  }

  // The matching rows, ascending, as an Int32Array of the caller's own.
  matches(terms) {
    const narrows =
      this.lastTerms !== null && this.lastTerms.every((old) => terms.some((term) => term.includes(old)));
    this.turn ^= 1;
    const out = this.buffers[this.turn];
    const found = terms.some((term) => term.includes(KEY_END))
      ? 0
      : narrows ? this.searchAmong(this.last, terms, out) : this.searchAll(terms, out);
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

  // Every key that holds all `terms`, into `out`; how many.
  searchAll(terms, out) {
    const { texts, starts, lows, highs } = this.keys;
    const [low, high] = bitsOf(terms);
    const exact = terms.length === 1 && terms[0].length === 1 && bitOf(terms[0].charCodeAt(0)) !== SHARED_BIT;
    const next = new Array(terms.length);
    let found = 0;
    for (let c = 0; c < texts.length; c++) {
      const text = texts[c];
      const start = starts[c];
      const lowOf = lows[c];
      const highOf = highs[c];
      const base = c << CHUNK_BITS;
      next.fill(-2);
      for (let j = 0; j < lowOf.length; j++) {
        if ((lowOf[j] & low) === low && (highOf[j] & high) === high &&
            (exact || holdsAll(text, terms, next, start[j], start[j + 1]))) {
          out[found++] = base + j;
        }
      }
    }
    return found;
  }

  // The keys of `rows` (ascending) that hold all `terms`, into `out`; how many.
  searchAmong(rows, terms, out) {
    const { texts, starts, lows, highs } = this.keys;
    const [low, high] = bitsOf(terms);
    const next = new Array(terms.length);
    let found = 0;
    let chunk = -1;
    for (let k = 0; k < rows.length; k++) {
      const row = rows[k];
      if (row >> CHUNK_BITS !== chunk) {
        chunk = row >> CHUNK_BITS;
        next.fill(-2);
      }
      const j = row & (KEYS_PER_CHUNK - 1);
      const start = starts[chunk];
      if ((lows[chunk][j] & low) === low && (highs[chunk][j] & high) === high &&
          holdsAll(texts[chunk], terms, next, start[j], start[j + 1])) {
        out[found++] = row;
      }
    }
    return found;
  }
}

// Whether the key at [from, to) of `text` holds every one of `terms`. `next[t]`
// is where terms[t] was last found in `text` (-1 nowhere after, -2 not looked
// for yet): the keys are asked about in ascending order, so each term's search
// only moves forward and a chunk is read at most once a term.
function holdsAll(text, terms, next, from, to) {
  for (let t = 0; t < terms.length; t++) {
    let at = next[t];
    if (at !== -1 && at < from) {
      at = text.indexOf(terms[t], from);
      next[t] = at;
    }
    if (at === -1 || at >= to) {
      return false;
    }
  }
  return true;
}

// A library's search keys: a file of the tree is found by its own name and the
// names of its folders, an entry of the flat list by its name and its folder's
// name. Built on first use, or ahead of it in slices while the page is idle.
export class SearchKeys {
  constructor(library) {
    this.library = library;
    // Each folder's folded path, and each node's folded name while the flat
    // list's keys may take them (null once the keys are built).
    this.foldedPaths = new Array(library.size);
    this.foldedPaths[0] = '';
    this.foldedNames = new Array(library.size);
    // Each place's folded folder, for the flat list's entries of that place.
    this.foldedFolders = new Map();
    this.treeKeys = new ChunkedKeys();
    this.treeNodesDone = 1;
    this.treeChunk = [];
    this.fileNodes = library.fileNodes();
    this.flatKeys = new ChunkedKeys();
    this.flatEntriesDone = 0;
    this.flatChunk = [];
    this.tree = null;
    this.flat = null;
  }

  // Builds keys, looking at `clock()` every `slice` nodes or entries, until it
  // passes `until`; true once all are built and the matchers `tree` and `flat`
  // are there.
  build(until, clock, slice) {
    const library = this.library;
    let since = 0;
    while (this.treeNodesDone < library.size) {
      const i = this.treeNodesDone++;
      const own = fold(library.names[i]);
      this.foldedNames[i] = own;
      const above = this.foldedPaths[library.parent[i]];
      const path = above === '' ? own : `${above}\n${own}`;
      if (library.isFile[i]) {
        this.treeChunk.push(path);
        if (this.treeChunk.length === KEYS_PER_CHUNK) {
          this.treeKeys.addChunk(this.treeChunk);
          this.treeChunk = [];
        }
      } else {
        this.foldedPaths[i] = path;
      }
      if (++since >= slice) {
        since = 0;
        if (clock() > until) {
          return false;
        }
      }
    }
    if (this.treeChunk !== null) {
      if (this.treeChunk.length > 0) {
        this.treeKeys.addChunk(this.treeChunk);
      }
      this.treeChunk = null;
      this.foldedPaths = null;
    }
    while (this.flatEntriesDone < library.fileTotal) {
      const k = this.flatEntriesDone++;
      this.flatChunk.push(`${this.foldedFlatName(k)}\n${this.foldedFolder(k)}`);
      if (this.flatChunk.length === KEYS_PER_CHUNK || this.flatEntriesDone === library.fileTotal) {
        this.flatKeys.addChunk(this.flatChunk);
        this.flatChunk = [];
      }
      if (++since >= slice && this.flatEntriesDone < library.fileTotal) {
        since = 0;
        if (clock() > until) {
          return false;
        }
      }
    }
    if (this.tree === null) {
      this.foldedNames = null;
      this.foldedFolders = null;
      this.tree = new Matcher(this.treeKeys, this.fileNodes);
      this.flat = new Matcher(this.flatKeys);
    }
    return true;
  }

  // An entry's folded name, taken from the tree's node of the same text where
  // the entry has one.
  foldedFlatName(entry) {
    const node = this.library.flatNameNodes?.[entry] ?? -1;
    return node >= 0 ? this.foldedNames[node] : fold(this.library.flatNames[entry]);
  }

  // An entry's folded folder (see Library.folderOf), folded once a place where
  // the entries' places are known.
  foldedFolder(entry) {
    const library = this.library;
    const place = library.flatPlaces?.[entry] ?? -1;
    if (place < 0) {
      return fold(library.folderOf(entry));
    }
    let folded = this.foldedFolders.get(place);
    if (folded === undefined) {
      folded = fold(library.folderOf(entry));
      this.foldedFolders.set(place, folded);
    }
    return folded;
  }

  // The next search is not taken to narrow the last one.
  forgetLastTerms() {
    this.tree.lastTerms = null;
    this.flat.lastTerms = null;
  }
}

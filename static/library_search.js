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

import { Fold, fold, PATH_SEPARATORS } from './text.js';

const LINE = '\n';

// Keys are kept this many to a text, each followed by KEY_END: a term is looked
// for with native indexOf calls that run through the keys of a chunk that might
// hold it, each key's bits having ruled out the rest, and a library of a million
// files costs a few hundred texts, not a million small ones.
const CHUNK_BITS = 11;
const KEYS_PER_CHUNK = 1 << CHUNK_BITS;
// A term holding it finds nothing, so a term found lies within one key (and
// no file name holds it: the packed library separates its texts with it).
const KEY_END = '\0';

// Each key's letters as 64 bits (two 32-bit halves): one bit each for the Latin
// letters, the digits and the Hebrew letters, as folded keys and terms hold them,
// and one shared by every other character. A key can only hold a term whose bits
// it has all; for a term of one letter with a bit of its own, having the bit is
// holding the term.
const SHARED_BIT = 63;
// A narrowing search reads only the last matches while they are fewer than
// the keys divided by this.
const NARROW_BELOW = 4;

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

// The bits of `text`'s characters into `into` at `at`, two halves.
function textBits(text, into, at) {
  let low = 0;
  let high = 0;
  for (let i = 0; i < text.length; i++) {
    const bit = bitOf(text.charCodeAt(i));
    if (bit < 32) {
      low |= 1 << bit;
    } else {
      high |= 1 << (bit - 32);
    }
  }
  into[2 * at] = low;
  into[2 * at + 1] = high;
}

// Whether having the bits of `terms` is holding them: one term of one letter
// with a bit of its own.
function isExact(terms) {
  return terms.length === 1 && terms[0].length === 1 && bitOf(terms[0].charCodeAt(0)) !== SHARED_BIT;
}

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

// A query's terms as the keys are searched for them: `plain`, every term and every
// part of a path term, which a key must hold anywhere; and `paths`, each path
// term's parts, which must lie on consecutive lines besides (see holdsPath).
function searchedTerms(terms) {
  const paths = terms.filter((term) => PATH_SEPARATORS.test(term)).map((term) => term.split(PATH_SEPARATORS));
  if (paths.length === 0) {
    return { plain: terms, paths };
  }
  const plain = terms.filter((term) => !PATH_SEPARATORS.test(term));
  for (const parts of paths) {
    plain.push(...parts.filter((part) => part !== ''));
  }
  return { plain, paths };
}

// Whether the key at [from, to) of `text` has every one of `paths` on its lines.
function holdsPaths(text, from, to, paths) {
  if (paths.length === 0) {
    return true;
  }
  const key = text.slice(from, to);
  return paths.every((parts) => holdsPath(key, parts));
}

// Keys, KEYS_PER_CHUNK to a chunk: its text, where each of its keys starts (one
// more entry: past the last key's end) and each key's bits, gathered a key at a
// time.
class ChunkedKeys {
  constructor() {
    this.texts = [];
    this.starts = [];
    this.lows = [];
    this.highs = [];
    this.count = 0;
    this.pending = [];
    this.pendingBits = new Int32Array(2 * KEYS_PER_CHUNK);
  }

  // Adds a key whose characters' bits are `low` and `high` (the separators'
  // aside: no term holds one); a chunk is made once it has them all.
  add(key, low, high) {
    const j = this.pending.length;
    this.pending.push(key);
    this.pendingBits[2 * j] = low;
    this.pendingBits[2 * j + 1] = high;
    if (j + 1 === KEYS_PER_CHUNK) {
      this.close();
    }
  }

  // Makes a chunk of the keys added since the last one, if any.
  close() {
    const keys = this.pending;
    if (keys.length === 0) {
      return;
    }
    const starts = new Int32Array(keys.length + 1);
    const lows = new Int32Array(keys.length);
    const highs = new Int32Array(keys.length);
    for (let j = 0, at = 0; j < keys.length; j++) {
      starts[j] = at;
      at += keys[j].length + 1;
      starts[j + 1] = at;
      lows[j] = this.pendingBits[2 * j];
      highs[j] = this.pendingBits[2 * j + 1];
    }
    this.texts.push(keys.join(KEY_END) + KEY_END);
    this.starts.push(starts);
    this.lows.push(lows);
    this.highs.push(highs);
    this.count += keys.length;
    this.pending = [];
  }
}

// Finds the rows that hold every term. When the new terms only narrow the last
// ones (each old term lies inside a new one) and the last matches are few, only
// they are searched again, which keeps typing quick on a huge library. Its buffers never leave it:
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
    // Narrowing many matches costs more than reading every key's bits.
    const among = narrows && this.last.length < this.keys.count / NARROW_BELOW;
    // A narrowing search stays one with path terms too: each part of a term that
    // holds an old one holds the old one's part there.
    const searched = searchedTerms(terms);
    const found = terms.some((term) => term.includes(KEY_END))
      ? 0
      : among ? this.searchAmong(this.last, searched, out) : this.searchAll(searched, out);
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

  // Every key that holds all `terms` (searchedTerms), into `out`; how many.
  searchAll({ plain: terms, paths }, out) {
    const { texts, starts, lows, highs } = this.keys;
    const [low, high] = bitsOf(terms);
    const exact = isExact(terms);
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
        if ((lowOf[j] & low) !== low || (highOf[j] & high) !== high) {
          continue;
        }
        const holds = exact ? HOLDS : holdsAll(text, terms, next, start[j], start[j + 1]);
        if (holds === HOLDS && holdsPaths(text, start[j], start[j + 1] - 1, paths)) {
          out[found++] = base + j;
        } else if (holds === NONE_AFTER) {
          break;
        }
      }
    }
    return found;
  }

  // The keys of `rows` (ascending) that hold all `terms` (searchedTerms), into
  // `out`; how many.
  searchAmong(rows, { plain: terms, paths }, out) {
    const { texts, starts, lows, highs } = this.keys;
    const [low, high] = bitsOf(terms);
    const exact = isExact(terms);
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
          (exact || holdsAll(texts[chunk], terms, next, start[j], start[j + 1]) === HOLDS) &&
          holdsPaths(texts[chunk], start[j], start[j + 1] - 1, paths)) {
        out[found++] = row;
      }
    }
    return found;
  }
}

// What holdsAll() finds of a key: it holds every term, it does not, or no key
// from it on to the chunk's end can.
const HOLDS = 1;
const MISSES = 0;
const NONE_AFTER = -1;

// Whether the key at [from, to) of `text` holds every one of `terms` (see
// HOLDS). `next[t]` is where terms[t] was last found in `text` (-1 nowhere
// after, -2 not looked for yet): the keys are asked about in ascending order, so
// each term's search only moves forward and a chunk is read at most once a term.
function holdsAll(text, terms, next, from, to) {
  for (let t = 0; t < terms.length; t++) {
    let at = next[t];
    if (at !== -1 && at < from) {
      at = text.indexOf(terms[t], from);
      next[t] = at;
    }
    if (at === -1) {
      return NONE_AFTER;
    }
    if (at >= to) {
      return MISSES;
    }
  }
  return HOLDS;
}

// A library's search keys: a file of the tree is found by its own name and the
// names of its folders, an entry of the flat list by its folder as the list shows
// it and its name. Built on first use, or ahead of it in slices while the page is idle.
export class SearchKeys {
  constructor(library) {
    this.library = library;
    // Each folder's folded path, and each node's folded name while the flat
    // list's keys may take them (null once the keys are built), with their
    // bits, two to a node.
    this.foldedPaths = new Array(library.size);
    this.foldedPaths[0] = '';
    this.pathBits = new Int32Array(2 * library.size);
    this.foldedNames = new Array(library.size);
    this.nameBits = new Int32Array(2 * library.size);
    // Each place's folded folder and its bits, for the flat list's entries of
    // that place.
    this.foldedFolders = new Map();
    this.scratchBits = new Int32Array(2);
    this.treeKeys = new ChunkedKeys();
    this.treeNodesDone = 1;
    this.fileNodes = library.fileNodes();
    this.flatKeys = new ChunkedKeys();
    this.flatEntriesDone = 0;
    this.tree = null;
    this.flat = null;
  }

  // Builds keys, looking at `clock()` every `slice` nodes or entries, until it
  // passes `until`; true once all are built and the matchers `tree` and `flat`
  // are there.
  build(until, clock, slice) {
    return this.buildTree(until, clock, slice) && this.buildFlat(until, clock, slice);
  }

  // As build(), for the tree's keys alone: true once the matcher `tree` is
  // there. The tree's keys come first, so that a search of the tree need not
  // wait for the flat list's.
  buildTree(until, clock, slice) {
    const library = this.library;
    const { nameBits, pathBits } = this;
    let since = 0;
    while (this.treeNodesDone < library.size) {
      const i = this.treeNodesDone++;
      const own = fold(library.names[i], Fold.Name);
      this.foldedNames[i] = own;
      textBits(own, nameBits, i);
      const parent = library.parent[i];
      const above = this.foldedPaths[parent];
      const path = above === '' ? own : `${above}${LINE}${own}`;
      const low = pathBits[2 * parent] | nameBits[2 * i];
      const high = pathBits[2 * parent + 1] | nameBits[2 * i + 1];
      if (library.isFile[i]) {
        this.treeKeys.add(path, low, high);
      } else {
        this.foldedPaths[i] = path;
        pathBits[2 * i] = low;
        pathBits[2 * i + 1] = high;
      }
      if (++since >= slice) {
        since = 0;
        if (clock() > until) {
          return false;
        }
      }
    }
    if (this.tree === null) {
      this.treeKeys.close();
      this.foldedPaths = null;
      this.pathBits = null;
      this.tree = new Matcher(this.treeKeys, this.fileNodes);
    }
    return true;
  }

  // As build(), for the flat list's keys, once the tree's are built.
  buildFlat(until, clock, slice) {
    const library = this.library;
    const { nameBits } = this;
    let since = 0;
    while (this.flatEntriesDone < library.fileTotal) {
      const k = this.flatEntriesDone++;
      const folder = this.foldedFolder(k);
      const node = library.flatNameNodes?.[k] ?? -1;
      let name;
      let low;
      let high;
      if (node >= 0) {
        name = this.foldedNames[node];
        low = nameBits[2 * node];
        high = nameBits[2 * node + 1];
      } else {
        name = fold(library.flatNames[k], Fold.Name);
        textBits(name, this.scratchBits, 0);
        [low, high] = this.scratchBits;
      }
      this.flatKeys.add(`${folder.text}${LINE}${name}`, low | folder.low, high | folder.high);
      if (++since >= slice && this.flatEntriesDone < library.fileTotal) {
        since = 0;
        if (clock() > until) {
          return false;
        }
      }
    }
    if (this.flat === null) {
      this.flatKeys.close();
      this.foldedNames = null;
      this.nameBits = null;
      this.foldedFolders = null;
      this.flat = new Matcher(this.flatKeys);
    }
    return true;
  }

  // An entry's folded folder (see Library.folderOf) with its bits, folded once a
  // place where the entries' places are known.
  foldedFolder(entry) {
    const library = this.library;
    const place = library.flatPlaces?.[entry] ?? -1;
    let folded = place < 0 ? undefined : this.foldedFolders.get(place);
    if (folded === undefined) {
      const text = fold(library.folderOf(entry), Fold.Name).replaceAll('/', LINE);
      textBits(text, this.scratchBits, 0);
      folded = { text, low: this.scratchBits[0], high: this.scratchBits[1] };
      if (place >= 0) {
        this.foldedFolders.set(place, folded);
      }
    }
    return folded;
  }

  // The next search is not taken to narrow the last one.
  forgetLastTerms() {
    for (const matcher of [this.tree, this.flat]) {
      if (matcher !== null) {
        matcher.lastTerms = null;
      }
    }
  }
}

// The flat list's orders: as the scan found the files, by name, by folder, by
// when they were last read, and by the files' details: their date, their size and
// their number of pages, and the flat list as the sorting worker holds it.
// Nothing here touches the document: the sorting worker imports it.

// Read (the files read last first) is the page's own, from the reading history.
export const ListOrder = Object.freeze({
  Found: 'found', Name: 'name', Folder: 'folder', Read: 'read', Date: 'date', Size: 'size', Pages: 'pages',
});

// The orders that follow a file's details rather than its name or path.
export const DETAIL_ORDERS = Object.freeze([ListOrder.Date, ListOrder.Size, ListOrder.Pages]);

// Texts in UTF-16 from the surrogates up, whose order as code units is not
// their order as code points.
const ABOVE_SURROGATES = /[\ud800-\uffff]/;
const ABOVE_SURROGATES_ALL = /[\ud800-\uffff]/g;

// The key a name sorts by, in the collation the program orders the tree's names
// by (base/lower_case.h): the name in full lower case, compared code point by
// code point. Compared with < as JavaScript compares texts, code unit by code
// unit: the units from U+E000 up move down below the surrogates, which move above
// them, so that supplementary characters come after every other, as their code
// points do. The list's order by folder sorts by these keys, so that the list and
// the tree agree.
export function collationKey(text) {
  const lower = text.toLowerCase();
  if (!ABOVE_SURROGATES.test(lower)) {
    return lower;
  }
  return lower.replace(ABOVE_SURROGATES_ALL, (unit) => {
    const code = unit.charCodeAt(0);
    return String.fromCharCode(code >= 0xe000 ? code - 0x800 : code + 0x2000);
  });
}

// A folder's key: its path compared one folder at a time, as the tree nests
// them: the separator sorts before any character, so that "a/b" comes between
// "a" and "a b".
function folderCollationKey(folder) {
  return collationKey(folder).replaceAll('/', '\0');
}

function compareKeys(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// How the list orders by name: as a reader of a Hebrew page looks a name up,
// Hebrew first, numbers by their value, neither case nor accents counted.
const readersCollator = new Intl.Collator(['he', 'en'], { numeric: true, sensitivity: 'base' });

// The flat list's entries sorted by name or by folder (the other as the
// tie-break, then the order found), as an Int32Array of entry indices. By folder,
// folders and each folder's files come in the tree's collation, so that the list
// shows the files in the tree's order; by name, in the readers' collation, then
// by folder in the tree's.
export function sortedOrder(order, names, folders) {
  const nameKeys = order === ListOrder.Name ? null : Array.from(names, collationKey);
  const folderKeyOf = new Map();
  const folderKeys = Array.from(folders, (folder) => {
    let key = folderKeyOf.get(folder);
    if (key === undefined) {
      key = folderCollationKey(folder);
      folderKeyOf.set(folder, key);
    }
    return key;
  });
  const byName = nameKeys === null
    ? (a, b) => readersCollator.compare(names[a], names[b])
    : (a, b) => compareKeys(nameKeys[a], nameKeys[b]);
  const byFolder = (a, b) => compareKeys(folderKeys[a], folderKeys[b]);
  const sequence = identity(names.length);
  if (order === ListOrder.Name) {
    sequence.sort((a, b) => byName(a, b) || byFolder(a, b) || a - b);
  } else {
    sequence.sort((a, b) => byFolder(a, b) || byName(a, b) || a - b);
  }
  return sequence;
}

// The indices from 0 to count - 1: the entries in the order found.
export function identity(count) {
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    out[i] = i;
  }
  return out;
}

// What the path of the root that holds `path` begins with, or undefined; `starts`
// are the roots' starts, longest first.
export function rootStartOf(path, starts) {
  for (let i = 0; i < starts.length; i++) {
    if (path.startsWith(starts[i])) {
      return starts[i];
    }
  }
  return undefined;
}

// The folder a file of the flat list is shown, searched and ordered by: its path
// below the root it was found under, so that "2021" under two roots can be told
// apart, or, for a file directly in a root or below none that is known, `folder`,
// the name of the folder that holds it.
export function folderBelowRoot(path, folder, starts) {
  const start = rootStartOf(path, starts);
  const cut = path.lastIndexOf('/');
  return start === undefined || cut < start.length ? folder : path.slice(start.length, cut);
}

// The entries of the flat list's `paths` that lie at each of the `wanted` paths
// (a Set), as a Map from path to entries; a path not in the list is left out.
export function entriesAt(paths, wanted) {
  const found = new Map();
  for (let entry = 0; entry < paths.length; entry++) {
    if (wanted.has(paths[entry])) {
      const entries = found.get(paths[entry]);
      entries === undefined ? found.set(paths[entry], [entry]) : entries.push(entry);
    }
  }
  return found;
}

// The entries of the files read, the one read last first (equal times in the
// order found). `read` maps a path to its history entry, `entriesOf(path)` gives
// the path's entries.
export function readEntries(read, entriesOf) {
  const seen = [];
  for (const [path, { updated }] of read) {
    for (const entry of entriesOf(path)) {
      seen.push({ entry, updated });
    }
  }
  seen.sort((a, b) => b.updated - a.updated || a.entry - b.entry);
  return Int32Array.from(seen, ({ entry }) => entry);
}

// The rows (entry indices, in the order found) with the entries `first` leading
// in its order, the rest as they were. Two passes over typed arrays, whatever the
// size of the list.
export function readFirst(rows, first) {
  const size = first.reduce((most, entry) => Math.max(most, entry + 1), 0);
  // 1 for an entry read, 2 once it is found among the rows.
  const mark = new Uint8Array(size);
  for (const entry of first) {
    mark[entry] = 1;
  }
  for (let k = 0; k < rows.length; k++) {
    if (rows[k] < size && mark[rows[k]] !== 0) {
      mark[rows[k]] = 2;
    }
  }
  const out = new Int32Array(rows.length);
  let at = 0;
  for (const entry of first) {
    if (mark[entry] === 2) {
      out[at++] = entry;
    }
  }
  for (let k = 0; k < rows.length; k++) {
    if (rows[k] >= size || mark[rows[k]] === 0) {
      out[at++] = rows[k];
    }
  }
  return out;
}

// What a detail order sorts by, one number an entry, the larger first: the date
// (newest first), the size (largest first) or the pages (most first). A value
// the details do not know (a file that could not be looked at, pages not learned
// or not told) is -Infinity, so that such files come last.
export function detailKeys(order, { size, modified, pages }) {
  const keys = new Float64Array(size.length);
  if (order === ListOrder.Pages) {
    for (let i = 0; i < keys.length; i++) {
      keys[i] = pages[i] > 0 ? pages[i] : -Infinity;
    }
    return keys;
  }
  const known = order === ListOrder.Size ? size : modified;
  for (let i = 0; i < keys.length; i++) {
    keys[i] = size[i] < 0 ? -Infinity : known[i];
  }
  return keys;
}

// The entries by `keys`, the larger first; equal keys keep the name order
// `byName` (which breaks its own ties by folder, then by the order found).
export function byDetail(keys, byName) {
  const rank = new Int32Array(byName.length);
  for (let k = 0; k < byName.length; k++) {
    rank[byName[k]] = k;
  }
  const sequence = Int32Array.from(byName);
  // Comparisons rather than a difference: two -Infinity keys differ by NaN.
  return sequence.sort((a, b) => (keys[a] < keys[b] ? 1 : keys[a] > keys[b] ? -1 : rank[a] - rank[b]));
}

// The flat list as the sorting worker holds it, given once a library: its names,
// its paths and the folder texts it is ordered by, and the name order once sorted,
// which breaks the ties of every detail order.
export class HeldList {
  // `flat` is the flat list as libraryParts() gives it, `starts` the roots' starts.
  constructor({ names, paths, folders }, starts) {
    this.names = names;
    this.paths = paths;
    this.folders = folders.map((folder, entry) => folderBelowRoot(paths[entry], folder, starts));
    this.byName = null;
  }

  nameOrder() {
    this.byName ??= sortedOrder(ListOrder.Name, this.names, this.folders);
    return this.byName;
  }

  // `order` sorted, by `keys` (see detailKeys) for a detail order; a new array.
  sorted(order, keys) {
    if (keys !== undefined) {
      return byDetail(keys, this.nameOrder());
    }
    return order === ListOrder.Name ? this.nameOrder().slice() : sortedOrder(order, this.names, this.folders);
  }
}

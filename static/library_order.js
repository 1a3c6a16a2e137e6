// The flat list's orders: as the scan found the files, by name, by folder, by
// when they were last read, and by the files' details: their date, their size and
// their number of pages.
// The sorting worker imports this alone.

// Read (the files read last first) is the page's own, from the reading history.
export const ListOrder = Object.freeze({
  Found: 'found', Name: 'name', Folder: 'folder', Read: 'read', Date: 'date', Size: 'size', Pages: 'pages',
});

// The orders that follow a file's details rather than its name or path.
export const DETAIL_ORDERS = Object.freeze([ListOrder.Date, ListOrder.Size, ListOrder.Pages]);

const collator = new Intl.Collator(['he', 'en'], { numeric: true, sensitivity: 'base' });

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

// The indices from 0 to count - 1: the entries in the order found.
export function identity(count) {
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    out[i] = i;
  }
  return out;
}

// The rows (entry indices) with the files read first, the one read last leading,
// the rest as they were. `read` maps a path to its history entry.
export function readFirst(rows, paths, read) {
  const seen = [];
  const rest = [];
  for (const entry of rows) {
    (read.has(paths[entry]) ? seen : rest).push(entry);
  }
  seen.sort((a, b) => read.get(paths[b]).updated - read.get(paths[a]).updated);
  return Int32Array.from([...seen, ...rest]);
}

// What a detail order sorts by, one number an entry, the larger first: the date
// (newest first), the size (largest first) or the pages (most first). A value
// the details do not know (a file that could not be looked at, pages not learned
// or not told) is -Infinity, so that such files come last.
export function detailKeys(order, { size, modified, pages }) {
  const keys = new Float64Array(size.length);
  for (let i = 0; i < keys.length; i++) {
    if (order === ListOrder.Pages) {
      keys[i] = pages[i] > 0 ? pages[i] : -Infinity;
    } else if (size[i] < 0) {
      keys[i] = -Infinity;
    } else {
      keys[i] = order === ListOrder.Size ? size[i] : modified[i];
    }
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

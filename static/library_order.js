// The flat list's orders: as the scan found the files, by name, by folder and
// by when they were last read.
// The sorting worker imports this alone.

// Read (the files read last first) is the page's own, from the reading history.
export const ListOrder = Object.freeze({ Found: 'found', Name: 'name', Folder: 'folder', Read: 'read' });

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

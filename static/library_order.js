// The flat list's orders: as the scan found the files, by name and by folder.
// The sorting worker imports this alone.

export const ListOrder = Object.freeze({ Found: 'found', Name: 'name', Folder: 'folder' });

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

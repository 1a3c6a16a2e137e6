// Sorts the flat list off the page's thread: sorting a huge
// library takes over a second, which would freeze the page. The worker holds the
// page's library, given once (see Library.listsForWorker), so that each order
// asked for costs the page a short message.

import { libraryParts } from './library_answer.js';
import { entriesAt, HeldList } from './library_order.js';

let held = null;

// A message may bring the library to hold (`lists`), then asks for an order
// (with its keys for a detail order) or for the entries at some paths (`find`).
// The first detail order sends the name order back too, for the page to keep.
addEventListener('message', (event) => {
  const { id, lists, order, keys, find } = event.data;
  if (lists !== undefined) {
    held = new HeldList(lists.buffer === undefined ? lists.flat : libraryParts(lists.buffer).flat, lists.starts);
  }
  if (find !== undefined) {
    postMessage({ id, found: entriesAt(held.paths, new Set(find)) });
    return;
  }
  const freshNames = keys !== undefined && held.byName === null;
  const sequence = held.sorted(order, keys);
  const byName = freshNames ? held.byName.slice() : undefined;
  postMessage({ id, sequence, byName }, byName === undefined ? [sequence.buffer] : [sequence.buffer, byName.buffer]);
});

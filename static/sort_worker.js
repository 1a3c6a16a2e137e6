// Sorts the flat list off the page's thread: a collator's sort of a huge
// library takes over a second, which would freeze the page.

import { byDetail, ListOrder, sortedOrder } from './library_order.js';

// A detail order comes with its keys and, when the page has it, the name order
// that breaks its ties; without one the name order is sorted here and sent back
// too, for the page to keep.
addEventListener('message', (event) => {
  const { id, order, names, folders, keys, byName } = event.data;
  if (keys === undefined) {
    const sequence = sortedOrder(order, names, folders);
    postMessage({ id, order, sequence }, [sequence.buffer]);
    return;
  }
  const nameOrder = byName ?? sortedOrder(ListOrder.Name, names, folders);
  const sequence = byDetail(keys, nameOrder);
  postMessage({ id, order, sequence, byName: nameOrder }, [sequence.buffer, nameOrder.buffer]);
});

// Sorts the flat list off the page's thread: a collator's sort of a huge
// library takes over a second, which would freeze the page.

import { sortedOrder } from './library_order.js';

addEventListener('message', (event) => {
  const { id, order, names, folders } = event.data;
  const sequence = sortedOrder(order, names, folders);
  postMessage({ id, order, sequence }, [sequence.buffer]);
});

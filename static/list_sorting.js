// The flat list's orders as they are sorted: at once for a short list, by the
// sorting worker for a huge one, while the list stays as it was and shows that it
// is being sorted; and the entries of given paths (the files read, which the read
// order leads with; the favourites, whose texts are read early), found the same way.

import { $ } from './dom.js';
import { ListOrder } from './library_model.js';
import { byDetail, DETAIL_ORDERS, detailKeys, entriesAt, readEntries } from './library_order.js';

// Lists up to this size are sorted at once; a larger one by the sorting worker.
const SORT_HERE = 20000;

let worker = null;
let lastRequest = 0;
// What each request waits for, by its id.
const waiting = new Map();
// The library the worker holds.
let held = null;
// The orders each library is being sorted by, so that one is not asked twice.
const sorting = new WeakMap();
// For each library, the entries at each path found so far ([] for a path not in
// it), and the paths the worker is looking for.
const pathEntries = new WeakMap();

export function isDetailOrder(wanted) {
  return DETAIL_ORDERS.includes(wanted);
}

// Whether `wanted` is there for `library` without sorting by the worker.
export function orderThere(library, wanted) {
  return wanted === ListOrder.Read || library.hasOrder(wanted) || (!isDetailOrder(wanted) && library.fileTotal <= SORT_HERE);
}

function showBusy() {
  if (waiting.size > 0) {
    $('sort').setAttribute('aria-busy', 'true');
    document.body.classList.add('sorting');
  } else {
    $('sort').removeAttribute('aria-busy');
    document.body.classList.remove('sorting');
  }
}

// Sends `message` to the worker, with the library to hold first when it holds
// another; `answered(reply)` follows.
function ask(library, message, answered, transfer = []) {
  if (worker === null) {
    worker = new Worker('/static/sort_worker.js', { type: 'module' });
    worker.onmessage = (event) => {
      const done = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      showBusy();
      done(event.data);
    };
  }
  const id = ++lastRequest;
  if (held !== library) {
    const given = library.listsForWorker();
    message.lists = given.lists;
    transfer.push(...given.transfer);
    held = library;
  }
  waiting.set(id, answered);
  showBusy();
  worker.postMessage({ id, ...message }, transfer);
}

// Sorts `wanted` for `library` from its `details` (null for an order by name or
// folder): here when the list is short (true), else by the worker (false;
// `sorted()` follows once the library has the order). Unless `again`, an order
// the worker is sorting is not asked for twice.
export function sortOrder(library, wanted, details, sorted, { again = false } = {}) {
  if (library.fileTotal <= SORT_HERE) {
    if (details !== null) {
      library.takeOrder(wanted, byDetail(detailKeys(wanted, details), library.orderOf(ListOrder.Name)));
    }
    return true;
  }
  const pending = sorting.get(library) ?? new Set();
  sorting.set(library, pending);
  if (!again && pending.has(wanted)) {
    return false;
  }
  pending.add(wanted);
  const keys = details === null ? undefined : detailKeys(wanted, details);
  ask(library, { order: wanted, keys }, ({ sequence, byName }) => {
    pending.delete(wanted);
    library.takeOrder(wanted, sequence);
    if (byName !== undefined && !library.hasOrder(ListOrder.Name)) {
      library.takeOrder(ListOrder.Name, byName);
    }
    sorted();
  }, keys === undefined ? [] : [keys.buffer]);
  return false;
}

// The entries of the files at `paths` in `library`, as a function of a path ([]
// for one it does not hold). Paths not seen before are looked for: here in a short
// list, else by the worker, and `found()` follows once it has them, the paths it
// looks for having none meanwhile.
export function entriesOfPaths(library, paths, found) {
  const known = pathEntries.get(library) ?? { entries: new Map(), asked: new Set() };
  pathEntries.set(library, known);
  const fresh = [];
  for (const path of paths) {
    if (!known.entries.has(path) && !known.asked.has(path)) {
      fresh.push(path);
    }
  }
  const take = (looked, entries) => {
    for (const path of looked) {
      known.entries.set(path, entries.get(path) ?? []);
    }
  };
  if (fresh.length > 0 && library.fileTotal <= SORT_HERE) {
    take(fresh, entriesAt(library.flatPaths, new Set(fresh)));
  } else if (fresh.length > 0) {
    fresh.forEach((path) => known.asked.add(path));
    ask(library, { find: fresh }, (reply) => {
      fresh.forEach((path) => known.asked.delete(path));
      take(fresh, reply.found);
      found();
    });
  }
  return (path) => known.entries.get(path) ?? [];
}

// The entries of the files in `read` (path -> history entry) that `library`
// holds, the one read last first, found as entriesOfPaths() finds them.
export function readEntriesOf(library, read, found) {
  return readEntries(read, entriesOfPaths(library, read.keys(), found));
}

// What the page remembers between visits and between runs of the program: the
// view, the list's order, the open folders, the sidebar's width, the scroll
// position. It is the browser's own state of this page, kept in its local
// storage under one key; the program's settings file holds only what its routes
// define. Reads never fail: a missing, damaged or foreign value gives the
// fallback, and a storage that refuses writes (private mode, full) is ignored.

const STORAGE_KEY = 'quillmere.page.v1';
const WRITE_DELAY_MS = 300;

let values = null;
let pending = null;

function load() {
  if (values === null) {
    values = {};
    try {
      const stored = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
      if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) {
        values = stored;
      }
    } catch {
      // An unreadable entry is as good as none; the next write replaces it.
    }
  }
  return values;
}

// The value remembered under `name` when `accept(value)` holds for it, else `fallback`.
export function recall(name, fallback, accept = () => true) {
  const value = load()[name];
  return value !== undefined && accept(value) ? value : fallback;
}

// Remembers `value` under `name`; writes are gathered and made a moment later
// (and at once when the page goes away), so a scroll or a drag costs no write
// per event.
export function remember(name, value) {
  load()[name] = value;
  if (pending === null) {
    pending = setTimeout(flush, WRITE_DELAY_MS);
  }
}

export function flush() {
  if (pending !== null) {
    clearTimeout(pending);
    pending = null;
  }
  if (values === null) {
    return;
  }
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(values));
  } catch {
    // Nothing to do: the page works the same, it only forgets.
  }
}

addEventListener('pagehide', flush);

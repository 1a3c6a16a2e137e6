// What the page remembers between visits and between runs of the program: the
// view, the list's order, the open folders, the sidebar's width, the scroll
// position. It is the browser's own state of this page, kept in its local
// storage under one key; the program's settings file holds only what its routes
// define. Reads never fail: a missing, damaged or foreign value gives the
// fallback, and a storage that refuses writes (private mode, full) is ignored.
// Several pages share the entry (two library tabs, a reader's tab, the tab a
// restarted program opens beside the one still there): each writes only the
// names it changed itself, over what the entry holds then, so that a page
// leaving with what it read at its start never undoes what another saved since.

const STORAGE_KEY = 'quillmere.page.v1';
const WRITE_DELAY_MS = 300;

let values = null;
// The names this page changed since its last write.
const changed = new Set();
let pending = null;

function stored() {
  try {
    const found = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
    if (found !== null && typeof found === 'object' && !Array.isArray(found)) {
      return found;
    }
  } catch {
    // An unreadable entry is as good as none; the next write replaces it.
  }
  return {};
}

function load() {
  values ??= stored();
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
  changed.add(name);
  if (pending === null) {
    pending = setTimeout(flush, WRITE_DELAY_MS);
  }
}

export function flush() {
  if (pending !== null) {
    clearTimeout(pending);
    pending = null;
  }
  if (changed.size === 0) {
    return;
  }
  const merged = stored();
  for (const name of changed) {
    merged[name] = values[name];
  }
  changed.clear();
  values = merged;
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(merged));
  } catch {
    // Nothing to do: the page works the same, it only forgets.
  }
}

addEventListener('pagehide', flush);

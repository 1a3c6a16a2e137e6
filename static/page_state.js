// What the page remembers between visits and between runs of the program: the
// view, the list's order, the open folders, the sidebar's width, the scroll
// position. It is the browser's own state of this page, kept in its local
// storage under one key (and a few under keys of their own, see OWN_KEYS); the
// program's settings file holds only what its routes define. Reads never fail:
// a missing, damaged or foreign value gives the fallback, and a storage that
// refuses writes (private mode, full) is ignored.
// Several pages share the entries (two library tabs, a reader's tab, the tab a
// restarted program opens beside the one still there): each writes only the
// names it changed itself, over what the entry holds then, so that a page
// leaving with what it read at its start never undoes what another saved since.

const STORAGE_KEY = 'quillmere.page.v1';
const WRITE_DELAY_MS = 300;
// Values that can grow large (the open folders of a huge library: tens of
// thousands of paths) are kept under keys of their own, written only when they
// change, so that the writes a scroll makes stay small.
const OWN_KEYS = new Set(['openFolders']);

let values = null;
// The names this page changed since its last write, of the shared entry.
const changed = new Set();
let pending = null;
// Values of OWN_KEYS remembered and not yet written, by name.
const ownValues = new Map();

function ownKey(name) {
  return `${STORAGE_KEY}.${name}`;
}

// The shared entry as stored now. A value an earlier page kept in it under one
// of OWN_KEYS moves to its own key at the next write, unless that key already
// holds a newer one.
function stored() {
  let found = {};
  try {
    const parsed = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      found = parsed;
    }
    for (const name of OWN_KEYS) {
      if (name in found) {
        if (!ownValues.has(name) && localStorage.getItem(ownKey(name)) === null) {
          ownValues.set(name, found[name]);
        }
        delete found[name];
      }
    }
  } catch {
    // An unreadable entry is as good as none; the next write replaces it.
  }
  return found;
}

function load() {
  values ??= stored();
  return values;
}

// A value kept under a key of its own (or not yet written to it).
function loadOwn(name) {
  load();
  if (ownValues.has(name)) {
    return ownValues.get(name);
  }
  try {
    const found = localStorage.getItem(ownKey(name));
    if (found !== null) {
      return JSON.parse(found);
    }
  } catch {
    // As for the other values: unreadable is as good as none.
  }
  return undefined;
}

// The value remembered under `name` when `accept(value)` holds for it, else `fallback`.
export function recall(name, fallback, accept = () => true) {
  const value = OWN_KEYS.has(name) ? loadOwn(name) : load()[name];
  return value !== undefined && accept(value) ? value : fallback;
}

// Remembers `value` under `name`; writes are gathered and made a moment later
// (and at once when the page goes away), so a scroll or a drag costs no write
// per event.
export function remember(name, value) {
  if (OWN_KEYS.has(name)) {
    load();
    ownValues.set(name, value);
  } else {
    load()[name] = value;
    changed.add(name);
  }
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
  if (changed.size === 0 && ownValues.size === 0) {
    return;
  }
  const merged = stored();
  for (const name of changed) {
    merged[name] = values[name];
  }
  changed.clear();
  values = merged;
  try {
    for (const [name, value] of ownValues) {
      localStorage.setItem(ownKey(name), JSON.stringify(value));
      ownValues.delete(name);
    }
    localStorage.setItem(STORAGE_KEY, JSON.stringify(merged));
  } catch {
    // Nothing to do: the page works the same, it only forgets.
  }
}

addEventListener('pagehide', flush);

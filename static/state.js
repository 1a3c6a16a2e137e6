// What the page holds while it runs and its parts share: the program's settings
// as "/get_init_data" gave them and as the page has changed them since, the
// library in use, the view on screen, the search's terms and whether the views
// show only the files without text, the file being
// read and whether a scan runs. Only this module writes them: the others read
// them through `state`, which cannot be written, and change them through the
// functions below. What only one part needs stays in that part's module.

export const View = Object.freeze({ Tree: 'tree', List: 'list', Grid: 'grid' });

const held = {
  roots: [],
  favorites: [],
  lastRead: '',
  library: null,
  view: View.Tree,
  terms: [],
  noTextOnly: false,
  openPath: null,
  scanning: false,
  // Every file read, newest first, as "/get_history" gives them (page by page) and as
  // read since.
  history: [],
  read: new Map(),
};

// Each member reads the field of the same name; none can be written.
export const state = Object.freeze(
  Object.defineProperties({}, Object.fromEntries(Object.keys(held).map((name) => [name, { get: () => held[name] }]))),
);

function texts(value) {
  return Array.isArray(value) ? value.filter((p) => typeof p === 'string') : [];
}

// The settings of "/get_init_data" that the page keeps, whatever the answer holds.
export function takeInitData(init) {
  held.roots = texts(init.paths);
  held.favorites = texts(init.favorites);
  held.lastRead = typeof init.last_read === 'string' ? init.last_read : '';
}

export function setRoots(roots) {
  held.roots = roots;
}

export function isFavorite(path) {
  return held.favorites.includes(path);
}

// Adds the path to the favourites or takes it out; the list is replaced, never
// changed in place.
export function flipFavorite(path) {
  const at = held.favorites.indexOf(path);
  if (at === -1) {
    held.favorites = [...held.favorites, path];
  } else {
    held.favorites = held.favorites.filter((_, index) => index !== at);
  }
}

export function setLastRead(path) {
  held.lastRead = path;
}

// The Library now shown, or null when there are no roots.
export function setLibrary(library) {
  held.library = library;
}

export function setView(view) {
  held.view = view;
}

export function setTerms(terms) {
  held.terms = terms;
}

export function setNoTextOnly(only) {
  held.noTextOnly = only;
}

// Whether the views show only some of the files: those the search matches, and
// while asked only those without text among them.
export function filtering() {
  return held.terms.length > 0 || held.noTextOnly;
}

// The file in the reader, or null.
export function setOpenPath(path) {
  held.openPath = path;
}

export function setScanning(scanning) {
  held.scanning = scanning;
}

// The reading history, replaced whole; `read` maps each path to its entry.
export function setHistory(entries) {
  held.history = entries;
  held.read = new Map(entries.map((entry) => [entry.path, entry]));
}

// Older entries after the history held, but for files held already (read again since
// the page that brings them was asked for).
export function extendHistory(entries) {
  setHistory([...held.history, ...entries.filter((entry) => !held.read.has(entry.path))]);
}

// The file's entry, now newest, at `position`.
export function noteRead(path, position, updated) {
  setHistory([{ path, ...position, updated }, ...held.history.filter((entry) => entry.path !== path)]);
}

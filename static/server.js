// Every call the page makes to the program's routes. Nothing here touches the
// document, so the heartbeat worker beats through it too; what the calls learn
// about the connection goes to the one watcher that the page sets.

// A call that got no answer at all: the program is not there.
export class ServerGone extends Error {}

// The program answered that it cannot keep what was sent now (its database away,
// say: HTTP 503, {"status": "unavailable"}). What was sent is not kept: the caller
// keeps it and sends it again later.
export class Unavailable extends Error {}

let connection = () => {};

// `report(alive)` hears of each call whether the program answered.
export function watchConnection(report) {
  connection = report;
}

async function call(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { cache: 'no-store', ...options });
  } catch (error) {
    // A request the page gave up on says nothing of the program.
    if (error.name === 'AbortError') {
      throw error;
    }
    connection(false);
    throw new ServerGone(`${path}: ${error.message}`);
  }
  connection(true);
  return response;
}

function failedUnlessOk(path, response) {
  if (response.status === 503) {
    throw new Unavailable(`${path}: ${response.status}`);
  }
  if (!response.ok) {
    throw new Error(`${path}: ${response.status}`);
  }
  return response;
}

async function getJson(path, options) {
  return failedUnlessOk(path, await call(path, options)).json();
}

// `keepalive` lets the request outlive the page, for what is sent as it goes away.
async function postJson(path, body, { keepalive = false } = {}) {
  const response = await call(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    keepalive,
  });
  return failedUnlessOk(path, response).json();
}

// The page's head asks for "/get_library" before any script has loaded (a preload),
// since on a huge library its answer takes longest; the page's first fetch of it
// is handed that answer. A page that starts without roots has no use for it: it
// takes it here and drops it, so that the library of roots added later is asked
// for afresh.
export function dropEarlyLibrary() {
  call('/get_library').catch(() => {});
}

// The library: the preloaded answer first, every later one asked for afresh, and
// asked again once when the first brought no library. "/get_library" gives a
// scan's library packed, as an ArrayBuffer, which the Library reads far quicker
// than JSON, and any other value as "/get_result" would.
export async function library() {
  let response = null;
  try {
    response = await call('/get_library');
  } catch {
    // The preloaded request failed; the next one is the page's own.
  }
  if (response === null || !response.ok) {
    response = failedUnlessOk('/get_library', await call('/get_library'));
  }
  const packed = response.headers.get('Content-Type') === 'application/x-quillmere-library';
  const answer = await (packed ? response.arrayBuffer() : response.json());
  // The token names this library in "/file_details", whose indices are its flat list's.
  return { answer, token: response.headers.get('Quillmere-Library') ?? '' };
}

// The details of the program's library in memory: {"state": "ready" | "gathering" |
// "none", "library": token, ...} (see FileDetails).
export const fileDetails = () => getJson('/file_details');
// What the page learned of a file by opening it: {path, size, modified, pages, title,
// author, cover[, unreadable]}, the cover in base64 or null when none could be drawn,
// and then with why when the file could not be opened at all (see unreadable.js).
export const saveFileDetails = (learned) => postJson('/save_file_details', learned);
// What came of reading a file's text, or a piece of it (see the cover worker).
export const saveFileText = (body) => postJson('/save_file_text', body);
// Which files of the library have their text read: {"state", "library", "files",
// "read": [i, ...], "no_text": [...], "failed": [...]} (see textStates).
export const textStatus = () => getJson('/text_status');
export function coverAddress(path) {
  return `/cover?path=${encodeURIComponent(path)}`;
}

// The pages of the library's files that hold the query's words: {"matches": [...],
// "timed_out": b, "unranked": b}, with "after" when it timed out (see
// page_text_routes.h); `after`, such a position, goes on from there. `signal` aborts
// the request.
export const searchText = (query, limit, signal, after = null) =>
  getJson(`/search_text?q=${encodeURIComponent(query)}&limit=${limit}${after === null ? '' : `&after=${after}`}`,
    { signal });

export const initData = () => getJson('/get_init_data');
export const scanNotes = () => getJson('/scan_notes');
export const startScan = (force) => getJson(force ? '/start_scan?force=true' : '/start_scan');
export const progress = () => getJson('/progress');
export const checkFolder = (path) => getJson(`/check_folder?path=${encodeURIComponent(path)}`);
export const browseFolder = () => getJson('/browse_folder');
export const updatePaths = (paths) => postJson('/update_paths', { paths });
export const saveDarkMode = (dark) => postJson('/save_preferences', { dark_mode: dark });
export const toggleFavorite = (path) => postJson('/toggle_favorite', { path });
export const setLastRead = (path) => postJson('/set_last_read', { path });

// The reading position kept for the file, or null; the position is checked by the reader.
export async function getPosition(path) {
  const answer = await getJson(`/get_position?path=${encodeURIComponent(path)}`);
  return answer.position ?? null;
}
export const savePositions = (positions, { keepalive = false } = {}) =>
  postJson('/save_positions', { positions }, { keepalive });
// A page of the reading history, newest first: at most `limit` entries saved before
// the place `before` (from the newest when null), and `next`, the `before` of the page
// after it, or null when none is left.
export async function historyPage(limit, before = null) {
  const query = new URLSearchParams({ limit: String(limit) });
  if (before !== null) {
    query.set('before', String(before));
  }
  const answer = await getJson(`/get_history?${query}`);
  return {
    entries: Array.isArray(answer.history) ? answer.history : [],
    next: answer.more === true && Number.isSafeInteger(answer.next) ? answer.next : null,
  };
}
export const removeHistory = (path) => postJson('/remove_history', { path });
export const clearHistory = () => postJson('/clear_history', {});

export function pdfAddress(path) {
  return `/open_pdf?path=${encodeURIComponent(path)}`;
}

// The reader's own page for the file, for a tab of its own; with `at` ({page, query}),
// at that page with a text search's words found there.
export function readerAddress(path, at = null) {
  const address = `/static/read.html?path=${encodeURIComponent(path)}`;
  return at === null ? address : `${address}#${new URLSearchParams({ page: String(at.page), find: at.query })}`;
}

// Whether the file can still be read, by its answer's status, before the reader loads it.
export const probePdf = (path) => call(pdfAddress(path), { method: 'HEAD' });

export async function shutdown() {
  try {
    await fetch('/shutdown', { cache: 'no-store' });
  } catch {
    // The program ends without answering; a closed connection is the expected end.
  }
}

// Whether the program answered a heartbeat; the watcher is not told, since the
// worker that beats has none.
export async function heartbeat() {
  try {
    const response = await fetch('/heartbeat', { cache: 'no-store' });
    return response.ok;
  } catch {
    return false;
  }
}

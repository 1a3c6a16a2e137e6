// Which files the user opened in a tab of their own from the library. The reader's
// own page (read.html?path=P) records a position, the file read last and the
// history only for such a file: any page, another site's included, can send a
// window to that address, and what such a window shows is none of the user's doing.
// The library marks a file in the page's storage as the user follows its link to
// the reader's tab; that tab takes the mark up once, within MARK_MS, and keeps it in
// its own session, so that a reload of the tab records still and no other tab can
// use the same mark. Such a tab tells the program's other pages (over a channel
// of the browser's, where it has one) of each position it notes, so that the
// library's row of files to go on reading follows it at once.

import { onPositionNoted } from './positions.js';
import { readPosition } from './viewer_layout.js';

const MARKS = 'quillmere.openedInTab';
const TAB = 'quillmere.readInTab';
const MARK_MS = 60000;
// Marks kept at most, the oldest going first: a tab takes its mark within moments.
const MARKS_KEPT = 20;
const READER = '/static/read.html';

// The marks still good, oldest first: [[path, time], ...].
function freshMarks(now) {
  let kept = [];
  try {
    kept = JSON.parse(localStorage.getItem(MARKS) ?? '[]');
  } catch {
    // Unreadable marks are no marks.
  }
  if (!Array.isArray(kept)) {
    return [];
  }
  return kept.filter((mark) => Array.isArray(mark) && typeof mark[0] === 'string' && typeof mark[1] === 'number' &&
    mark[1] <= now && now - mark[1] < MARK_MS).slice(-MARKS_KEPT);
}

function keepMarks(marks) {
  try {
    localStorage.setItem(MARKS, JSON.stringify(marks));
  } catch {
    // Without storage no file is marked, and the reader's tab records nothing.
  }
}

export function markOpened(path) {
  const now = Date.now();
  keepMarks([...freshMarks(now), [path, now]].slice(-MARKS_KEPT));
}

function takeMark(path) {
  try {
    if (sessionStorage.getItem(TAB) === path) {
      return true;
    }
    const marks = freshMarks(Date.now());
    const at = marks.findIndex(([marked]) => marked === path);
    if (at === -1) {
      return false;
    }
    marks.splice(at, 1);
    keepMarks(marks);
    sessionStorage.setItem(TAB, path);
    return true;
  } catch {
    return false;
  }
}

// The channel the program's pages in this browser share, or null where the
// browser has none (the row then follows on the library's next load).
const channel = (() => {
  try {
    return new BroadcastChannel('quillmere');
  } catch {
    return null;
  }
})();

// Whether this tab reads `path` because the user opened it from the library; if
// so, its positions are told to the other pages from then on.
export function openedByUser(path) {
  const recorded = takeMark(path);
  if (recorded && channel !== null) {
    onPositionNoted((noted, position) => {
      if (noted === path) {
        channel.postMessage({ read: noted, position, at: Date.now() });
      }
    });
  }
  return recorded;
}

// `listener(path, position, time)` hears of each position another page of the
// program notes for a file the user opened there.
export function onReadElsewhere(listener) {
  channel?.addEventListener('message', ({ data }) => {
    const position = readPosition(data?.position);
    if (typeof data?.read === 'string' && position !== null && Number.isFinite(data.at)) {
      listener(data.read, position, data.at);
    }
  });
}

// The file a link of the library opens in the reader's tab, or null.
function readerPath(link) {
  const address = new URL(link.href, location.href);
  return address.origin === location.origin && address.pathname === READER ? address.searchParams.get('path') : null;
}

// Marks the file of each link to the reader's tab the user follows in the page: a
// click, with a modifier or the middle button, or the context menu's "open in a new
// tab". A click the page takes itself (it opens the file beside the library) marks
// nothing.
export function markLinksFollowed() {
  const follow = (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    const path = link === null || event.defaultPrevented ? null : readerPath(link);
    if (path !== null) {
      markOpened(path);
    }
  };
  for (const kind of ['click', 'auxclick', 'contextmenu']) {
    document.addEventListener(kind, follow);
  }
}

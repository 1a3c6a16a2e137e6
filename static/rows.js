// The row elements that the tree and the list share. Every row element is built
// once and then only refilled, so that scrolling a huge library makes little
// garbage: no markup is parsed per row shown. A row's accessible name is what it
// shows (the name, and in the list the folder); a folder's count, a file's star,
// a file only in the cloud and a file without text are said as its description instead.

import { textState } from './covers.js';
import { isOnlineOnly, TextState, unreadableOf } from './file_details.js';
import { icon, marked } from './format.js';
import { nameDirection, splitForShortening } from './names.js';
import { isFavorite, state } from './state.js';
import { matchSpans } from './text.js';
import { UNREADABLE_WORDS } from './unreadable.js';
import { readShare } from './viewer_layout.js';

export const ROW_HEIGHT = 32;

export const NO_TEXT = 'ללא שכבת טקסט';
// The mark of a file that holds no text, for the rows and the grid's tiles.
export const TEXT_MARK = `<span class="text-mark" aria-hidden="true" title="${NO_TEXT}">${icon('no-text')}</span>`;
export const ONLINE_ONLY = 'בענן';
// What being only in the cloud means to the user, in the rows' title and the details alike.
export const ONLINE_ONLY_MEANS = 'הקובץ יורד למחשב רק כשפותחים אותו';
const ONLINE_ONLY_TITLE = `${ONLINE_ONLY}: ${ONLINE_ONLY_MEANS}, ולכן הכריכה והטקסט שלו אינם נקראים ברקע`;
// The mark of a file whose content only a cloud service holds (OneDrive's online-only
// files), in words in the rows and the grid's tiles alike.
export const CLOUD_MARK = `<span class="cloud-mark" aria-hidden="true" title="${ONLINE_ONLY_TITLE}">${icon('cloud')}<span class="cloud-word">${ONLINE_ONLY}</span></span>`;

// The mark of a file that cannot be opened, in words, for the rows (beside the name,
// which gives way to it) and the grid's tiles alike; showMarks() gives it the file's
// kind (see unreadable.js).
export const UNREADABLE_MARK = `<span class="unreadable-mark" aria-hidden="true" hidden><svg class="icon" viewBox="0 0 24 24"><path/></svg><span class="unreadable-word"></span></span>`;

const ROW_SKELETON = `<span class="twisty" aria-hidden="true">${icon('chevron')}</span><svg class="icon kind" aria-hidden="true"><use href="#i-file"/></svg><img class="thumb" alt="" decoding="async" hidden><span class="label"><bdi class="name"><span class="head"></span><span class="tail"></span></bdi><span class="count" aria-hidden="true"></span>${UNREADABLE_MARK}</span><bdi class="folder-name"><span class="head"><span class="path"></span></span><span class="tail"></span></bdi>${CLOUD_MARK}${TEXT_MARK}<span class="star" data-star aria-hidden="true">${icon('star')}</span><span class="read-mark" aria-hidden="true"></span>`;

export function rowParts(element) {
  if (element.parts === undefined) {
    element.innerHTML = ROW_SKELETON;
    const pieces = (selector) => {
      const whole = element.querySelector(selector);
      return { whole, head: whole.querySelector('.head'), tail: whole.querySelector('.tail') };
    };
    element.parts = {
      kind: element.querySelector('.kind use'),
      thumb: element.querySelector('.thumb'),
      name: pieces('.name'),
      // A folder's head is written inside a piece of its own (see app.css).
      folder: { ...pieces('.folder-name'), head: element.querySelector('.folder-name .path') },
      count: element.querySelector('.count'),
      star: element.querySelector('.star'),
      textMark: element.querySelector('.text-mark'),
      cloudMark: element.querySelector('.cloud-mark'),
      unreadableMark: element.querySelector('.unreadable-mark'),
    };
  }
  return element.parts;
}

// Writes a name or a folder path in its own direction, its end kept in view
// when it is too long for the row (see names.js), with the search's matches
// marked.
export function showName(pieces, text, split = splitForShortening, terms = state.terms) {
  pieces.whole.dir = nameDirection(text);
  const cut = split(text);
  const head = cut === null ? text : cut[0];
  if (terms.length === 0) {
    pieces.head.textContent = head;
    pieces.tail.textContent = cut === null ? '' : cut[1];
    return;
  }
  const spans = matchSpans(text, terms);
  pieces.head.innerHTML = marked(text, spans, 0, head.length);
  pieces.tail.innerHTML = marked(text, spans, head.length, text.length);
}

// Shows in `mark` (an UNREADABLE_MARK) the file's kind, a value of Unreadable, or
// hides it for null.
export function showUnreadable(mark, kind) {
  mark.hidden = kind === null;
  if (kind === null || mark.dataset.kind === kind) {
    return;
  }
  const words = UNREADABLE_WORDS[kind];
  mark.dataset.kind = kind;
  mark.title = `${words.word}: ${words.means}`;
  mark.querySelector('path').setAttribute('d', words.icon);
  mark.querySelector('.unreadable-word').textContent = words.word;
}

// A file's star, and its marks when it cannot be opened, holds no text or is online
// only (`entry`, its flat-list index, -1 while not known); `parts` holds the row's or
// tile's star, unreadableMark, textMark and cloudMark.
export function showMarks(element, parts, path, entry) {
  const on = isFavorite(path);
  parts.star.dataset.pressed = String(on);
  parts.star.title = on ? 'הסרה מהמועדפים (רווח)' : 'הוספה למועדפים (רווח)';
  const noText = textState(entry) === TextState.NoText;
  parts.textMark.hidden = !noText;
  const online = isOnlineOnly(entry);
  parts.cloudMark.hidden = !online;
  const kind = unreadableOf(entry);
  showUnreadable(parts.unreadableMark, kind);
  describeRow(element, [on ? 'מועדף' : '', kind === null ? '' : UNREADABLE_WORDS[kind].word, online ? ONLINE_ONLY : '',
    noText ? NO_TEXT : ''].filter((note) => note !== '').join(', '));
}

// A file that was read shows how far, as a thin mark along the row's foot.
export function showRead(element, path) {
  const entry = path === '' ? undefined : state.read.get(path);
  if (entry === undefined) {
    element.classList.remove('was-read');
    return;
  }
  element.classList.add('was-read');
  element.style.setProperty('--read', String(readShare(entry)));
}

export function describeRow(element, text) {
  if (text === '') {
    element.removeAttribute('aria-description');
  } else {
    element.setAttribute('aria-description', text);
  }
}

// A file row's classes: whether it is the view's selected row and the file in the reader.
export function fileRowClass(active, path) {
  return `row file${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
}

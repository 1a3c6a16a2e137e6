// A ready "/file_details" answer as FileDetails holds it, read by the details
// worker off the page's thread (its JSON holds two numbers a file) and sent to the
// page as typed arrays it moves rather than copies, the texts in one string each.

import { Unreadable } from './unreadable.js';

// What came of drawing a file's cover: not yet tried (or changed since), drawn, or
// none, which is not tried again until the file changes: the file opened but its first
// page could not be drawn (Failed), or it could not be opened at all, for want of its
// password, being a damaged PDF or no PDF. Unexplained is none that an older page kept
// without saying why: shown as Failed, and tried once more to learn why.
export const Drawn = Object.freeze({ Unknown: -1, Failed: 0, Drawn: 1, Protected: 2, Damaged: 3, NotPdf: 4, Unexplained: 5 });
// The kinds of files that cannot be opened, as Drawn holds them.
export const DRAWN_UNREADABLE = Object.freeze({
  [Drawn.Protected]: Unreadable.Protected, [Drawn.Damaged]: Unreadable.Damaged, [Drawn.NotPdf]: Unreadable.NotPdf,
});
// "/file_details"'s word for each outcome but Unknown (true and false are a drawn cover
// and an unexplained none).
const DRAWN_NAMES = new Map([
  [true, Drawn.Drawn], [false, Drawn.Unexplained], ['not_drawn', Drawn.Failed],
  ...Object.entries(DRAWN_UNREADABLE).map(([drawn, kind]) => [kind, Number(drawn)]),
]);
const KNOWN_DRAWN = new Set(DRAWN_NAMES.values());

// The Drawn of a file that could not be opened for the reason `kind` (a value of Unreadable).
export function drawnUnreadable(kind) {
  return DRAWN_NAMES.get(kind) ?? Drawn.Failed;
}

// What came of reading a file's text since it last changed: not yet read, read,
// no text on any page (a scan), or a reading that failed (not tried again until the
// file changes). The names are "/text_status"'s lists.
export const TextState = Object.freeze({ Unknown: -1, Read: 0, NoText: 1, Failed: 2 });
const TEXT_LISTS = [['read', TextState.Read], ['no_text', TextState.NoText], ['failed', TextState.Failed]];

// Each file's TextState from a ready "/text_status" answer of `files` files, or null
// when the answer does not hold together.
export function textStates(answer, files) {
  if (answer.files !== files || TEXT_LISTS.some(([list]) => !Array.isArray(answer[list]))) {
    return null;
  }
  const states = new Int8Array(files).fill(TextState.Unknown);
  for (const [list, outcome] of TEXT_LISTS) {
    for (const index of answer[list]) {
      if (Number.isInteger(index) && index >= 0 && index < files) {
        states[index] = outcome;
      }
    }
  }
  return states;
}

// What is known of the file at `index` in `parts`, from what the page learned or
// the program kept; false for an index outside the library.
export function takeFacts(parts, index, { pages, title, author, drawn }) {
  if (!Number.isInteger(index) || index < 0 || index >= parts.size.length) {
    return false;
  }
  parts.pages[index] = Number.isInteger(pages) && pages >= 0 ? pages : 0;
  parts.titles[index] = typeof title === 'string' ? title : '';
  parts.authors[index] = typeof author === 'string' ? author : '';
  parts.drawn[index] = KNOWN_DRAWN.has(drawn) ? drawn : Drawn.Failed;
  return true;
}

// The parts of a ready answer of `files` files: size (-1 = could not look),
// modified, pages (-1 unknown), drawn, titles and authors by index, and online (1
// for a file whose content a cloud service fetches only when it is read); null when
// the answer does not hold together.
export function detailsParts(answer) {
  const files = answer.files;
  if (!Number.isInteger(files) || files < 0 || !Array.isArray(answer.size) || !Array.isArray(answer.modified) ||
      answer.size.length !== files || answer.modified.length !== files || !Array.isArray(answer.known)) {
    return null;
  }
  const parts = {
    size: Float64Array.from(answer.size, (value) => (Number.isFinite(value) ? value : -1)),
    modified: Float64Array.from(answer.modified, (value) => (Number.isFinite(value) ? value : 0)),
    pages: new Int32Array(files).fill(-1),
    drawn: new Int8Array(files).fill(Drawn.Unknown),
    titles: new Array(files).fill(''),
    authors: new Array(files).fill(''),
    online: new Uint8Array(files),
  };
  for (const index of Array.isArray(answer.online_only) ? answer.online_only : []) {
    if (Number.isInteger(index) && index >= 0 && index < files) {
      parts.online[index] = 1;
    }
  }
  for (const known of answer.known) {
    if (Array.isArray(known) && known.length === 5) {
      const [index, pages, title, author, drawn] = known;
      takeFacts(parts, index, { pages, title, author, drawn: DRAWN_NAMES.get(drawn) ?? Drawn.Failed });
    }
  }
  return parts;
}

// `texts` without its empty ones, as the indices of the others, their ends in one
// string and that string: a few objects to send however many texts there are.
function joinedTexts(texts) {
  const indices = [];
  const ends = [];
  let joined = '';
  for (let index = 0; index < texts.length; index++) {
    if (texts[index] !== '') {
      joined += texts[index];
      indices.push(index);
      ends.push(joined.length);
    }
  }
  return { indices: Int32Array.from(indices), ends: Uint32Array.from(ends), joined };
}

function splitTexts({ indices, ends, joined }, count) {
  const texts = new Array(count).fill('');
  for (let k = 0, start = 0; k < indices.length; start = ends[k++]) {
    texts[indices[k]] = joined.slice(start, ends[k]);
  }
  return texts;
}

// `parts` as the worker sends them, and the arrays it moves.
export function sentParts(parts) {
  const titles = joinedTexts(parts.titles);
  const authors = joinedTexts(parts.authors);
  const sent = { size: parts.size, modified: parts.modified, pages: parts.pages, drawn: parts.drawn, titles, authors,
    online: parts.online };
  const moved = [parts.size, parts.modified, parts.pages, parts.drawn, titles.indices, titles.ends, authors.indices, authors.ends,
    parts.online];
  return { sent, transfer: moved.map((array) => array.buffer) };
}

// The parts again from what sentParts() gave.
export function receivedParts(sent) {
  const count = sent.size.length;
  return { ...sent, titles: splitTexts(sent.titles, count), authors: splitTexts(sent.authors, count) };
}

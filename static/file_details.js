// What is known of each file of the library beyond its name and path, by its index
// in the library's flat list: its size and modification time, which the program
// gathers after each scan in the background, and its page count, title, author and
// whether its first page could be drawn, which the page's cover pass learns by
// opening the file and the program keeps, and what came of reading its text, which
// "/text_status" tells once the details are there. Typed arrays rather than an
// object a file, so that 200,000 files cost a few arrays. Nothing here touches the
// document.

import { Drawn, DRAWN_UNREADABLE, receivedParts, takeFacts, TextState } from './details_answer.js';

export { Drawn, TextState };

const GATHERING_POLL_MS = 250;
// The program gathers 200,000 files in a fraction of a second natively; this bounds
// the wait for a slow disk or a slow system, after which the page goes on without.
const MAX_POLLS = 1200;

export class FileDetails {
  // `parts` are a ready "/file_details" answer for `library` as detailsParts()
  // reads it, following the library's flat list index for index.
  constructor(library, token, { size, modified, pages, drawn, titles, authors, online }) {
    this.library = library;
    this.token = token;
    this.size = size;
    this.modified = modified;
    this.pages = pages;
    this.drawn = drawn;
    this.titles = titles;
    this.authors = authors;
    this.online = online;
    this.texts = new Int8Array(size.length).fill(TextState.Unknown);
    // Whether `texts` holds what the program said: null while it is asked.
    this.textsKnown = null;
  }

  get count() {
    return this.size.length;
  }

  // Whether the program could look at the file: a file it could not has size -1, and
  // nothing learned of it can be saved.
  looked(index) {
    return this.size[index] >= 0;
  }

  // Whether only a cloud service holds the file's content, which it fetches as soon as
  // the file is read: the page reads such a file only when the user opens it.
  onlineOnly(index) {
    return this.online[index] === 1;
  }

  // Everything known of the file at `index`; pages is -1 while not known, 0 when the
  // file did not tell.
  of(index) {
    return {
      size: this.size[index],
      modified: this.modified[index],
      pages: this.pages[index],
      title: this.titles[index],
      author: this.authors[index],
      drawn: this.drawn[index],
      online: this.onlineOnly(index),
    };
  }

  // What the page learned of a file and the program kept; listeners hear of it.
  learned(index, facts) {
    if (this.take(index, facts)) {
      tell(this, index);
    }
  }

  take(index, facts) {
    return takeFacts(this, index, facts);
  }

  // What came of reading the file's text, as the program now keeps it.
  textLearned(index, state) {
    if (Number.isInteger(index) && index >= 0 && index < this.count && this.texts[index] !== state) {
      this.texts[index] = state;
      tell(this, index);
    }
  }

  // How many of the files the program could look at there are, and of how many the
  // text is known (read, none, or failed); online-only files, which the pass leaves, not counted.
  textCounts() {
    let files = 0;
    let known = 0;
    for (let index = 0; index < this.count; index++) {
      if (this.size[index] >= 0 && !this.onlineOnly(index)) {
        files++;
        known += this.texts[index] === TextState.Unknown ? 0 : 1;
      }
    }
    return { files, known };
  }
}

let current = null;
// Each library followed gets the next number; an answer for an older one is dropped.
let generation = 0;
const listeners = new Set();
const textListeners = new Set();

// The details of the library on screen, or null while they are gathered or when the
// program has none for it.
export function currentDetails() {
  return current;
}

// Whether the file at `index` of the library on screen is online only (see onlineOnly).
export function isOnlineOnly(index) {
  return current !== null && index >= 0 && index < current.count && current.onlineOnly(index);
}

// Why the file at `index` of the library on screen cannot be opened (a value of
// unreadable.js's Unreadable), or null when it can or is not known to be unopenable.
export function unreadableOf(index) {
  return current !== null && index >= 0 && index < current.count ? DRAWN_UNREADABLE[current.drawn[index]] ?? null : null;
}

// `listener(details, index)` hears when a library's details arrive (index null) and
// when one file's are learned (its index).
export function onDetails(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// `listener(details)` hears when the text states of the library's details are
// settled: known (details.textsKnown) or not to be had.
export function onTexts(listener) {
  textListeners.add(listener);
  return () => textListeners.delete(listener);
}

function tell(details, index) {
  if (details !== current) {
    return;
  }
  for (const listener of listeners) {
    listener(details, index);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

let worker = null;
let lastRequest = 0;
const waiting = new Map();

// One answer read by the details worker (see details_worker.js).
function ask(message = {}) {
  if (worker === null) {
    worker = new Worker('/static/details_worker.js', { type: 'module' });
    worker.onmessage = (event) => {
      const done = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      done(event.data);
    };
  }
  const id = ++lastRequest;
  worker.postMessage({ id, ...message });
  return new Promise((resolve) => waiting.set(id, resolve));
}

// Asks for the details of `library`, which "/get_library" named `token`, and waits
// while the program gathers them. A library the program has replaced since (its
// token differs) gets none: the page's next library will.
export async function followDetails(library, token) {
  const mine = ++generation;
  current = null;
  if (library === null || !token) {
    return;
  }
  for (let poll = 0; poll < MAX_POLLS; poll++) {
    const answer = await ask();
    if (answer.failed || mine !== generation || answer.library !== token) {
      return;
    }
    if (answer.state === 'ready') {
      if (answer.parts.size.length !== library.fileTotal) {
        return;
      }
      current = new FileDetails(library, token, receivedParts(answer.parts));
      tell(current, null);
      followTexts(current, mine);
      return;
    }
    if (answer.state !== 'gathering') {
      return;
    }
    await sleep(GATHERING_POLL_MS);
  }
}

// The text states of `details`, asked once. What the page learned meanwhile stands:
// the answer may have been made before it was saved.
async function followTexts(details, mine) {
  const answer = await ask({ texts: details.count });
  if (mine !== generation) {
    return;
  }
  const known = !answer.failed && answer.state === 'ready' && answer.library === details.token;
  if (known) {
    const { states } = answer;
    for (let index = 0; index < details.count; index++) {
      if (details.texts[index] !== TextState.Unknown) {
        states[index] = details.texts[index];
      }
    }
    details.texts = states;
  }
  details.textsKnown = known;
  for (const listener of textListeners) {
    listener(details);
  }
}

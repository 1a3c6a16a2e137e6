// What is known of each file of the library beyond its name and path, by its index
// in the library's flat list: its size and modification time, which the program
// gathers after each scan in the background, and its page count, title, author and
// whether its first page could be drawn, which the page's cover pass learns by
// opening the file and the program keeps. Typed arrays rather than an object a
// file, so that 200,000 files cost a few arrays. Nothing here touches the document.

import * as server from './server.js';

// Whether a file's cover was drawn: not yet tried (or changed since), could not be
// drawn (a placeholder, not tried again until the file changes), or drawn.
export const Drawn = Object.freeze({ Unknown: -1, Failed: 0, Drawn: 1 });

const GATHERING_POLL_MS = 250;
// The program gathers 200,000 files in a fraction of a second natively; this bounds
// the wait for a slow disk or a slow system, after which the page goes on without.
const MAX_POLLS = 1200;

export class FileDetails {
  // `answer` is a ready "/file_details" answer for `library`, whose flat list it
  // follows index for index.
  constructor(library, token, answer) {
    const count = library.fileTotal;
    this.library = library;
    this.token = token;
    this.size = Float64Array.from(answer.size, (value) => (Number.isFinite(value) ? value : -1));
    this.modified = Float64Array.from(answer.modified, (value) => (Number.isFinite(value) ? value : 0));
    this.pages = new Int32Array(count).fill(-1);
    this.drawn = new Int8Array(count).fill(Drawn.Unknown);
    this.titles = new Array(count).fill('');
    this.authors = new Array(count).fill('');
    for (const known of answer.known) {
      if (Array.isArray(known) && known.length === 5) {
        const [index, pages, title, author, drawn] = known;
        this.take(index, { pages, title, author, drawn: drawn ? Drawn.Drawn : Drawn.Failed });
      }
    }
  }

  get count() {
    return this.size.length;
  }

  // Whether the program could look at the file: a file it could not has size -1, and
  // nothing learned of it can be saved.
  looked(index) {
    return this.size[index] >= 0;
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
    };
  }

  // What the page learned of a file and the program kept; listeners hear of it.
  learned(index, facts) {
    if (this.take(index, facts)) {
      tell(this, index);
    }
  }

  take(index, { pages, title, author, drawn }) {
    if (!Number.isInteger(index) || index < 0 || index >= this.count) {
      return false;
    }
    this.pages[index] = Number.isInteger(pages) && pages >= 0 ? pages : 0;
    this.titles[index] = typeof title === 'string' ? title : '';
    this.authors[index] = typeof author === 'string' ? author : '';
    this.drawn[index] = drawn === Drawn.Drawn ? Drawn.Drawn : Drawn.Failed;
    return true;
  }
}

let current = null;
// Each library followed gets the next number; an answer for an older one is dropped.
let generation = 0;
const listeners = new Set();

// The details of the library on screen, or null while they are gathered or when the
// program has none for it.
export function currentDetails() {
  return current;
}

// `listener(details, index)` hears when a library's details arrive (index null) and
// when one file's are learned (its index).
export function onDetails(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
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
    let answer;
    try {
      answer = await server.fileDetails();
    } catch {
      return;
    }
    if (mine !== generation || answer.library !== token) {
      return;
    }
    if (answer.state === 'ready') {
      if (answer.files !== library.fileTotal || !Array.isArray(answer.size) || !Array.isArray(answer.modified) ||
          answer.size.length !== answer.files || answer.modified.length !== answer.files ||
          !Array.isArray(answer.known)) {
        return;
      }
      current = new FileDetails(library, token, answer);
      tell(current, null);
      return;
    }
    if (answer.state !== 'gathering') {
      return;
    }
    await sleep(GATHERING_POLL_MS);
  }
}

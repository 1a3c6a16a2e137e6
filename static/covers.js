// The cover pass: each file of the library whose first page has not been drawn
// since it last changed is drawn by a cover worker (cover_worker.js), what it
// learned saved through "/save_file_details" and told to the file's details.
// The files on screen go first, then the rest of the library while the page is
// idle, a few at a time. A worker that takes too long on a file is ended and
// replaced, and the file saved as not drawable, so that a hostile file costs its
// own job and is not tried again until it changes. Nothing heavy runs here: the
// worker hands over the cover already in base64.

import { currentDetails, Drawn, onDetails } from './file_details.js';
import * as server from './server.js';

const AT_ONCE = 2;
const TIME_LIMIT_MS = 15000;
const IDLE_WAIT_MS = 1000;

let details = null;
// The files of `details` taken up already, drawn or not, so that none is tried twice.
let taken = new Uint8Array(0);
let cursor = 0;
let idleAsked = false;
let pumpAsked = false;
const slots = Array.from({ length: AT_ONCE }, () => ({ worker: null, job: null }));
const onScreen = new Set();
let jobs = 0;

// `shown()` gives the flat-list indices of the files the page shows now, whose
// covers come first; the views call coversWanted() when those change.
export function coversOnScreen(shown) {
  onScreen.add(shown);
}

// The address of a drawn cover: the file's size and time in it make a changed
// file's cover a new image to the browser, whatever it keeps of the old one.
export function coverSource(index) {
  const known = currentDetails();
  if (coverState(index) !== Drawn.Drawn) {
    return null;
  }
  return `${server.coverAddress(known.library.flatPaths[index])}&v=${known.size[index]}-${known.modified[index]}`;
}

// Whether the file at `index` of the library on screen has a cover (see Drawn).
export function coverState(index) {
  const known = currentDetails();
  return known === null || index < 0 || index >= known.count ? Drawn.Unknown : known.drawn[index];
}

export function coversWanted() {
  if (!pumpAsked) {
    pumpAsked = true;
    setTimeout(() => {
      pumpAsked = false;
      pump();
    }, 0);
  }
}

function wanted(index) {
  return index >= 0 && index < taken.length && taken[index] === 0 &&
    details.drawn[index] === Drawn.Unknown && details.looked(index);
}

function nextOnScreen() {
  for (const shown of onScreen) {
    for (const index of shown()) {
      if (wanted(index)) {
        return index;
      }
    }
  }
  return -1;
}

function nextInLibrary() {
  while (cursor < taken.length && !wanted(cursor)) {
    cursor++;
  }
  return cursor < taken.length ? cursor : -1;
}

// Gives each free worker a file: one on screen at once, any other only while the
// page is idle.
function pump(idle = false) {
  if (details === null || details !== currentDetails()) {
    return;
  }
  for (const slot of slots) {
    if (slot.job !== null) {
      continue;
    }
    let index = nextOnScreen();
    if (index === -1 && idle) {
      index = nextInLibrary();
    }
    if (index === -1) {
      if (!idle && nextInLibrary() !== -1) {
        askIdle();
      }
      return;
    }
    start(slot, index);
  }
}

function askIdle() {
  if (!idleAsked) {
    idleAsked = true;
    requestIdleCallback(() => {
      idleAsked = false;
      pump(true);
    }, { timeout: IDLE_WAIT_MS });
  }
}

function workerOf(slot) {
  if (slot.worker === null) {
    slot.worker = new Worker('/static/cover_worker.js', { type: 'module' });
    slot.worker.onmessage = (event) => finish(slot, event.data);
    // A worker that fails as a whole (it could not load, it ran out of memory)
    // says nothing of its file, which is left for the next library's pass.
    slot.worker.onerror = () => {
      endWorker(slot);
      finish(slot, { id: slot.job?.id, ok: false });
    };
  }
  return slot.worker;
}

function endWorker(slot) {
  slot.worker?.terminate();
  slot.worker = null;
}

function start(slot, index) {
  taken[index] = 1;
  const facts = details.of(index);
  const job = { id: ++jobs, details, index, path: details.library.flatPaths[index], size: facts.size, modified: facts.modified };
  job.timer = setTimeout(() => {
    // A worker stuck on a file is ended with it; the next job gets a new one.
    endWorker(slot);
    finish(slot, { id: job.id, ok: true, pages: 0, title: '', author: '', cover: null });
  }, TIME_LIMIT_MS);
  slot.job = job;
  workerOf(slot).postMessage({ id: job.id, path: job.path });
}

function finish(slot, answer) {
  const job = slot.job;
  if (job === null || answer.id !== job.id) {
    return;
  }
  clearTimeout(job.timer);
  slot.job = null;
  if (answer.ok && job.details === currentDetails()) {
    save(job, answer);
  }
  coversWanted();
}

async function save(job, answer) {
  const learned = { pages: answer.pages, title: answer.title, author: answer.author };
  try {
    await server.saveFileDetails({ path: job.path, size: job.size, modified: job.modified, ...learned, cover: answer.cover });
  } catch {
    // Refused (the file changed since its details) or the program away: the file
    // is tried again with the next library's details.
    return;
  }
  job.details.learned(job.index, { ...learned, drawn: answer.cover === null ? Drawn.Failed : Drawn.Drawn });
}

// Each library's details start the pass afresh; jobs of an older one are let finish unsaved.
onDetails((arrived, index) => {
  if (index !== null) {
    return;
  }
  details = arrived;
  taken = new Uint8Array(arrived.count);
  cursor = 0;
  coversWanted();
});

// The pass over the library's files: each file whose first page has not been drawn,
// or whose text has not been read, since it last changed is opened by a cover worker
// (cover_worker.js), which draws the one and reads the other in the same job. What
// the worker learned of the cover is saved through "/save_file_details" from here
// and told to the file's details; the text the worker saves itself, and the outcome
// it tells is told to the details too. The files on screen go first, then the
// favourites, then the rest of the library while the page is idle, a few at a time.
// Texts wait for the program's word on which files are read ("/text_status"), so
// that a file is opened once for both, and are not started while paused.
//
// A worker that makes no progress for STALL_MS (it tells of each cover and, at
// intervals, of each page read) is ended and replaced, and what it was doing saved as
// failed, so that a hostile file costs its own job and is not tried again until it
// changes; a long file that keeps going is let go on. Nothing heavy runs here: the
// worker hands over the cover already in base64 and sends the text itself.
//
// A cover or a text the program could not keep (server.Unavailable) is not done: the
// whole pass waits UNKEPT_WAIT_MS, then sends the cover again, or reads the file's
// text again (texts are too large to hold), and the page says meanwhile that such
// saves fail.

import { currentDetails, Drawn, onDetails, onTexts, TextState } from './file_details.js';
import { entriesOfPaths } from './list_sorting.js';
import { Saves, savesFail } from './save_notice.js';
import * as server from './server.js';
import { state } from './state.js';

const AT_ONCE = 2;
const STALL_MS = stallLimit();
const IDLE_WAIT_MS = 1000;
const UNKEPT_WAIT_MS = 20000;
// What a job does, as bits of `taken`.
const COVER = 1;
const TEXT = 2;
const OUTCOMES = { read: TextState.Read, no_text: TextState.NoText, failed: TextState.Failed };

let details = null;
// What of each file of `details` has been taken up already, done or not, so that
// nothing is tried twice.
let taken = new Uint8Array(0);
let cursor = 0;
let idleAsked = false;
let pumpAsked = false;
let textsPaused = false;
// While the program cannot keep what the pass learns, no file is begun.
let held = false;
// What the program could not keep of covers drawn, to be sent again: [{job, answer}].
const unsentCovers = [];
const slots = Array.from({ length: AT_ONCE }, () => ({ worker: null, job: null }));
const onScreen = new Set();
// The paths the workers have open, whichever library's details gave them.
const opened = new Set();
let jobs = 0;

// The suites shorten the limit through the page's own storage, which a file cannot
// write; read once.
function stallLimit() {
  const limit = 15000;
  try {
    const asked = Number(localStorage.getItem('quillmere.stallLimitMs'));
    return asked > 0 && asked < limit ? asked : limit;
  } catch {
    return limit;
  }
}

// `shown()` gives the flat-list indices of the files the page shows now, which
// come first; the views call coversWanted() when those change.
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

// What came of reading the text of the file at `index` of the library on screen (see TextState).
export function textState(index) {
  const known = currentDetails();
  return known === null || index < 0 || index >= known.count ? TextState.Unknown : known.texts[index];
}

// The paths of the files of the library on screen found to hold no text while the
// views show only those, else null: the files the tree and the list keep of what
// the search matches.
export function noTextPaths() {
  if (!state.noTextOnly) {
    return null;
  }
  const known = currentDetails();
  const paths = new Set();
  if (known !== null && known.library === state.library) {
    for (let index = 0; index < known.count; index++) {
      if (known.texts[index] === TextState.NoText) {
        paths.add(known.library.flatPaths[index]);
      }
    }
  }
  return paths;
}

// While paused no file's text is begun; the covers go on.
export function pauseTexts(paused) {
  textsPaused = paused;
  if (!paused) {
    cursor = 0;
    coversWanted();
  }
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

// What the file at `index` still wants done, as bits: none while a worker has it open.
function wants(index) {
  if (index < 0 || index >= taken.length || !details.looked(index) || opened.has(details.library.flatPaths[index])) {
    return 0;
  }
  let wanted = 0;
  if (details.drawn[index] === Drawn.Unknown && (taken[index] & COVER) === 0) {
    wanted |= COVER;
  }
  if (!textsPaused && details.texts[index] === TextState.Unknown && (taken[index] & TEXT) === 0) {
    wanted |= TEXT;
  }
  return wanted;
}

function nextOnScreen() {
  for (const shown of onScreen) {
    for (const index of shown()) {
      if (wants(index) !== 0) {
        return index;
      }
    }
  }
  return -1;
}

function nextFavourite() {
  const entriesOf = entriesOfPaths(details.library, state.favorites, coversWanted);
  for (const path of state.favorites) {
    for (const index of entriesOf(path)) {
      if (wants(index) !== 0) {
        return index;
      }
    }
  }
  return -1;
}

function nextInLibrary() {
  while (cursor < taken.length && wants(cursor) === 0) {
    cursor++;
  }
  return cursor < taken.length ? cursor : -1;
}

// Gives each free worker a file: one on screen or a favourite at once, any other
// only while the page is idle. Nothing starts before the text states are settled.
function pump(idle = false) {
  if (held || details === null || details !== currentDetails() || details.textsKnown === null) {
    return;
  }
  for (const slot of slots) {
    if (slot.job !== null) {
      continue;
    }
    let index = nextOnScreen();
    if (index === -1) {
      index = nextFavourite();
    }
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
    slot.worker.onmessage = (event) => heard(slot, event.data);
    // A worker that fails as a whole (it could not load, it ran out of memory)
    // says nothing of its file, which is left for the next library's pass.
    slot.worker.onerror = () => {
      endWorker(slot);
      finish(slot, slot.job, null);
    };
  }
  return slot.worker;
}

function endWorker(slot) {
  slot.worker?.terminate();
  slot.worker = null;
}

function start(slot, index) {
  const wanted = wants(index);
  taken[index] |= wanted;
  const facts = details.of(index);
  const job = {
    id: ++jobs, details, index, path: details.library.flatPaths[index], size: facts.size, modified: facts.modified,
    cover: (wanted & COVER) !== 0, text: (wanted & TEXT) !== 0, coverTold: false, progressAt: performance.now(),
  };
  opened.add(job.path);
  slot.job = job;
  watch(slot, job);
  const { id, path, size, modified, cover, text } = job;
  workerOf(slot).postMessage({ id, path, size, modified, cover, text });
}

// Ends a worker that has not told of any progress for STALL_MS; the next job gets a new one.
function watch(slot, job) {
  job.timer = setTimeout(() => {
    const still = performance.now() - job.progressAt;
    if (still < STALL_MS) {
      watch(slot, job);
      return;
    }
    endWorker(slot);
    if (job.cover && !job.coverTold) {
      coverLearned(job, { ok: true, pages: 0, title: '', author: '', cover: null });
    }
    finish(slot, job, job.text ? 'failed' : null, { save: true });
  }, Math.max(0, STALL_MS - (performance.now() - job.progressAt)));
}

function heard(slot, message) {
  const job = slot.job;
  if (job === null || message.id !== job.id) {
    return;
  }
  job.progressAt = performance.now();
  if (message.kind === 'details' && job.cover) {
    job.coverTold = true;
    coverLearned(job, message);
  } else if (message.kind === 'done') {
    // A worker that failed before it told of the cover could not draw it.
    if (job.cover && !job.coverTold) {
      coverLearned(job, { ok: true, pages: 0, title: '', author: '', cover: null });
    }
    if (message.unkept === true) {
      textUnkept(job);
    } else if (job.text && message.text !== null) {
      savesFail(Saves.Texts, false);
    }
    finish(slot, job, message.text);
  }
}

// The job is over; `outcome` is what came of its text (a key of OUTCOMES) or null,
// saved by the worker unless `save`.
function finish(slot, job, outcome, { save = false } = {}) {
  if (job === null || slot.job !== job) {
    return;
  }
  clearTimeout(job.timer);
  slot.job = null;
  opened.delete(job.path);
  if (OUTCOMES[outcome] !== undefined) {
    (save ? saveText(job, outcome) : Promise.resolve(true)).then((kept) => kept && textLearned(job, OUTCOMES[outcome]));
  }
  coversWanted();
}

async function saveText(job, outcome) {
  try {
    await server.saveFileText({ path: job.path, size: job.size, modified: job.modified, outcome });
  } catch (error) {
    if (error instanceof server.Unavailable) {
      textUnkept(job);
    }
    return false;
  }
  savesFail(Saves.Texts, false);
  return true;
}

// The job's text the program could not keep: the file wants it read again, after
// the pass's wait.
function textUnkept(job) {
  if (job.details === details) {
    taken[job.index] &= ~TEXT;
  }
  hold(Saves.Texts);
}

// The pass waits before it begins another file, unless it waits already; then it
// sends again the covers it could not save, of the details still on screen.
function hold(kind) {
  savesFail(kind, true);
  if (!held) {
    held = true;
    setTimeout(() => {
      held = false;
      for (const { job, answer } of unsentCovers.splice(0)) {
        coverLearned(job, answer);
      }
      coversWanted();
    }, UNKEPT_WAIT_MS);
  }
}

// Tells the details on screen what came of a file's text, though another library's
// details gave the job: a scan may have replaced them while it ran.
function textLearned(job, outcome) {
  const known = currentDetails();
  if (known === null) {
    return;
  }
  let index = job.index;
  if (job.details !== known) {
    index = known.library.flatPaths.indexOf(job.path);
    if (index === -1 || known.size[index] !== job.size || known.modified[index] !== job.modified) {
      return;
    }
  }
  known.textLearned(index, outcome);
}

function coverLearned(job, answer) {
  if (answer.ok && job.details === currentDetails()) {
    saveCover(job, answer);
  }
}

async function saveCover(job, answer) {
  const learned = { pages: answer.pages, title: answer.title, author: answer.author };
  try {
    await server.saveFileDetails({ path: job.path, size: job.size, modified: job.modified, ...learned, cover: answer.cover });
  } catch (error) {
    // Refused (the file changed since its details) or the program away: the file
    // is tried again with the next library's details; one the program could not
    // keep, after the pass's wait.
    if (error instanceof server.Unavailable) {
      unsentCovers.push({ job, answer });
      hold(Saves.Details);
    }
    return;
  }
  savesFail(Saves.Details, false);
  job.details.learned(job.index, { ...learned, drawn: answer.cover === null ? Drawn.Failed : Drawn.Drawn });
}

// Each library's details start the pass afresh; jobs of an older one are let finish,
// their covers unsaved. The pass starts once the text states are settled.
onDetails((arrived, index) => {
  if (index !== null) {
    return;
  }
  details = arrived;
  taken = new Uint8Array(arrived.count);
  cursor = 0;
});

onTexts((settled) => {
  if (settled === details) {
    cursor = 0;
    coversWanted();
  }
});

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
// The pass reads with as many workers as the machine can spare (its cores less one)
// once the user has left the page alone for QUIET_MS, and with BUSY_WORKERS from the
// user's first input on (pointer, key, wheel, scroll, anywhere in the page, the reader
// included): the workers beyond those are told at once to pause after the page they
// are reading, and go on from there once the page is quiet again, so that no work is
// lost and no file read twice. A worker of its own draws the covers of the rows on
// screen, one file at a time and its cover alone, so that they never wait behind
// long texts. A worker is given its next file as soon as it has read the one at hand
// and has only its saving left (the job is then 'saving'; see SAVES_BEHIND), so that
// it does not sit idle while the program keeps the text; and while the
// page is left alone, files are handed out at once, not at the page's next idle
// moment. The page tells the workers reading (not those only saving) in the root
// element's data-pass-workers, and the number it may read with in data-pass-limit.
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

import { drawnUnreadable } from './details_answer.js';
import { currentDetails, Drawn, onDetails, onTexts, TextState } from './file_details.js';
import { entriesOfPaths } from './list_sorting.js';
import { Saves, savesFail } from './save_notice.js';
import * as server from './server.js';
import { state } from './state.js';

const BUSY_WORKERS = 2;
const IDLE_WORKERS = idleWorkers();
const QUIET_MS = 3000;
const INPUTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'scroll', 'touchstart'];
const STALL_MS = stallLimit();
const IDLE_WAIT_MS = 1000;
const UNKEPT_WAIT_MS = 20000;
// The texts a worker may still be saving while it reads the next file: each holds
// the last piece of a file's text in the worker. And the texts being saved that let
// workers read on meanwhile, whatever their count: the program keeps one text at a
// time, so that more saves only wait there, each holding one of the few connections
// the browser opens to the program, which the workers' reading needs too.
const SAVES_BEHIND = 1;
const SAVES_AT_ONCE = 2;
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
// The text workers, as many as IDLE_WORKERS at most; those from `limit` on are paused
// (`paused`: told to; `stopped`: the worker said it did) or ended once free. A slot's
// `job` is the one its worker reads; `saving`, by id, those it only saves now.
const slots = [];
const coverSlot = newSlot();
let limit = BUSY_WORKERS;
let lastInput = 0;
let quietTimer = null;
// Whether the user has left the page alone for QUIET_MS.
let quietNow = false;
let toldWorkers = null;
const onScreen = new Set();
// The paths the workers have open, whichever library's details gave them.
const opened = new Set();
let jobs = 0;

// The cores the machine can spare. The suites set it through the page's own storage,
// so that they see the pass widen on a machine of two cores too; read once.
function idleWorkers() {
  const spare = Math.min(64, (navigator.hardwareConcurrency || 1) - 1);
  let asked = 0;
  try {
    asked = Number(localStorage.getItem('quillmere.idleWorkers'));
  } catch {
    // No storage: the machine's count.
  }
  return Math.max(BUSY_WORKERS, Number.isInteger(asked) && asked > 0 && asked <= 64 ? asked : spare);
}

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
  const wanted = untaken(index);
  return wanted !== 0 && isOpen(index) ? 0 : wanted;
}

function isOpen(index) {
  return opened.has(details.library.flatPaths[index]);
}

// What of the file at `index` no job has taken up yet, whether a worker has it open or not.
function untaken(index) {
  if (index < 0 || index >= taken.length || !details.looked(index)) {
    return 0;
  }
  let wanted = 0;
  // A file an older page found without a cover, not saying why, is tried once more to learn it.
  const drawn = details.drawn[index];
  if ((drawn === Drawn.Unknown || drawn === Drawn.Unexplained) && (taken[index] & COVER) === 0) {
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

// The cursor passes only the files nothing is left to take up of: a file open for
// its cover alone (a row on screen, or any file while the texts were paused) still
// wants its text, which the next file to begin must not leave behind. Such files are
// as few as the workers, and the files taken meanwhile past them are passed over.
function nextInLibrary() {
  while (cursor < taken.length && untaken(cursor) === 0) {
    cursor++;
  }
  for (let index = cursor; index < taken.length; index++) {
    if (wants(index) !== 0) {
      return index;
    }
  }
  return -1;
}

function nextCoverOnScreen() {
  for (const shown of onScreen) {
    for (const index of shown()) {
      if ((wants(index) & COVER) !== 0) {
        return index;
      }
    }
  }
  return -1;
}

// Gives each free worker a file: one on screen or a favourite at once, any other
// only while the page is idle; the cover worker, a cover on screen. Nothing starts
// before the text states are settled.
function pump(idle = false) {
  if (held || details === null || details !== currentDetails() || details.textsKnown === null) {
    return;
  }
  fit();
  if (coverSlot.job === null) {
    const index = nextCoverOnScreen();
    if (index !== -1) {
      start(coverSlot, index, COVER);
    }
  }
  for (let at = 0; at < limit; at++) {
    slots[at] ??= newSlot();
    const slot = slots[at];
    if (slot.job !== null || (slot.saving.size > 0 && (slot.saving.size > SAVES_BEHIND || saving() > SAVES_AT_ONCE))) {
      continue;
    }
    let index = nextOnScreen();
    if (index === -1) {
      index = nextFavourite();
    }
    if (index === -1 && (idle || quietNow)) {
      index = nextInLibrary();
    }
    if (index === -1) {
      if (nextInLibrary() === -1) {
        endSpareWorkers();
      } else if (!idle && !quietNow) {
        askIdle();
      }
      break;
    }
    start(slot, index);
  }
  tell();
}

// With nothing left to read, the free workers beyond the two go, and their memory with them.
function endSpareWorkers() {
  slots.forEach((slot, at) => {
    if (at >= BUSY_WORKERS && free(slot)) {
      endWorker(slot);
    }
  });
}

function newSlot() {
  return { worker: null, job: null, saving: new Map(), paused: false, stopped: false };
}

function saving() {
  return slots.reduce((count, slot) => count + slot.saving.size, 0);
}

// Whether the slot's worker has nothing to do, not even a text to save.
function free(slot) {
  return slot.job === null && slot.saving.size === 0;
}

// Pauses the jobs of the workers beyond the limit and lets those within it go on;
// ends the free workers beyond it, whose memory the page may want back.
function fit() {
  slots.forEach((slot, at) => {
    if (at >= limit && free(slot)) {
      endWorker(slot);
    } else if (at >= limit && slot.job !== null && !slot.paused) {
      slot.paused = true;
      slot.worker.postMessage({ control: 'pause' });
    } else if (at < limit && slot.paused) {
      slot.paused = false;
      slot.stopped = false;
      slot.job.progressAt = performance.now();
      slot.worker.postMessage({ control: 'resume' });
    }
  });
}

// What the suites and the benchmark watch: the text workers reading now (told to
// pause but not yet stopped counts as reading), how many may, and the jobs not yet
// over, covers' and those saving included: with none, every text the pass began has
// been kept or given up.
function tell() {
  const reading = slots.filter((slot) => slot.job !== null && !slot.stopped).length;
  const open = [...slots, coverSlot].reduce((count, slot) => count + (slot.job === null ? 0 : 1) + slot.saving.size, 0);
  const told = `${reading} ${limit} ${open}`;
  if (told !== toldWorkers) {
    toldWorkers = told;
    document.documentElement.dataset.passWorkers = String(reading);
    document.documentElement.dataset.passLimit = String(limit);
    document.documentElement.dataset.passJobs = String(open);
  }
}

function userActed() {
  lastInput = performance.now();
  quietNow = false;
  if (limit !== BUSY_WORKERS) {
    limit = BUSY_WORKERS;
    fit();
    tell();
  }
  quietTimer ??= setTimeout(quiet, QUIET_MS);
}

function quiet() {
  const left = QUIET_MS - (performance.now() - lastInput);
  if (left > 0) {
    quietTimer = setTimeout(quiet, left);
    return;
  }
  quietTimer = null;
  quietNow = true;
  limit = IDLE_WORKERS;
  coversWanted();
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
      finishAll(slot, null);
    };
  }
  return slot.worker;
}

function endWorker(slot) {
  slot.worker?.terminate();
  slot.worker = null;
}

function start(slot, index, allowed = COVER | TEXT) {
  const wanted = wants(index) & allowed;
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
    // A paused job makes no progress of its own will.
    if (slot.paused) {
      job.progressAt = performance.now();
    }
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
    // The other jobs the worker had say nothing of their files.
    finishAll(slot, null);
  }, Math.max(0, STALL_MS - (performance.now() - job.progressAt)));
}

function finishAll(slot, outcome) {
  for (const job of [slot.job, ...slot.saving.values()]) {
    finish(slot, job, outcome);
  }
}

function heard(slot, message) {
  const reading = slot.job !== null && message.id === slot.job.id;
  const job = reading ? slot.job : slot.saving.get(message.id);
  if (job === undefined) {
    return;
  }
  job.progressAt = performance.now();
  if (message.kind === 'paused') {
    slot.stopped = reading && slot.paused;
    tell();
  } else if (message.kind === 'read' && reading) {
    // The worker is free for the next file while this one's text is saved.
    slot.job = null;
    slot.saving.set(job.id, job);
    slot.paused = false;
    slot.stopped = false;
    tell();
    coversWanted();
  } else if (message.kind === 'details' && job.cover) {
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
  if (job === null || (slot.job !== job && slot.saving.get(job.id) !== job)) {
    return;
  }
  clearTimeout(job.timer);
  if (slot.job === job) {
    slot.job = null;
    slot.paused = false;
    slot.stopped = false;
  } else {
    slot.saving.delete(job.id);
  }
  opened.delete(job.path);
  tell();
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

// A file that could not be opened is saved with why (answer.unreadable), so that it is
// marked as such and not opened again until it changes.
async function saveCover(job, answer) {
  const learned = { pages: answer.pages, title: answer.title, author: answer.author };
  const why = answer.cover === null && answer.unreadable !== undefined ? { unreadable: answer.unreadable } : {};
  try {
    await server.saveFileDetails({ path: job.path, size: job.size, modified: job.modified, ...learned, cover: answer.cover, ...why });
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
  const drawn = answer.cover !== null ? Drawn.Drawn : why.unreadable === undefined ? Drawn.Failed : drawnUnreadable(why.unreadable);
  job.details.learned(job.index, { ...learned, drawn });
}

// Each library's details start the pass afresh; jobs of an older one are let finish,
// their covers unsaved. The pass starts once the text states are settled.
onDetails((arrived, index) => {
  if (index !== null) {
    return;
  }
  details = arrived;
  taken = new Uint8Array(arrived.count);
  // A file only a cloud service holds would be downloaded by its reading: the pass
  // leaves it to the user's own opening.
  for (let index = 0; index < arrived.count; index++) {
    if (arrived.onlineOnly(index)) {
      taken[index] = COVER | TEXT;
    }
  }
  cursor = 0;
});

// The page starts as used: its first moments are the user's.
for (const type of INPUTS) {
  addEventListener(type, userActed, { capture: true, passive: true });
}
userActed();

onTexts((settled) => {
  if (settled === details) {
    cursor = 0;
    coversWanted();
  }
});

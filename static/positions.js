// Reading positions: the one kept for a file as it opens, and the reader's on
// their way to the program. The reader notes a position whenever it settles; the
// notes are gathered and sent as one batch at most once every SEND_EVERY_MS, and
// whatever still waits goes at once when a file closes or the page is hidden (a
// request kept alive past the page's end). A batch is done only once the program
// answers that it kept it: until then its positions wait again (unless newer ones
// replaced them), sent again further apart each time, and the page says that
// positions are not being saved while the program answers so.

import { Saves, savesFail } from './save_notice.js';
import * as server from './server.js';
import { readPosition } from './viewer_layout.js';

const SEND_EVERY_MS = 1500;
// After a failed batch the next waits twice as long as the one before, up to this.
const RETRY_AT_MOST_MS = 15000;
// A change waits at least this long, so that one scroll makes one note.
const GATHER_MS = 700;

const waiting = new Map();
const listeners = [];
let timer = null;
let lastSent = 0;
let sendEvery = SEND_EVERY_MS;

// The position kept for the file, or null when there is none or it cannot be had.
export async function keptPosition(path) {
  try {
    return readPosition(await server.getPosition(path));
  } catch (error) {
    console.error(`reading the position of ${path} failed: ${error.message}`);
    return null;
  }
}

// `listener(path, position)` hears of every position noted, before it is sent.
export function onPositionNoted(listener) {
  listeners.push(listener);
}

export function notePosition(path, position) {
  waiting.set(path, position);
  for (const listener of listeners) {
    listener(path, position);
  }
  schedule();
}

function schedule() {
  if (timer === null) {
    const wait = Math.max(GATHER_MS, lastSent + sendEvery - Date.now());
    timer = setTimeout(() => send({ keepalive: false }), wait);
  }
}

async function send({ keepalive }) {
  clearTimeout(timer);
  timer = null;
  if (waiting.size === 0) {
    return;
  }
  const batch = [...waiting].map(([path, position]) => ({ path, ...position }));
  waiting.clear();
  lastSent = Date.now();
  try {
    await server.savePositions(batch, { keepalive });
  } catch (error) {
    // What failed is tried again with the next batch, unless a newer note replaced
    // it; a batch sent as the page went away is kept too, for the page may stay.
    console.error(`saving ${batch.length} reading positions failed: ${error.message}`);
    for (const { path, ...position } of batch) {
      if (!waiting.has(path)) {
        waiting.set(path, position);
      }
    }
    sendEvery = Math.min(sendEvery * 2, RETRY_AT_MOST_MS);
    // A program that does not answer at all is the library's banner to tell.
    if (!(error instanceof server.ServerGone)) {
      savesFail(Saves.Positions, true);
    }
    schedule();
    return;
  }
  sendEvery = SEND_EVERY_MS;
  savesFail(Saves.Positions, false);
}

// Sends what waits now.
export function sendPositionsNow() {
  return send({ keepalive: true });
}

addEventListener('pagehide', sendPositionsNow);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') {
    sendPositionsNow();
  }
});

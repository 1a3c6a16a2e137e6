// Reading positions: the one kept for a file as it opens, and the reader's on
// their way to the program. The reader notes a position whenever it settles; the
// notes are gathered and sent as one batch at most once every SEND_EVERY_MS, and
// whatever still waits goes at once when a file closes or the page is hidden (a
// request kept alive past the page's end).

import * as server from './server.js';
import { readPosition } from './viewer_layout.js';

const SEND_EVERY_MS = 1500;
// A change waits at least this long, so that one scroll makes one note.
const GATHER_MS = 700;

const waiting = new Map();
const listeners = [];
let timer = null;
let lastSent = 0;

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
    const wait = Math.max(GATHER_MS, lastSent + SEND_EVERY_MS - Date.now());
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
    // What failed is tried again with the next batch, unless a newer note replaced it.
    console.error(`saving ${batch.length} reading positions failed: ${error.message}`);
    if (!keepalive) {
      for (const { path, ...position } of batch) {
        if (!waiting.has(path)) {
          waiting.set(path, position);
        }
      }
      schedule();
    }
  }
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

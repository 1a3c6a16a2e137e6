// The program's life as the page sees it: the heartbeats that keep it running,
// the banner shown while it does not answer, and quitting it, after which the
// page only says that it has ended.

import { $ } from './dom.js';
import { closeViewer } from './reader.js';
import * as server from './server.js';

let heartbeat = null;
let ended = false;

// Once the program has been ended, its silence is expected.
function showAnswered(alive) {
  if (alive) {
    $('server-banner').hidden = true;
  } else if (!ended) {
    $('server-banner').hidden = false;
  }
}

// Shows the program's answers, and its silence, from the page's calls and the
// heartbeats alike, and starts the beats.
export function watchProgram() {
  server.watchConnection(showAnswered);
  heartbeat = new Worker('/static/heartbeat_worker.js', { type: 'module' });
  heartbeat.addEventListener('message', (event) => showAnswered(event.data.alive));
}

async function quit() {
  ended = true;
  heartbeat?.terminate();
  $('server-banner').hidden = true;
  // The file's last position is kept before the program goes.
  await closeViewer().catch(() => {});
  await server.shutdown();
  $('ended').hidden = false;
  document.body.dataset.screen = 'ended';
}

// Quitting cannot be undone from the page, so it is asked for twice.
export function bindQuit() {
  $('quit-button').addEventListener('click', () => {
    $('quit-dialog').returnValue = '';
    $('quit-dialog').showModal();
  });
  $('quit-dialog').addEventListener('close', () => {
    if ($('quit-dialog').returnValue === 'quit') {
      quit();
    } else {
      $('quit-button').focus();
    }
  });
}

addEventListener('unhandledrejection', (event) => {
  // A lost server is shown by its banner; anything else is a fault of the page.
  if (event.reason instanceof server.ServerGone) {
    event.preventDefault();
  }
});

// Heartbeats for the program, which ends a few seconds after the last one.
// A worker of its own, because browsers throttle the timers of a background
// tab (down to once a minute) but leave a dedicated worker's alone. Each beat
// tells the page whether the program answered.

import { heartbeat } from './server.js';

const PERIOD_MS = 2000;

async function beat() {
  postMessage({ alive: await heartbeat() });
}

beat();
setInterval(beat, PERIOD_MS);

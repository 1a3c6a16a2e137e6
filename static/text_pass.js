// The text pass as the page shows it: a line below the library's rows that says of
// how many files the text has been read, hidden once all have, and the button that
// pauses the pass and resumes it, whose state is remembered. The pass itself is the
// cover pass's (covers.js).

import { pauseTexts } from './covers.js';
import { $ } from './dom.js';
import { currentDetails, onDetails, onTexts } from './file_details.js';
import { numbers } from './format.js';
import { recall, remember } from './page_state.js';

// The line is written again at most this often: each file read would otherwise
// rewrite it, and a screen reader would say each.
const SHOW_EVERY_MS = 1000;

let paused = false;
let showAsked = null;

function show() {
  showAsked = null;
  const details = currentDetails();
  const counts = details?.textsKnown ? details.textCounts() : null;
  const done = counts === null || counts.known >= counts.files;
  $('text-pass').hidden = done;
  if (done) {
    return;
  }
  const count = `נקראו ${numbers.format(counts.known)} מתוך ${numbers.format(counts.files)} קבצים`;
  $('text-pass-count').textContent = paused ? `קריאת הטקסט מושהית · ${count}` : count;
  $('text-pass-toggle').textContent = paused ? 'המשך' : 'השהיה';
  $('text-pass-toggle').title = paused ? 'המשך קריאת הטקסט של הקבצים' : 'השהיית קריאת הטקסט של הקבצים';
}

function showSoon() {
  showAsked ??= setTimeout(show, SHOW_EVERY_MS);
}

function showNow() {
  clearTimeout(showAsked);
  show();
}

export function bindTextPass() {
  paused = recall('textsPaused', false, (value) => typeof value === 'boolean');
  pauseTexts(paused);
  $('text-pass-toggle').addEventListener('click', () => {
    paused = !paused;
    remember('textsPaused', paused);
    pauseTexts(paused);
    showNow();
  });
  onDetails((details, index) => (index === null ? showNow() : showSoon()));
  onTexts(showNow);
}

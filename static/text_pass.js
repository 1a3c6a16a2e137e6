// The text pass as the page shows it: a line below the library's rows that says of
// how many files the text has been read, and once all have, that the pass has
// finished; how many files could not be read, as a button that lists them with the
// reason; and the button that pauses the pass and resumes it, whose state is
// remembered. The pass itself is the cover pass's (covers.js).

import { pauseTexts } from './covers.js';
import { $, element } from './dom.js';
import { currentDetails, onDetails, onTexts, TextState, unreadableOf } from './file_details.js';
import { numbers } from './format.js';
import { nameDirection, shownName } from './names.js';
import { recall, remember } from './page_state.js';
import { nameAndFolder } from './paths.js';
import { UNREADABLE_WORDS } from './unreadable.js';

// The line is written again at most this often: each file read would otherwise
// rewrite it, and a screen reader would say each.
const SHOW_EVERY_MS = 1000;
// Why a file's text could not be read, by what the pass recorded of it, as the list
// of such files says it when the file's kind of unreadable (unreadable.js) is not
// known. Each state named here counts as not read.
const UNREAD = new Map([
  [TextState.Failed, 'הקובץ פגום, מוגן בסיסמה או אינו PDF, או שקריאתו ארכה יותר מדי'],
]);
// The list names this many files at most, and tells how many more there are.
const LISTED_AT_MOST = 500;

let paused = false;
let showAsked = null;

// How many files the pass reads (those the program could look at, online-only files
// aside, which it leaves), of how many it has done, and the indices of those it could not read.
function tally(details) {
  let files = 0;
  let known = 0;
  const unread = [];
  for (let index = 0; index < details.count; index++) {
    if (details.looked(index) && !details.onlineOnly(index)) {
      const state = details.texts[index];
      files++;
      known += state === TextState.Unknown ? 0 : 1;
      if (UNREAD.has(state)) {
        unread.push(index);
      }
    }
  }
  return { files, known, unread };
}

function unreadText(count) {
  return count === 1 ? 'קובץ אחד לא נקרא' : `${numbers.format(count)} לא נקראו`;
}

function countText({ files, known, unread }) {
  if (known < files) {
    const count = `נקראו ${numbers.format(known)} מתוך ${numbers.format(files)} קבצים`;
    return paused ? `קריאת הטקסט מושהית · ${count}` : count;
  }
  return unread.length === 0 ? 'כל הקבצים נקראו' : 'קריאת הטקסט הסתיימה';
}

function show() {
  showAsked = null;
  const details = currentDetails();
  const counts = details?.textsKnown ? tally(details) : null;
  $('text-pass').hidden = counts === null || counts.files === 0;
  if (counts === null) {
    return;
  }
  const finished = counts.known >= counts.files;
  $('text-pass-count').textContent = countText(counts);
  $('text-pass-unread').hidden = counts.unread.length === 0;
  $('text-pass-unread').textContent = unreadText(counts.unread.length);
  $('text-pass-toggle').hidden = finished;
  $('text-pass-toggle').textContent = paused ? 'המשך' : 'השהיה';
  $('text-pass-toggle').title = paused ? 'המשך קריאת הטקסט של הקבצים' : 'השהיית קריאת הטקסט של הקבצים';
  if ($('unread-dialog').open) {
    listUnread(details, counts.unread);
  }
}

function showSoon() {
  showAsked ??= setTimeout(show, SHOW_EVERY_MS);
}

function showNow() {
  clearTimeout(showAsked);
  show();
}

function unreadWhy(details, index) {
  const kind = unreadableOf(index);
  return kind === null ? UNREAD.get(details.texts[index]) : UNREADABLE_WORDS[kind].means;
}

function listUnread(details, unread) {
  const listed = unread.slice(0, LISTED_AT_MOST);
  $('unread-list').replaceChildren(...listed.map((index) => {
    const path = details.library.flatPaths[index];
    const { name, folder } = nameAndFolder(path);
    return element('li', { 'data-path': path, title: path },
      element('bdi', { class: 'name', dir: nameDirection(name) }, shownName(name)),
      element('bdi', { class: 'sub' }, folder),
      element('span', { class: 'sub unread-why' }, unreadWhy(details, index)));
  }));
  const more = unread.length - listed.length;
  $('unread-more').hidden = more === 0;
  $('unread-more').textContent = more === 1 ? 'ועוד קובץ אחד' : `ועוד ${numbers.format(more)} קבצים`;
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
  $('text-pass-unread').addEventListener('click', () => {
    const details = currentDetails();
    if (details?.textsKnown) {
      listUnread(details, tally(details).unread);
      $('unread-dialog').showModal();
    }
  });
  onDetails((details, index) => (index === null ? showNow() : showSoon()));
  onTexts(showNow);
}

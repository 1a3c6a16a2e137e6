// The reading history: the short row of files read last above the library (the
// page each was left at and how much of it was read), and the dialog with every
// file read, newest first, searchable, where an entry or all of them can go.
//
// The program gives the history in pages. The first is small and comes at once, for
// the row; the rest follow in the background, one page at a time, since the rows'
// marks, the order by last read and the search all need every file read (the program
// keeps at most 100,000). The dialog draws a stretch of the entries it finds and more
// when asked, so that a long history never makes a long list at once.

import { $, element, iconElement } from './dom.js';
import { numbers } from './format.js';
import { nameDirection, shownName } from './names.js';
import { onReadElsewhere } from './opened.js';
import { nameAndFolder } from './paths.js';
import { isGone } from './pinned.js';
import { onPositionNoted } from './positions.js';
import { MAX_HISTORY_LIMIT } from './program_limits.js';
import * as server from './server.js';
import { extendHistory, noteRead, setHistory, state } from './state.js';
import { Fold, fold, holdsAll, queryTerms } from './text.js';
import { readShare } from './viewer_layout.js';
import { refreshRows } from './views.js';

// How many of the files read last the row above the library offers.
const RECENT = 3;
// The first page, enough for the row even with the file open now left out, and each
// page after it, the most the program gives at once.
const FIRST_PAGE = 100;
const PAGE = MAX_HISTORY_LIMIT;
// The entries the dialog draws at first and adds each time more are asked for.
const STRETCH = 100;
const when = new Intl.DateTimeFormat('he-IL', { dateStyle: 'medium', timeStyle: 'short' });

let opener = () => {};
let redraw = 0;
// Counts the loads begun, so that one the history was cleared under stops; whether
// the last one has brought every page.
let loads = 0;
let complete = false;
let drawn = STRETCH;
// Each path's name and folder folded for the search, made once.
const folded = new Map();

function pageText(entry) {
  return `עמוד ${numbers.format(entry.page)} מתוך ${numbers.format(entry.pages)}`;
}

function readBar(entry) {
  const bar = element('span', { class: 'read-bar', role: 'presentation' }, element('span'));
  bar.style.setProperty('--read', String(readShare(entry)));
  return bar;
}

function bookIcon() {
  const made = iconElement('book');
  made.classList.add('book');
  return made;
}

// The files to go on reading: the history's newest, but not the file open now.
// Without a history (an older program's settings), the file read last alone.
function recentEntries() {
  const entries = state.history.length > 0 ? state.history : state.lastRead === '' ? [] : [{ path: state.lastRead }];
  return entries.filter((entry) => entry.path !== state.openPath).slice(0, RECENT);
}

export function showContinue() {
  const entries = recentEntries();
  $('continue').hidden = entries.length === 0;
  $('continue-list').replaceChildren(...entries.map((entry) => {
    const { name, folder } = nameAndFolder(entry.path);
    const gone = isGone(entry.path);
    const sub = gone ? 'הקובץ כבר אינו בספרייה' : entry.page === undefined ? folder : `${folder} · ${pageText(entry)}`;
    const card = element('button', { type: 'button', class: `continue-card${gone ? ' gone' : ''}`, title: entry.path },
      bookIcon(),
      element('span', { class: 'continue-text' },
        element('bdi', { class: 'name', dir: nameDirection(name) }, shownName(name)),
        element('bdi', { class: 'sub' }, sub),
        ...(entry.page === undefined ? [] : [readBar(entry)])));
    card.addEventListener('click', () => opener(entry.path));
    return element('li', {}, card);
  }));
  $('history-button').hidden = state.history.length === 0;
}

const wellFormed = (entries) => entries.filter((entry) => typeof entry?.path === 'string');

export async function loadHistory() {
  const load = ++loads;
  complete = false;
  try {
    let { entries, next } = await server.historyPage(FIRST_PAGE);
    if (load !== loads) {
      return;
    }
    setHistory(wellFormed(entries));
    showAll();
    while (next !== null) {
      ({ entries, next } = await server.historyPage(PAGE, next));
      if (load !== loads) {
        return;
      }
      extendHistory(wellFormed(entries));
      showAll();
    }
  } catch (error) {
    console.error(`reading the history failed: ${error.message}`);
  }
  if (load === loads) {
    complete = true;
    showAll();
  }
}

function showAll() {
  showContinue();
  refreshRows();
  if ($('history-dialog').open) {
    showHistory();
  }
}

function foldedOf(path) {
  let text = folded.get(path);
  if (text === undefined) {
    const { name, folder } = nameAndFolder(path);
    text = `${fold(name, Fold.Name)}\n${fold(folder, Fold.Name)}`;
    folded.set(path, text);
  }
  return text;
}

function showHistory() {
  const terms = queryTerms($('history-search').value);
  const found = terms.length === 0 ? state.history : state.history.filter((entry) => holdsAll(foldedOf(entry.path), terms));
  const shown = found.slice(0, drawn);
  // More to draw, or, while pages are still coming, perhaps more to find.
  const more = $('history-more');
  more.hidden = found.length <= drawn && complete;
  more.disabled = found.length <= drawn;
  more.textContent = found.length <= drawn ? 'טוען עוד מההיסטוריה…' : 'הצגת עוד';
  $('history-list').replaceChildren(...shown.map((entry) => {
    const { name, folder } = nameAndFolder(entry.path);
    const open = element('button', { type: 'button', class: 'history-open', title: entry.path },
      element('bdi', { class: 'name', dir: nameDirection(name) }, shownName(name)),
      element('bdi', { class: 'sub' }, folder),
      element('span', { class: 'sub' }, `${pageText(entry)} · ${when.format(entry.updated)}`),
      readBar(entry));
    open.addEventListener('click', () => {
      $('history-dialog').close();
      opener(entry.path);
    });
    const remove = element('button', {
      type: 'button', class: 'tool icon-only', title: 'הסרה מההיסטוריה', 'aria-label': `הסרת ${shownName(name)} מההיסטוריה`,
    }, iconElement('close'));
    remove.addEventListener('click', () => removeEntry(entry.path));
    return element('li', { 'data-path': entry.path }, open, remove);
  }));
  $('history-empty').hidden = state.history.length > 0 || !complete;
  $('history-empty').textContent = 'עוד לא נקרא כאן אף קובץ.';
  $('history-clear').disabled = state.history.length === 0;
}

async function removeEntry(path) {
  folded.delete(path);
  setHistory(state.history.filter((entry) => entry.path !== path));
  showAll();
  await server.removeHistory(path);
}

async function clearAll() {
  // A load still under way would bring back what was cleared.
  loads++;
  complete = true;
  folded.clear();
  setHistory([]);
  showAll();
  await server.clearHistory();
  $('history-search').focus();
}

// `open(path)` reads a file chosen from the history.
export function bindHistory(open) {
  opener = open;
  $('history-button').addEventListener('click', () => {
    $('history-search').value = '';
    drawn = STRETCH;
    showHistory();
    $('history-dialog').showModal();
  });
  $('history-search').addEventListener('input', () => {
    drawn = STRETCH;
    showHistory();
  });
  $('history-more').addEventListener('click', () => {
    drawn += STRETCH;
    showHistory();
  });
  $('history-clear').addEventListener('click', clearAll);
  // The reader's moves, here or in a tab of its own, show in the row and the
  // marks at once, one redraw a frame.
  const noted = (path, position, time) => {
    noteRead(path, position, time);
    if (redraw === 0) {
      redraw = requestAnimationFrame(() => {
        redraw = 0;
        showAll();
      });
    }
  };
  onPositionNoted((path, position) => noted(path, position, Date.now()));
  onReadElsewhere(noted);
}

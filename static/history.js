// The reading history: the short row of files read last above the library (the
// page each was left at and how much of it was read), and the dialog with every
// file read, newest first, searchable, where an entry or all of them can go.

import { $, element, iconElement } from './dom.js';
import { numbers } from './format.js';
import { nameDirection, shownName } from './names.js';
import { nameAndFolder } from './paths.js';
import { isGone } from './pinned.js';
import { onPositionNoted } from './positions.js';
import * as server from './server.js';
import { noteRead, setHistory, state } from './state.js';
import { fold, holdsAll, queryTerms } from './text.js';
import { readShare } from './viewer_layout.js';
import { refreshRows } from './views.js';

// How many of the files read last the row above the library offers.
const RECENT = 3;
const when = new Intl.DateTimeFormat('he-IL', { dateStyle: 'medium', timeStyle: 'short' });

let opener = () => {};
let redraw = 0;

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

export async function loadHistory() {
  try {
    setHistory((await server.history()).filter((entry) => typeof entry?.path === 'string'));
  } catch (error) {
    console.error(`reading the history failed: ${error.message}`);
    return;
  }
  showAll();
}

function showAll() {
  showContinue();
  refreshRows();
  if ($('history-dialog').open) {
    showHistory();
  }
}

function showHistory() {
  const terms = queryTerms($('history-search').value);
  const shown = state.history.filter((entry) => {
    const { name, folder } = nameAndFolder(entry.path);
    return holdsAll(`${fold(name)}\n${fold(folder)}`, terms);
  });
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
  $('history-empty').hidden = state.history.length > 0;
  $('history-empty').textContent = 'עוד לא נקרא כאן אף קובץ.';
  $('history-clear').disabled = state.history.length === 0;
}

async function removeEntry(path) {
  setHistory(state.history.filter((entry) => entry.path !== path));
  showAll();
  await server.removeHistory(path);
}

async function clearAll() {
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
    showHistory();
    $('history-dialog').showModal();
  });
  $('history-search').addEventListener('input', showHistory);
  $('history-clear').addEventListener('click', clearAll);
  // The reader's moves show in the row and the marks at once, one redraw a frame.
  onPositionNoted((path, position) => {
    noteRead(path, position, Date.now());
    if (redraw === 0) {
      redraw = requestAnimationFrame(() => {
        redraw = 0;
        showAll();
      });
    }
  });
}

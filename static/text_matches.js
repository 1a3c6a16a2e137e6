// The search's matches inside the files: the pages whose text holds the query's
// words, asked of the program at each change of the query and shown under the
// view's name matches. Choosing one reads the file at that page, the words found
// by the reader's own find. Only the answer to the query now in the box is shown:
// a newer query aborts the request of an older one.
//
// A search that took the program too long says so in a quiet line under what it
// found, with a button that goes on where it stopped: the next pages found are added
// under those shown.
//
// The region's data-query is the search box's value that the matches shown
// belong to, written in the same task as they are.

import { $, element } from './dom.js';
import { onDetails } from './file_details.js';
import { numbers } from './format.js';
import { nameDirection, shownName } from './names.js';
import { recall, remember } from './page_state.js';
import { openFile } from './reader.js';
import * as server from './server.js';
import { state } from './state.js';

const LIMIT = 30;
const WORD = /[\p{L}\p{N}]/u;
// Where a search that timed out stopped, as the program writes it (an int64).
const POSITION = /^\d{1,19}$/;

const region = $('text-matches');
const list = $('text-matches-list');
const toggle = $('text-matches-toggle');
const slow = $('text-matches-slow');
const goOn = $('text-matches-go-on');

// The request on its way: its query's key and what aborts it.
let asked = null;
// The key of the query whose matches are shown, in which library, the matches listed
// and, when its search timed out, where it stopped.
const nothingShown = { key: null, library: null, found: [], after: null };
let shown = nothingShown;
let open = recall('textMatchesOpen', true, (value) => typeof value === 'boolean');

// Queries that differ only in blanks at their ends or between words ask the same.
function keyOf(query) {
  return query.trim().replace(/\s+/g, ' ');
}

export function bindTextMatches() {
  toggle.addEventListener('click', () => {
    open = !open;
    remember('textMatchesOpen', open);
    showOpen();
  });
  list.addEventListener('click', onMatchClick);
  goOn.addEventListener('click', goOnSearching);
  list.addEventListener('keydown', onMatchKey);
  // Matches are shown only for files of the library on screen whose details the
  // program has: once they arrive, the query is asked again.
  onDetails((_, index) => {
    if (index === null) {
      shown = nothingShown;
      searchText($('search').value);
    }
  });
  showOpen();
}

// Asks for the text matches of `query`, the search box's value.
export function searchText(query) {
  const key = keyOf(query);
  if (asked?.key === key) {
    return;
  }
  asked?.controller.abort();
  asked = null;
  if (key === shown.key && state.library === shown.library) {
    region.dataset.query = query;
    return;
  }
  if (!WORD.test(key) || state.library === null) {
    show(key, query, { matches: [], unranked: false });
    return;
  }
  ask(key, null, (answer) => show(key, $('search').value, answer), () => {
    show(key, $('search').value, { matches: [], unranked: false });
  });
}

// Asks the program for `key`'s matches, after `after` when it is a position; `then`
// takes the answer, `failed` follows a failure, unless another request came first.
function ask(key, after, then, failed) {
  const controller = new AbortController();
  asked = { key, controller };
  server.searchText(key, LIMIT, controller.signal, after).then(
    (answer) => {
      if (asked?.controller === controller) {
        asked = null;
        then(answer);
      }
    },
    (error) => {
      if (asked?.controller === controller) {
        asked = null;
        console.error(`searching the files' text failed: ${error.message}`);
        failed();
      }
    },
  );
}

// Goes on with the search shown from where it stopped.
function goOnSearching() {
  const { key, after } = shown;
  if (after === null || asked !== null) {
    return;
  }
  goOn.disabled = true;
  const listed = list.querySelectorAll('.text-match').length;
  ask(key, after, (answer) => {
    show(key, $('search').value, answer, shown.found);
    // Once the button has gone, the keyboard goes on at the first page added.
    const added = links()[listed];
    if (slow.hidden && added !== undefined && open) {
      focusMatch(added);
    }
  }, () => {
    goOn.disabled = false;
  });
}

// The answer's matches that are files of the library on screen, each with its
// place in the flat list.
function matchesShown(answer) {
  const library = state.library;
  const found = [];
  for (const match of Array.isArray(answer.matches) ? answer.matches : []) {
    if (library === null || match.index === null || !library.holds(match.path)) {
      continue;
    }
    const entry = library.flatPaths[match.index] === match.path ? match.index : library.flatPaths.indexOf(match.path);
    found.push({ ...match, entry });
  }
  return found;
}

// Shows the answer's matches, after `before`, those already listed when the search went on.
function show(key, query, answer, before = []) {
  const listed = new Set(before.map((match) => `${match.page} ${match.path}`));
  const found = [...before, ...matchesShown(answer).filter((match) => !listed.has(`${match.page} ${match.path}`))];
  const timedOut = answer.timed_out === true && typeof answer.after === 'string' && POSITION.test(answer.after);
  shown = { key, library: state.library, found, after: timedOut ? answer.after : null };
  list.replaceChildren(...found.map((match, at) => matchItem(match, key, at === 0)));
  $('text-matches-count').textContent = numbers.format(found.length);
  const full = answer.matches?.length === LIMIT;
  const note = $('text-matches-note');
  note.textContent = timedOut ? ''
    : answer.unranked === true ? 'נמצאו עמודים רבים מאוד, ומוצגים המתאימים ביותר מבין חלקם.'
      : full ? `מוצגים ${numbers.format(LIMIT)} העמודים המתאימים ביותר.` : '';
  note.hidden = note.textContent === '';
  slow.hidden = !timedOut;
  // Also when a newer query took the place of going on.
  goOn.disabled = false;
  region.hidden = found.length === 0 && !timedOut;
  region.dataset.query = query;
}

// A match as a link to the reader's own tab at its page, which a plain click or
// Enter opens in the reader beside the library instead.
function matchItem(match, query, first) {
  const library = state.library;
  const name = shownName(library.flatNames[match.entry]);
  const folder = library.folderOf(match.entry);
  const at = { page: match.page, query };
  const link = element('a', {
    class: 'text-match',
    href: server.readerAddress(match.path, at),
    tabindex: first ? '0' : '-1',
    'data-path': match.path,
    'data-page': String(match.page),
  });
  link.append(
    element('span', { class: 'text-match-head' },
      element('bdi', { class: 'name', dir: nameDirection(name) }, name),
      element('bdi', { class: 'sub', dir: nameDirection(folder) }, folder),
      element('span', { class: 'text-match-page' }, `עמוד ${numbers.format(match.page)}`)),
    excerptOf(match.excerpt),
  );
  return element('li', {}, link);
}

// Plain and marked runs in turn, as text: the program's text is never markup.
function excerptOf(runs) {
  const excerpt = element('bdi', { class: 'excerpt' });
  (Array.isArray(runs) ? runs : []).forEach((run, at) => {
    if (typeof run === 'string' && run !== '') {
      excerpt.append(at % 2 === 1 ? element('mark', {}, run) : run);
    }
  });
  return excerpt;
}

function showOpen() {
  toggle.setAttribute('aria-expanded', String(open));
  list.hidden = !open;
  region.classList.toggle('closed', !open);
}

function links() {
  return [...list.querySelectorAll('.text-match')];
}

// Moves the keyboard's stop among the matches to `link` and focuses it.
function focusMatch(link) {
  for (const other of links()) {
    other.tabIndex = other === link ? 0 : -1;
  }
  link.focus();
}

// Focuses the matches' keyboard stop; false when none are in sight.
export function focusTextMatches() {
  const stop = list.querySelector('.text-match[tabindex="0"]');
  if (region.hidden || !open || stop === null) {
    return false;
  }
  stop.focus();
  return true;
}

function openMatch(link) {
  focusMatch(link);
  openFile(link.dataset.path, { page: Number(link.dataset.page), query: shown.key });
}

function onMatchClick(event) {
  const link = event.target.closest('.text-match');
  // With a modifier or another button the browser opens the link as it would.
  if (link === null || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) {
    return;
  }
  event.preventDefault();
  openMatch(link);
}

function onMatchKey(event) {
  const all = links();
  const at = all.indexOf(event.target.closest('.text-match'));
  if (at === -1 || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  const targets = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 };
  if (event.key in targets) {
    event.preventDefault();
    focusMatch(all[Math.max(0, Math.min(all.length - 1, targets[event.key]))]);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    $('search').focus();
  }
}

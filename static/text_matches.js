// The search's matches inside the files: the pages whose text holds the query's
// words, asked of the program at each change of the query and shown under the
// view's name matches. Choosing one reads the file at that page, the words found
// by the reader's own find. Only the answer to the query now in the box is shown:
// a newer query aborts the request of an older one.
//
// A search that took the program too long says so in a quiet line under what it
// found, with a button that goes on where it stopped: the next pages found are added
// under those shown. A search that found more pages than it gave says how many it
// found (the program counts them) and has a button that adds the next ones, in the
// index's order, up to MAX_LISTED pages listed.
//
// When no name matches, the pages found are the search's answer and take the view's
// place (views.js, told by the region's "shown" event, says so in the search box's
// count and the library's note); otherwise they stay under the view.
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
// The pages listed at most, going on a page of answers at a time: past them a query
// is better narrowed than read through.
const MAX_LISTED = 600;
// The rows an answer may have, as the program takes them.
const MAX_ASKED = 100;
const WORD = /[\p{L}\p{N}]/u;
// Where a search that timed out stopped, as the program writes it (an int64).
const POSITION = /^\d{1,19}$/;

const region = $('text-matches');
const list = $('text-matches-list');
const toggle = $('text-matches-toggle');
const slow = $('text-matches-slow');
const goOn = $('text-matches-go-on');
const more = $('text-matches-more');
const moreLine = $('text-matches-more-line');

// The request on its way: its query's key, what aborts it, and whether it goes on with
// the matches shown.
let asked = null;
// The key of the query whose matches are shown, in which library, the matches listed,
// when its search timed out where it stopped, where the next pages are to be asked
// from, how many pages the program counted (and whether all), and the keys of the
// ranked pages that going on in the index's order has not met again yet.
const nothingShown = {
  key: null, library: null, found: [], after: null, next: null, total: 0, totalExact: true, unmet: new Set(),
};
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
  more.addEventListener('click', showMore);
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

// Asks the program for `key`'s matches (`limit` of them), after `after` when it is a
// position; `then` takes the answer, `failed` follows a failure, unless another
// request came first.
function ask(key, after, then, failed, limit = LIMIT) {
  const controller = new AbortController();
  asked = { key, controller, goingOn: after !== null };
  server.searchText(key, limit, controller.signal, after).then(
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
  goOnFrom(shown.after, goOn, () => slow.hidden);
}

// Adds the next pages found to those shown.
function showMore() {
  goOnFrom(shown.next, more, () => moreLine.hidden);
}

// Asks for the pages after `position` and adds them under those listed, `button` off
// meanwhile. The index's order meets the ranked pages shown again: they are asked for
// beyond the page's worth, so that as many new ones come. Once `gone()` says the button
// has gone, the keyboard goes on at the first page added.
function goOnFrom(position, button, gone) {
  const { key } = shown;
  if (position === null || asked !== null) {
    return;
  }
  button.disabled = true;
  const listed = list.querySelectorAll('.text-match').length;
  ask(key, position, (answer) => {
    show(key, $('search').value, answer, shown);
    const added = links()[listed];
    if (gone() && added !== undefined && open) {
      focusMatch(added);
    }
  }, () => {
    button.disabled = false;
  }, Math.min(MAX_ASKED, LIMIT + shown.unmet.size));
}

// What the text matches of the query in the box come to so far: null while the query
// asks for none (no word in it), else whether its answer is still awaited, and how many
// pages it found, all of them or (`exact` false) at least so many.
export function textFound() {
  const key = keyOf($('search').value);
  if (asked !== null && asked.key === key && !asked.goingOn) {
    return { pending: true, pages: 0, exact: true };
  }
  if (shown.key !== key || !WORD.test(key)) {
    return null;
  }
  return { pending: false, ...pagesOf(shown) };
}

function pagesOf({ found, total, totalExact }) {
  return { pages: Math.max(found.length, total), exact: totalExact && found.length <= total };
}

// "N pages", or "more than N pages" when `exact` is false.
export function pagesText(pages, exact) {
  if (!exact) {
    return `יותר מ־${numbers.format(pages)} עמודים`;
  }
  return pages === 1 ? 'עמוד אחד' : `${numbers.format(pages)} עמודים`;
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

const pageKey = (match) => `${match.page} ${match.path}`;
const positionOf = (text) => (typeof text === 'string' && POSITION.test(text) ? text : null);

// Shows the answer's matches, after those of `before` (what was shown, when the search
// went on; nothing for a new query).
function show(key, query, answer, before = nothingShown) {
  const listed = new Set(before.found.map(pageKey));
  const answered = matchesShown(answer);
  const all = [...before.found, ...answered.filter((match) => !listed.has(pageKey(match)))];
  const found = all.slice(0, MAX_LISTED);
  const after = answer.timed_out === true ? positionOf(answer.after) : null;
  const next = after === null && found.length < MAX_LISTED ? positionOf(answer.next) : null;
  const fresh = before === nothingShown;
  // Only going on from a ranked answer's start of the index meets its pages again.
  const unmet = fresh ? new Set(next === null ? [] : answered.map(pageKey)) : new Set(before.unmet);
  if (!fresh) {
    answered.forEach((match) => unmet.delete(pageKey(match)));
  }
  // Once the search has reached the last page, what is listed is all there is; before,
  // the program's count (of the first answer) says how many there are.
  let total = found.length;
  let totalExact = after === null && positionOf(answer.next) === null && all.length === found.length;
  if (!totalExact) {
    const counted = fresh && Number.isSafeInteger(answer.total) && answer.total >= 0;
    total = counted ? answer.total : fresh ? found.length : before.total;
    totalExact = counted ? answer.total_exact === true : !fresh && before.totalExact;
  }
  shown = { key, library: state.library, found, after, next, total, totalExact, unmet };
  list.replaceChildren(...found.map((match, at) => matchItem(match, key, at === 0)));
  const { pages, exact } = pagesOf(shown);
  $('text-matches-count').textContent = exact ? numbers.format(pages) : `${numbers.format(pages)}+`;
  const note = $('text-matches-note');
  const some = found.length < pages || !exact;
  note.textContent = after !== null ? '' : [
    some ? `מוצגים ${numbers.format(found.length)} מתוך ${pagesText(pages, exact)}.` : '',
    fresh && answer.unranked === true ? 'נמצאו עמודים רבים מאוד, ומוצגים המתאימים ביותר מבין חלקם.'
      : fresh && some ? 'המתאימים ביותר ראשונים.' : '',
    some && found.length === MAX_LISTED ? 'כדי למצוא עמודים אחרים, הוסיפו מילים לחיפוש.' : '',
  ].filter((sentence) => sentence !== '').join(' ');
  note.hidden = note.textContent === '';
  slow.hidden = after === null;
  moreLine.hidden = shown.next === null;
  // Also when a newer query took the place of going on.
  goOn.disabled = false;
  more.disabled = false;
  region.hidden = found.length === 0 && after === null;
  region.dataset.query = query;
  region.dispatchEvent(new Event('shown'));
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

// The search box: its keys and shortcuts, the query's terms, and the search
// made ready while the page is idle, so that the first keystroke is quick. Each
// change also asks for the matches inside the files (text_matches.js).

import { $, isTyping } from './dom.js';
import { splitFolderPath, splitForShortening } from './names.js';
import { rowParts, showName } from './rows.js';
import { setTerms, state } from './state.js';
import { focusTextMatches, searchText } from './text_matches.js';
import { queryTerms } from './text.js';
import { reopenWhileSearching } from './tree.js';
import { activeOf, activeView, computeRows, rowsOf, scrollToTop, setActive } from './views.js';

// Search keys are built ahead of the first keystroke in slices this long.
const IDLE_SLICE_MS = 12;

export function bindSearch() {
  document.addEventListener('keydown', onDocumentKey);
  $('search').addEventListener('input', onSearchInput);
  $('search').addEventListener('keydown', onSearchKey);
}

function onDocumentKey(event) {
  const search = $('search');
  const wantsSearch =
    (event.key === '/' && !isTyping(event.target)) ||
    ((event.ctrlKey || event.metaKey) && (event.key === 'k' || event.code === 'KeyK'));
  if (wantsSearch && !$('workspace').hidden) {
    event.preventDefault();
    search.focus();
    search.select();
  }
}

function onSearchKey(event) {
  const search = event.currentTarget;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (search.value === '') {
      search.blur();
    } else {
      search.value = '';
      onSearchInput();
    }
  } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
    event.preventDefault();
    const rows = rowsOf(state.view);
    if (rows.length > 0) {
      activeView().focus();
      if (rows.indexOf(activeOf(state.view)) === -1) {
        setActive(state.view, rows[0]);
      }
    } else {
      focusTextMatches();
    }
  }
}

function onSearchInput() {
  // The request goes first, so that the program works on it while the names are matched.
  searchText($('search').value);
  const terms = queryTerms($('search').value);
  if (terms.join(' ') === state.terms.join(' ')) {
    return;
  }
  setTerms(terms);
  reopenWhileSearching();
  scrollToTop();
  computeRows();
}

// Builds the search keys in short slices after the library is on screen, so
// that the first keystroke finds them ready and no slice holds up scrolling. The
// root element's data-search-ready tells the suites when all of it has run.
export function prepareSearchWhenIdle(library) {
  delete document.documentElement.dataset.searchReady;
  const step = () => {
    if (state.library !== library) {
      return;
    }
    const until = performance.now() + IDLE_SLICE_MS;
    if (!library.prepareSearch(until)) {
      setTimeout(step, 0);
    } else {
      warmUp(library, [...library.searchWarmUp(), () => warmUpRows(library)]);
    }
  };
  setTimeout(step, 50);
}

// Runs the steps one a task while `library` is on screen.
function warmUp(library, steps) {
  setTimeout(() => {
    if (state.library === library && steps.length > 0) {
      steps.shift()();
      warmUp(library, steps);
    } else if (state.library === library) {
      document.documentElement.dataset.searchReady = 'true';
    }
  }, 0);
}

// The code that fills rows during a search (marks, names cut in the middle) is
// run once on a row of no view, so that the first keystroke meets it compiled.
function warmUpRows(library) {
  const parts = rowParts(document.createElement('div'));
  for (let i = 1; i < Math.min(library.size, 300); i++) {
    showName(parts.name, library.names[i], splitForShortening, ['e', 'ש']);
    showName(parts.folder, library.names[i], splitFolderPath, ['e', 'ש']);
  }
}

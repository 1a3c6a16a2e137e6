// The library's views on screen, the tree, the list and the grid of covers (the
// list's files as tiles): which one shows, the
// rows it draws (found again by computeRows after every change of what they
// show), its selected row, its scroll position as the page was left, and the
// lines that say how many rows the search matched or why there are none.

import { followFile, showFileDetails } from './details_panel.js';
import { coversOnScreen } from './covers.js';
import { $ } from './dom.js';
import { onDetails, onTexts } from './file_details.js';
import { numbers } from './format.js';
import { fillGridTile, TileGrid } from './grid.js';
import { clearListRows, computeListRows, fillListRow, listRows, restoreOrder } from './list.js';
import { recall, remember } from './page_state.js';
import { missingRootsNote } from './root_folders.js';
import { flatIndexOfNode, rowCoversOnScreen } from './row_covers.js';
import { ROW_HEIGHT } from './rows.js';
import { skippedNote } from './scan_notes.js';
import { filtering, setNoTextOnly, setView, state, View } from './state.js';
import { pagesText, textFound } from './text_matches.js';
import { clearTreeRows, computeTreeRows, fillTreeRow, reopenWhileSearching, treeRows } from './tree.js';
import { VirtualList } from './virtual_list.js';

// The selected row of each view, as a node of the tree or an entry of the list.
const active = { [View.Tree]: -1, [View.List]: -1, [View.Grid]: -1 };
const lists = {
  [View.Tree]: new VirtualList($('tree'), {
    rowHeight: ROW_HEIGHT,
    rowRole: 'treeitem',
    fill: (element, position) => fillTreeRow(element, position, active[View.Tree]),
  }),
  [View.List]: new VirtualList($('list'), {
    rowHeight: ROW_HEIGHT,
    rowRole: 'option',
    fill: (element, position) => fillListRow(element, position, active[View.List]),
  }),
  [View.Grid]: new TileGrid($('grid'), {
    fill: (tile, position) => fillGridTile(tile, position, active[View.Grid]),
  }),
};
// Each view's element and the prefix of its rows' ids.
const parts = {
  [View.Tree]: { id: 'tree', tab: 'tab-tree', tools: 'tree-tools', prefix: 't' },
  [View.List]: { id: 'list', tab: 'tab-list', tools: 'list-tools', prefix: 'l' },
  [View.Grid]: { id: 'grid', tab: 'tab-grid', tools: null, prefix: 'g' },
};
let matches = 0;
let refreshAsked = false;
// Scroll positions to come back to once each view has its rows.
const scrollToRestore = {};

// The pages found inside the files count with the names found, and take their place
// when there are none.
$('text-matches').addEventListener('shown', () => {
  showLibraryNote();
  showMatchCount();
});

// The covers of the files on screen are drawn first: the grid's tiles, and the
// rows' files while rows show covers.
coversOnScreen(() => (state.view === View.Grid ? lists[View.Grid].shownEntries() : []));
rowCoversOnScreen(() => {
  const library = state.library;
  if (state.view === View.Grid || library === null) {
    return [];
  }
  const rows = rowsOf(state.view);
  const entries = [];
  lists[state.view].forEachShown((_, at) => {
    const entry = shownEntry(library, rows, at);
    if (entry >= 0) {
      entries.push(entry);
    }
  });
  return entries;
});

// The flat-list index of the file at row `at` of the view on screen, -1 for a folder.
function shownEntry(library, rows, at) {
  return state.view === View.Tree ? (library.isFile[rows[at]] === 1 ? flatIndexOfNode(rows[at]) : -1) : rows[at];
}

// The files learned since the rows were last written (all of them: null).
let learnedSince = new Set();

// What arrives or is learned shows in the rows on screen once a frame at most,
// and what the cover pass learns only in the rows of its files: a cover a frame
// would otherwise rewrite every row on screen. While only the files without text
// show, what the pass learns may change which rows those are.
onDetails((details, index) => {
  if (learnedSince !== null) {
    if (index === null) {
      learnedSince = null;
    } else {
      learnedSince.add(index);
    }
  }
  showLearned();
});
onTexts(() => {
  learnedSince = null;
  showLearned();
});

function showLearned() {
  if (refreshAsked) {
    return;
  }
  refreshAsked = true;
  requestAnimationFrame(() => {
    refreshAsked = false;
    const learned = learnedSince;
    learnedSince = new Set();
    if (state.noTextOnly) {
      computeRows();
      return;
    }
    if (learned === null) {
      refreshRows();
      return;
    }
    const library = state.library;
    const rows = rowsOf(state.view);
    lists[state.view].forEachShown((element, at) => {
      if (learned.has(shownEntry(library, rows, at))) {
        lists[state.view].refill(element, at);
      }
    });
    showFileDetails();
  });
}

export function rowsOf(view) {
  return view === View.Tree ? treeRows() : listRows();
}

// How far up and down go: a row of tiles in the grid, one row elsewhere.
export function columnsOf(view) {
  return view === View.Grid ? lists[View.Grid].columns : 1;
}

export function activeOf(view) {
  return active[view];
}

// Recomputes the rows of the view on screen; the other view catches up when shown.
export function computeRows() {
  const library = state.library;
  if (library === null) {
    clearTreeRows();
    clearListRows();
    matches = 0;
  } else if (state.view === View.Tree) {
    matches = computeTreeRows();
  } else {
    matches = computeListRows();
  }
  const shown = lists[state.view];
  shown.setCount(rowsOf(state.view).length);
  const scroll = scrollToRestore[state.view];
  if (scroll !== undefined && library !== null && library.fileTotal > 0) {
    delete scrollToRestore[state.view];
    shown.container.scrollTop = scroll;
    shown.render();
  }
  syncActiveDescendant();
  showLibraryNote();
  showMatchCount();
  showFileDetails();
}

// Rewrites the rows on screen, for a change of what they show (a star, the open file).
export function refreshRows() {
  lists[state.view].refresh();
  showFileDetails();
}

export function scheduleRows() {
  lists[state.view].schedule();
}

export function scrollToTop() {
  lists[state.view].container.scrollTop = 0;
}

export function rowsPerPage(view) {
  return lists[view].rowsPerPage();
}

export function activeView() {
  return $(parts[state.view].id);
}

export function setActive(view, id, { reveal = true } = {}) {
  active[view] = id;
  followFile(view === View.Tree ? state.library?.paths[id] : state.library?.flatPaths[id]);
  const position = rowsOf(view).indexOf(id);
  if (reveal && position !== -1) {
    lists[view].reveal(position);
  }
  const rows = rowsOf(view);
  lists[view].forEachShown((element, at) => {
    const selected = rows[at] === id;
    element.classList.toggle('active', selected);
    element.setAttribute('aria-selected', String(selected));
  });
  syncActiveDescendant();
}

function syncActiveDescendant() {
  const container = activeView();
  const id = active[state.view];
  const rendered = id !== -1 && document.getElementById(`${parts[state.view].prefix}${id}`);
  if (rendered) {
    container.setAttribute('aria-activedescendant', rendered.id);
  } else {
    container.removeAttribute('aria-activedescendant');
  }
}

// The selected rows are indices into the library they were chosen in; in a
// newer one they are found again by what they stand for, or dropped.
export function carrySelection(previous, library) {
  const treeKey = previous?.treeRowKey(active[View.Tree]) ?? null;
  const listPath = previous?.flatPaths[active[View.List]];
  active[View.Tree] = library.treeRowOfKey(treeKey);
  active[View.List] = listPath === undefined ? -1 : library.flatPaths.indexOf(listPath);
  const gridPath = previous?.flatPaths[active[View.Grid]];
  active[View.Grid] = gridPath === undefined ? -1 : library.flatPaths.indexOf(gridPath);
}

// The views show the files without text only, or all of them.
export function showOnlyNoText(only) {
  setNoTextOnly(only);
  reopenWhileSearching();
  computeRows();
}

function showMatchCount() {
  const output = $('match-count');
  const text = state.terms.length > 0 ? textFound() : null;
  const names = matches === 1 ? 'תוצאה אחת' : `${numbers.format(matches)} תוצאות`;
  if (!filtering() || state.library === null) {
    output.textContent = '';
  } else if (text !== null && text.pending && matches === 0) {
    output.textContent = 'מחפש…';
  } else if (text !== null && text.pages > 0) {
    // Beside the names' count, the pages are told apart by the word alone, for room.
    const pages = pagesText(text.pages, text.exact);
    output.textContent = matches === 0 ? `${pages} בתוך הקבצים` : `${names} · ${pages}`;
  } else {
    output.textContent = matches === 0 ? 'אין תוצאות' : names;
  }
}

export function showLibraryNote() {
  const note = $('library-note');
  const library = state.library;
  let text = '';
  if (library === null || library.fileTotal === 0) {
    text = state.scanning ? 'הספרייה נבנית, עוד רגע יופיעו כאן הקבצים…' : 'לא נמצאו קובצי PDF בתיקיות שבספרייה.';
  } else if (filtering() && matches === 0) {
    text = state.terms.length > 0 ? noNameNote() : 'לא נמצאו בספרייה קבצים ללא שכבת טקסט.';
  }
  // With no name found, the pages found inside the files fill the view's place.
  $('text-matches').classList.toggle('answer', filtering() && matches === 0 && library !== null);
  const missing = missingRootsNote();
  const skipped = state.scanning ? null : skippedNote();
  note.replaceChildren(...(missing === null ? [] : [missing]), text, ...(skipped === null ? [] : [skipped]));
  note.hidden = text === '' && missing === null && skipped === null;
}

// Why no row shows for the query, and what the search found inside the files instead.
function noNameNote() {
  const text = textFound();
  if (text?.pending) {
    return 'מחפש בתוך הקבצים…';
  }
  if (text === null) {
    return 'אין קובץ או תיקייה ששמם תואם לחיפוש.';
  }
  if (text.pages === 0) {
    return 'אין קובץ או תיקייה ששמם תואם לחיפוש, ואף לא עמוד בתוך הקבצים שבו נמצאו המילים.';
  }
  const pages = pagesText(text.pages, text.exact);
  return `אין קובץ או תיקייה ששמם תואם לחיפוש, אבל המילים נמצאו ב${/^\d/.test(pages) ? '־' : ''}${pages} בתוך הקבצים:`;
}

export function switchView(view) {
  if (state.view === view) {
    return;
  }
  remember('view', view);
  showView(view);
  computeRows();
}

function showView(view) {
  setView(view);
  for (const [name, { id, tab, tools }] of Object.entries(parts)) {
    $(tab).setAttribute('aria-selected', String(name === view));
    $(tab).tabIndex = name === view ? 0 : -1;
    $(id).hidden = name !== view;
    if (tools !== null) {
      $(tools).hidden = name !== view;
    }
  }
  $('row-cover-tools').hidden = view === View.Grid;
}

// The tabs in their order on screen, the arrow towards the reading direction to the next.
export function onTabKey(event) {
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    const views = Object.values(View);
    const rtl = getComputedStyle(event.currentTarget).direction === 'rtl';
    const step = (event.key === 'ArrowLeft') === rtl ? 1 : -1;
    const next = views[(views.indexOf(state.view) + step + views.length) % views.length];
    switchView(next);
    $(parts[next].tab).focus();
  }
}

// The view, the order and the scroll positions as the page was left.
export function restorePageState() {
  showView(recall('view', View.Tree, (view) => Object.values(View).includes(view)));
  restoreOrder(computeRows);
  for (const view of Object.values(View)) {
    scrollToRestore[view] = recall(`scroll.${view}`, 0, Number.isFinite);
    lists[view].container.addEventListener('scroll', (event) => {
      if (scrollToRestore[view] === undefined) {
        remember(`scroll.${view}`, Math.round(event.currentTarget.scrollTop));
      }
    }, { passive: true });
  }
}

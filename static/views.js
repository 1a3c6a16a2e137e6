// The library's two views on screen, the tree and the list: which one shows, the
// rows it draws (found again by computeRows after every change of what they
// show), its selected row, its scroll position as the page was left, and the
// lines that say how many rows the search matched or why there are none.

import { followFile, showFileDetails } from './details_panel.js';
import { $ } from './dom.js';
import { onDetails } from './file_details.js';
import { numbers } from './format.js';
import { clearListRows, computeListRows, fillListRow, listRows, restoreOrder } from './list.js';
import { recall, remember } from './page_state.js';
import { missingRootsNote } from './root_folders.js';
import { ROW_HEIGHT } from './rows.js';
import { skippedNote } from './scan_notes.js';
import { setView, state, View } from './state.js';
import { clearTreeRows, computeTreeRows, fillTreeRow, treeRows } from './tree.js';
import { VirtualList } from './virtual_list.js';

// The selected row of each view, as a node of the tree or an entry of the list.
const active = { [View.Tree]: -1, [View.List]: -1 };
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
};
let matches = 0;
// Scroll positions to come back to once each view has its rows.
const scrollToRestore = {};

export function rowsOf(view) {
  return view === View.Tree ? treeRows() : listRows();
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

// The list's columns and the panel follow the details: all the rows on screen
// when they arrive, the one row of a file when it is learned.
onDetails((details, index) => {
  if (state.view === View.List) {
    const rows = listRows();
    lists[View.List].forEachShown((element, at) => {
      if (index === null || rows[at] === index) {
        fillListRow(element, at, active[View.List]);
      }
    });
  }
  showFileDetails();
});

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
  return state.view === View.Tree ? $('tree') : $('list');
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
  const rendered = id !== -1 && document.getElementById(`${state.view === View.Tree ? 't' : 'l'}${id}`);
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
}

function showMatchCount() {
  const output = $('match-count');
  if (state.terms.length === 0 || state.library === null) {
    output.textContent = '';
  } else if (matches === 0) {
    output.textContent = 'אין תוצאות';
  } else {
    output.textContent = matches === 1 ? 'תוצאה אחת' : `${numbers.format(matches)} תוצאות`;
  }
}

export function showLibraryNote() {
  const note = $('library-note');
  const library = state.library;
  let text = '';
  if (library === null || library.fileTotal === 0) {
    text = state.scanning ? 'הספרייה נבנית, עוד רגע יופיעו כאן הקבצים…' : 'לא נמצאו קובצי PDF בתיקיות שבספרייה.';
  } else if (state.terms.length > 0 && matches === 0) {
    text = 'אף קובץ או תיקייה אינם תואמים לחיפוש.';
  }
  const missing = missingRootsNote();
  const skipped = state.scanning ? null : skippedNote();
  note.replaceChildren(...(missing === null ? [] : [missing]), text, ...(skipped === null ? [] : [skipped]));
  note.hidden = text === '' && missing === null && skipped === null;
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
  for (const [name, button] of [[View.Tree, $('tab-tree')], [View.List, $('tab-list')]]) {
    button.setAttribute('aria-selected', String(name === view));
    button.tabIndex = name === view ? 0 : -1;
  }
  $('tree').hidden = view !== View.Tree;
  $('list').hidden = view !== View.List;
  $('tree-tools').hidden = view !== View.Tree;
  $('list-tools').hidden = view !== View.List;
}

export function onTabKey(event) {
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    const next = state.view === View.Tree ? View.List : View.Tree;
    switchView(next);
    $(next === View.Tree ? 'tab-tree' : 'tab-list').focus();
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

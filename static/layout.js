// How the library and the reader share the window. From a window of WIDE_FROM
// pixels up they sit side by side: the library's width follows its separator
// (dragged, or moved with the arrow keys, Home and End) and the library can be
// folded away for reading at full width; both choices are remembered. Below it
// the two are screens of their own: opening a file shows the reader, and the
// reader's back button, the browser's Back and Escape bring the library back.
//
// The state is written as attributes of the body (data-layout, data-pane,
// data-sidebar) and as the variable --sidebar-width; the style sheet does the
// rest. A pane out of sight stays laid out, only invisible, so that the rows
// keep their scroll position and the reader keeps its document.

import { $, isTyping } from './dom.js';
import { recall, remember } from './page_state.js';

const Layout = Object.freeze({ Split: 'split', Narrow: 'narrow' });
const Pane = Object.freeze({ Library: 'library', Reader: 'reader' });

const WIDE_FROM = 760;
const MIN_WIDTH = 260;
const MAX_WIDTH = 600;
// Room for the list's name, folder, date and pages side by side.
const DEFAULT_WIDTH = 440;
// The library never takes more than this share of the window, so that the
// reader beside it keeps most of it.
const MAX_SHARE = 0.4;
const KEY_STEP = 16;
// The member of history.state that marks the entry pushed for the reader's screen.
const HISTORY_KEY = 'quillmerePane';

const body = document.body;
const workspace = $('workspace');
const sidebar = $('sidebar');
const separator = $('sidebar-separator');
const toggle = $('sidebar-toggle');
const narrowQuery = matchMedia(`(width < ${WIDE_FROM}px)`);

const state = {
  // The width the user chose; what is shown is this within the window's bounds.
  width: recall('sidebarWidth', DEFAULT_WIDTH, Number.isFinite),
  collapsed: recall('sidebarCollapsed', false, (value) => typeof value === 'boolean'),
  pane: Pane.Library,
  fileOpen: false,
  // Where the focus was in the library when the reader's screen took its place.
  libraryFocus: null,
};

function layout() {
  return narrowQuery.matches ? Layout.Narrow : Layout.Split;
}

function maxWidth() {
  const share = Math.floor(document.documentElement.clientWidth * MAX_SHARE);
  return Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, share));
}

function shownWidth() {
  return Math.round(Math.min(maxWidth(), Math.max(MIN_WIDTH, state.width)));
}

function isRtl() {
  return getComputedStyle(workspace).direction === 'rtl';
}

function apply() {
  const split = layout() === Layout.Split;
  const width = shownWidth();
  body.dataset.layout = layout();
  body.dataset.pane = state.pane;
  body.dataset.sidebar = split && state.collapsed ? 'collapsed' : 'open';
  workspace.style.setProperty('--sidebar-width', `${width}px`);
  separator.setAttribute('aria-valuenow', String(width));
  separator.setAttribute('aria-valuemin', String(MIN_WIDTH));
  separator.setAttribute('aria-valuemax', String(maxWidth()));
  const label = state.collapsed ? 'הצגת הספרייה' : 'הסתרת הספרייה';
  toggle.setAttribute('aria-expanded', String(!state.collapsed));
  toggle.setAttribute('aria-label', label);
  toggle.title = label;
}

function visible(element) {
  return element instanceof HTMLElement && element.isConnected && element.checkVisibility({ visibilityProperty: true });
}

// ---------------------------------------------------------------- width

function chooseWidth(width) {
  state.width = Math.min(maxWidth(), Math.max(MIN_WIDTH, width));
  remember('sidebarWidth', state.width);
  apply();
}

function setCollapsed(collapsed) {
  state.collapsed = collapsed;
  remember('sidebarCollapsed', collapsed);
  apply();
}

function onSeparatorKey(event) {
  const grow = isRtl() ? 'ArrowLeft' : 'ArrowRight';
  const shrink = isRtl() ? 'ArrowRight' : 'ArrowLeft';
  const width = shownWidth();
  const targets = { [grow]: width + KEY_STEP, [shrink]: width - KEY_STEP, Home: MIN_WIDTH, End: maxWidth() };
  if (event.key in targets && !event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    chooseWidth(targets[event.key]);
  }
}

function onSeparatorDrag(event) {
  if (event.button !== 0) {
    return;
  }
  event.preventDefault();
  separator.setPointerCapture(event.pointerId);
  separator.focus();
  const startX = event.clientX;
  const startWidth = shownWidth();
  // Towards the reader is wider: leftwards on a right-to-left page.
  const towardsReader = isRtl() ? -1 : 1;
  body.classList.add('resizing');
  const dragging = new AbortController();
  const end = () => {
    body.classList.remove('resizing');
    dragging.abort();
  };
  separator.addEventListener('pointermove', (moved) => chooseWidth(startWidth + (moved.clientX - startX) * towardsReader), { signal: dragging.signal });
  separator.addEventListener('pointerup', end, { signal: dragging.signal });
  separator.addEventListener('pointercancel', end, { signal: dragging.signal });
}

// ---------------------------------------------------------------- two screens

function showPane(pane) {
  if (pane === state.pane) {
    return;
  }
  state.pane = pane;
  apply();
  if (layout() !== Layout.Narrow) {
    return;
  }
  if (pane === Pane.Reader) {
    // The focus does not stay on what just went out of sight.
    if (sidebar.contains(document.activeElement)) {
      state.libraryFocus = document.activeElement;
      $('viewer-back').focus();
    }
  } else {
    const rows = [$('tree'), $('list')].find(visible);
    const target = visible(state.libraryFocus) ? state.libraryFocus : rows;
    state.libraryFocus = null;
    if ($('viewer').contains(document.activeElement) || document.activeElement === body) {
      target?.focus();
    }
  }
}

function readerEntryOnTop() {
  return history.state?.[HISTORY_KEY] === Pane.Reader;
}

// Back to the library from the reader's screen. The reader's history entry,
// when it is there, is left through the browser's own Back, so that Back and
// Forward keep meaning what the user saw.
// The pane changes at once, so that a second call before the browser's answer
// does not go back twice.
export function showLibrary() {
  const leave = layout() === Layout.Narrow && state.pane === Pane.Reader && readerEntryOnTop();
  showPane(Pane.Library);
  if (leave) {
    history.back();
  }
}

export function fileOpened() {
  state.fileOpen = true;
  if (layout() === Layout.Narrow && !readerEntryOnTop()) {
    history.pushState({ ...history.state, [HISTORY_KEY]: Pane.Reader }, '');
  }
  showPane(Pane.Reader);
}

export function fileClosed() {
  state.fileOpen = false;
  showLibrary();
}

function onHistory() {
  showPane(readerEntryOnTop() && state.fileOpen ? Pane.Reader : Pane.Library);
}

function onDocumentKey(event) {
  if (event.key === 'Escape' && !event.defaultPrevented && !isTyping(event.target) && layout() === Layout.Narrow &&
      state.pane === Pane.Reader && document.querySelector('dialog[open]') === null) {
    event.preventDefault();
    showLibrary();
  }
}

// A search is answered in the library, so typing one brings the library into sight.
function onSearchInput() {
  if (layout() === Layout.Narrow) {
    showLibrary();
  } else if (state.collapsed) {
    setCollapsed(false);
  }
}

function onLayoutChange() {
  // A window that becomes narrow while a file is open goes on showing that file.
  state.pane = state.fileOpen && layout() === Layout.Narrow ? Pane.Reader : Pane.Library;
  apply();
}

// An entry marked for the reader outlives a reload, the file it showed does not.
if (readerEntryOnTop()) {
  history.replaceState({ ...history.state, [HISTORY_KEY]: Pane.Library }, '');
}
separator.addEventListener('keydown', onSeparatorKey);
separator.addEventListener('pointerdown', onSeparatorDrag);
toggle.addEventListener('click', () => setCollapsed(!state.collapsed));
$('viewer-back').addEventListener('click', showLibrary);
$('search').addEventListener('input', onSearchInput);
document.addEventListener('keydown', onDocumentKey);
addEventListener('popstate', onHistory);
addEventListener('resize', apply);
narrowQuery.addEventListener('change', onLayoutChange);
apply();

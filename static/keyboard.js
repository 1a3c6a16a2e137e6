// The rows' keys and clicks: moving the selection, opening and closing folders,
// reading a file and starring it, in any view. In the grid up and down go a row
// of tiles, and the arrows along the row go to the next tile and the one before.

import { $ } from './dom.js';
import { toggleFavorite } from './pinned.js';
import { openFile } from './reader.js';
import { state, View } from './state.js';
import { isOpenInTree, toggleFolder } from './tree.js';
import { activeOf, columnsOf, computeRows, rowsOf, rowsPerPage, setActive } from './views.js';

export function bindRows() {
  for (const container of [$('tree'), $('list'), $('grid')]) {
    container.addEventListener('keydown', onRowsKey);
    container.addEventListener('click', onRowsClick);
    container.addEventListener('focus', () => {
      if (activeOf(state.view) === -1 && rowsOf(state.view).length > 0) {
        setActive(state.view, rowsOf(state.view)[0]);
      }
    });
  }
}

function pathOfRow(view, id) {
  return view === View.Tree ? state.library.paths[id] : state.library.flatPaths[id];
}

function isFolderRow(view, id) {
  return view === View.Tree && state.library.isFile[id] === 0;
}

// Opens or closes the folder, which stays the selected row.
function toggleSelected(view, node) {
  toggleFolder(node);
  computeRows();
  setActive(view, node);
}

// Enter and a click on a row: a folder opens or closes, a file is read.
function activateRow(view, id) {
  if (isFolderRow(view, id)) {
    toggleSelected(view, id);
  } else {
    setActive(view, id, { reveal: false });
    openFile(pathOfRow(view, id));
  }
}

function onRowsKey(event) {
  const view = state.view;
  const rows = rowsOf(view);
  if (rows.length === 0 || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  const current = activeOf(view);
  let position = rows.indexOf(current);
  const rtl = getComputedStyle(event.currentTarget).direction === 'rtl';
  const inward = rtl ? 'ArrowLeft' : 'ArrowRight';
  const outward = rtl ? 'ArrowRight' : 'ArrowLeft';
  const page = rowsPerPage(view);
  const across = columnsOf(view);
  let target = null;
  switch (event.key) {
    case 'ArrowDown':
      target = position === -1 ? 0 : Math.min(rows.length - 1, position + across);
      break;
    case 'ArrowUp':
      target = position === -1 ? 0 : Math.max(0, position - across);
      break;
    case 'Home':
      target = 0;
      break;
    case 'End':
      target = rows.length - 1;
      break;
    case 'PageDown':
      target = Math.min(rows.length - 1, Math.max(0, position) + page);
      break;
    case 'PageUp':
      target = Math.max(0, position - page);
      break;
    case inward:
      if (view === View.Grid) {
        target = Math.min(rows.length - 1, position + 1);
      } else if (position !== -1 && isFolderRow(view, current)) {
        if (!isOpenInTree(current)) {
          toggleSelected(view, current);
        } else if (position + 1 < rows.length && state.library.parent[rows[position + 1]] === current) {
          target = position + 1;
        }
      }
      break;
    case outward:
      if (view === View.Grid) {
        target = Math.max(0, position - 1);
      } else if (position !== -1 && view === View.Tree) {
        if (isFolderRow(view, current) && isOpenInTree(current)) {
          toggleSelected(view, current);
        } else if (state.library.parent[current] > 0) {
          setActive(view, state.library.parent[current]);
        }
      }
      break;
    case 'Enter':
      if (position !== -1) {
        activateRow(view, current);
      }
      break;
    case ' ':
      if (position !== -1) {
        if (isFolderRow(view, current)) {
          toggleSelected(view, current);
        } else {
          toggleFavorite(pathOfRow(view, current));
        }
      }
      break;
    default:
      return;
  }
  event.preventDefault();
  if (target !== null) {
    setActive(view, rows[target]);
  }
}

function onRowsClick(event) {
  const element = event.target.closest('.row, .tile');
  if (element === null || element.dataset.index === '') {
    return;
  }
  const view = state.view;
  const id = rowsOf(view)[Number(element.dataset.index)];
  if (event.target.closest('[data-star]')) {
    toggleFavorite(pathOfRow(view, id));
    return;
  }
  activateRow(view, id);
}

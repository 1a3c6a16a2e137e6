// The small covers beside the names of the tree's and the list's files, where a
// cover is known, and the option that turns them off (remembered). The tree's
// rows are its nodes, the covers the flat list's files: a map from path to flat
// index joins them, built in slices so that no task of the page grows long.

import { coverSource, coversOnScreen, coversWanted } from './covers.js';
import { $ } from './dom.js';
import { onDetails } from './file_details.js';
import { recall, remember } from './page_state.js';
import { state } from './state.js';

const MAP_SLICE = 10000;

let shown = true;
let flatIndex = { library: null, map: new Map(), done: false };

// Whether rows show covers; `redraw()` writes the rows again after a change.
export function bindRowCovers(redraw) {
  shown = recall('rowCovers', true, (value) => typeof value === 'boolean');
  const box = $('row-covers');
  box.checked = shown;
  box.addEventListener('change', () => {
    shown = box.checked;
    remember('rowCovers', shown);
    redraw();
  });
}

export function rowCoversShown() {
  return shown;
}

function buildFlatIndex(library) {
  flatIndex = { library, map: new Map(), done: false };
  const building = flatIndex;
  // Entries the answer ties to their tree files need no map.
  const tied = library.tiedEntries();
  const mapped = tied === null ? null : new Uint8Array(library.fileTotal);
  for (let node = 0; tied !== null && node < tied.length; node++) {
    if (tied[node] >= 0) {
      mapped[tied[node]] = 1;
    }
  }
  let at = 0;
  const step = () => {
    if (flatIndex !== building) {
      return;
    }
    const end = Math.min(library.fileTotal, at + MAP_SLICE);
    for (; at < end; at++) {
      if (mapped === null || mapped[at] === 0) {
        building.map.set(library.flatPaths[at], at);
      }
    }
    if (at < library.fileTotal) {
      setTimeout(step, 0);
    } else {
      building.done = true;
      coversWanted();
    }
  };
  step();
}

// The flat-list index of the tree's file `node`, or -1 while the map is being built.
export function flatIndexOfNode(node) {
  const library = state.library;
  if (flatIndex.library !== library || !flatIndex.done) {
    return -1;
  }
  const tied = library.tiedEntries()?.[node] ?? -1;
  return tied >= 0 ? tied : flatIndex.map.get(library.paths[node]) ?? -1;
}

// Shows the cover of the flat list's file `index` in the row's place for it, or
// the file's icon (-1: a folder, or a file with no cover known).
export function showRowCover(parts, index) {
  const source = shown && index >= 0 ? coverSource(index) : null;
  const image = parts.thumb;
  if (source === null) {
    if (shown && index >= 0) {
      coversWanted();
    }
    image.hidden = true;
    parts.kind.parentElement.removeAttribute('hidden');
    if (image.dataset.source) {
      image.removeAttribute('src');
      image.dataset.source = '';
    }
    return;
  }
  parts.kind.parentElement.setAttribute('hidden', '');
  image.hidden = false;
  if (image.dataset.source !== source) {
    image.dataset.source = source;
    image.src = source;
  }
}

// Rows on screen want their files' covers first, while rows show them.
export function rowCoversOnScreen(entriesShown) {
  coversOnScreen(() => (shown ? entriesShown() : []));
}

onDetails((details, index) => {
  if (index === null && flatIndex.library !== details.library) {
    buildFlatIndex(details.library);
  }
});

// The grid: the list's files, in its order and under its search, as tiles of
// their covers with their names below, in rows as wide as the view allows. A row
// of tiles is one row of a VirtualList, so that only the rows on screen exist;
// a tile is built once and refilled, and asks for its cover only while shown
// (a hidden image still loads; a lazy one would wait for being laid out).

import { coverSource, coverState, coversWanted } from './covers.js';
import { Drawn, unreadableOf } from './file_details.js';
import { icon } from './format.js';
import { listRows } from './list.js';
import { shownName } from './names.js';
import { CLOUD_MARK, showMarks, showName, showRead, TEXT_MARK, UNREADABLE_MARK } from './rows.js';
import { state } from './state.js';
import { UNREADABLE_WORDS } from './unreadable.js';
import { VirtualList } from './virtual_list.js';

export const TILE_WIDTH = 128;
export const TILE_HEIGHT = 200;
const OVERSCAN_ROWS = 2;
// While the grid scrolls, tiles pass by in a frame or two: their covers are asked
// for once it has stood still this long, so that a fast scroll through a huge
// library does not fetch and decode thousands of images nobody saw.
const SETTLE_MS = 120;

let lastScroll = -Infinity;
let settling = null;

const TILE_SKELETON = `<span class="cover" aria-hidden="true"><img alt="" decoding="async" hidden><svg class="icon pending"><use href="#i-file"/></svg><svg class="icon failed"><use href="#i-warning"/></svg><svg class="icon unreadable" viewBox="0 0 24 24"><path/></svg></span><bdi class="name"><span class="head"></span><span class="tail"></span></bdi>${UNREADABLE_MARK}${CLOUD_MARK}${TEXT_MARK}<span class="star" data-star aria-hidden="true">${icon('star')}</span><span class="read-mark" aria-hidden="true"></span>`;

// What the grid's tile tells of a file without a cover, beside its name; a file that
// cannot be opened is told by its mark.
const NO_COVER = {
  [Drawn.Unknown]: 'התמונה עוד לא מוכנה',
  [Drawn.Failed]: 'לא ניתן להציג את העמוד הראשון',
  [Drawn.Unexplained]: 'לא ניתן להציג את העמוד הראשון',
};

// Tiles in rows, with the VirtualList's interface over tile positions: count,
// refresh, reveal, forEachShown, rowsPerPage.
export class TileGrid {
  constructor(container, { fill }) {
    this.container = container;
    this.fillTile = fill;
    this.count = 0;
    this.columns = 1;
    this.rows = new VirtualList(container, {
      rowHeight: TILE_HEIGHT,
      rowRole: 'none',
      rowClass: 'tile-row',
      overscan: OVERSCAN_ROWS,
      overscanOnJumps: false,
      fill: (element, row) => this.fillRow(element, row),
      clear: (element) => {
        for (const tile of element.children) {
          hideTile(tile);
        }
      },
    });
    container.addEventListener('scroll', () => {
      lastScroll = performance.now();
    }, { passive: true });
    new ResizeObserver(() => {
      if (this.fitColumns()) {
        this.rows.setCount(Math.ceil(this.count / this.columns));
      }
    }).observe(container);
  }

  // Whether the number of tiles a row holds changed with the view's width.
  fitColumns() {
    const width = this.container.clientWidth;
    const columns = width === 0 ? this.columns : Math.max(1, Math.floor((width - 8) / TILE_WIDTH));
    const changed = columns !== this.columns;
    this.columns = columns;
    return changed;
  }

  setCount(count) {
    this.count = count;
    this.fitColumns();
    this.rows.setCount(Math.ceil(count / this.columns));
  }

  fillRow(element, row) {
    while (element.children.length < this.columns) {
      const tile = document.createElement('div');
      tile.setAttribute('role', 'option');
      element.append(tile);
    }
    while (element.children.length > this.columns) {
      element.lastElementChild.remove();
    }
    for (let column = 0; column < this.columns; column++) {
      const tile = element.children[column];
      const position = row * this.columns + column;
      if (position < this.count) {
        tile.hidden = false;
        tile.dataset.index = String(position);
        this.fillTile(tile, position);
      } else {
        hideTile(tile);
      }
    }
    coversWanted();
  }

  refresh() {
    this.rows.refresh();
  }

  render() {
    this.rows.render();
  }

  schedule() {
    this.rows.schedule();
  }

  forEachShown(visit) {
    this.rows.forEachShown((element) => {
      for (const tile of element.children) {
        if (tile.dataset.index !== '') {
          visit(tile, Number(tile.dataset.index));
        }
      }
    });
  }

  refill(tile, position) {
    this.fillTile(tile, position);
  }

  // The flat-list indices of the files whose tiles are shown, nearest the top first.
  shownEntries() {
    const entries = [];
    const rows = listRows();
    this.forEachShown((_, position) => entries.push(rows[position]));
    return entries.sort((a, b) => a - b);
  }

  reveal(position) {
    this.rows.reveal(Math.floor(position / this.columns));
  }

  rowsPerPage() {
    return this.rows.rowsPerPage() * this.columns;
  }
}

function hideTile(tile) {
  tile.hidden = true;
  tile.dataset.index = '';
  tile.removeAttribute('id');
}

function tileParts(tile) {
  if (tile.parts === undefined) {
    tile.innerHTML = TILE_SKELETON;
    const name = tile.querySelector('.name');
    const image = tile.querySelector('img');
    image.addEventListener('error', () => {
      image.hidden = true;
    });
    image.addEventListener('load', () => {
      image.hidden = false;
    });
    tile.parts = {
      cover: tile.querySelector('.cover'),
      image,
      name: { whole: name, head: name.querySelector('.head'), tail: name.querySelector('.tail') },
      star: tile.querySelector('.star'),
      textMark: tile.querySelector('.text-mark'),
      cloudMark: tile.querySelector('.cloud-mark'),
      unreadableMark: tile.querySelector('.unreadable-mark'),
      unreadableIcon: tile.querySelector('.icon.unreadable path'),
    };
  }
  return tile.parts;
}

// Writes the tile at `position` of the list's rows; `activeEntry` is the grid's selected file.
export function fillGridTile(tile, position, activeEntry) {
  const library = state.library;
  const entry = listRows()[position];
  const active = activeEntry === entry;
  const path = library.flatPaths[entry];
  const name = library.flatNames[entry];
  const parts = tileParts(tile);
  tile.id = `g${entry}`;
  tile.className = `tile${active ? ' active' : ''}${path === state.openPath ? ' open' : ''}`;
  tile.setAttribute('aria-selected', String(active));
  tile.setAttribute('aria-setsize', String(listRows().length));
  tile.setAttribute('aria-posinset', String(position + 1));
  tile.title = `${name}\n${library.folderOf(entry)}`;
  showName(parts.name, shownName(name), () => null);
  showMarks(tile, parts, path, entry);
  showRead(tile, path);
  const drawn = coverState(entry);
  // A file that cannot be opened shows its kind's icon in the cover's place, and is
  // said to be such by its mark.
  const kind = unreadableOf(entry);
  parts.cover.dataset.cover = kind ?? (drawn === Drawn.Drawn ? 'drawn' : drawn === Drawn.Unknown ? 'pending' : 'failed');
  if (kind !== null) {
    parts.unreadableIcon.setAttribute('d', UNREADABLE_WORDS[kind].icon);
  }
  const source = coverSource(entry);
  if (source === null) {
    parts.image.hidden = true;
    parts.image.removeAttribute('src');
    parts.image.dataset.source = '';
    const note = NO_COVER[drawn];
    const said = tile.getAttribute('aria-description');
    if (note !== undefined) {
      tile.setAttribute('aria-description', said ? `${said}, ${note}` : note);
    }
  } else if (parts.image.dataset.source !== source) {
    parts.image.hidden = true;
    parts.image.dataset.source = source;
    if (performance.now() - lastScroll >= SETTLE_MS) {
      parts.image.src = source;
    } else {
      parts.image.removeAttribute('src');
      loadWhenSettled(tile);
    }
  }
}

function loadWhenSettled(tile) {
  clearTimeout(settling);
  settling = setTimeout(() => {
    settling = null;
    if (performance.now() - lastScroll < SETTLE_MS) {
      loadWhenSettled(tile);
      return;
    }
    for (const image of tile.closest('.vl-spacer')?.querySelectorAll('.tile:not([hidden]) img:not([src])') ?? []) {
      if (image.dataset.source) {
        image.src = image.dataset.source;
      }
    }
  }, SETTLE_MS);
}

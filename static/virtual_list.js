// A scrolling column of equal-height rows of which only those on screen (and a
// few beyond) exist in the document, so that the number of rows costs nothing
// but the height of one spacer. Row elements are kept and refilled as the view
// moves; a row is only rewritten when the index it shows changes.

const OVERSCAN = 8;
// Where rows are dear to fill, a jump past every row shown (a scrollbar dragged,
// a fast scroll through a huge library) fills only the rows on screen; the rows
// beyond them follow once the view has stood still this long, since the next
// jump would not show them.
const OVERSCAN_AFTER_MS = 150;

export class VirtualList {
  // `fill(element, index)` writes row `index` into `element`; `clear(element)`
  // empties a row element put aside; `overscanOnJumps` false leaves the rows
  // beyond the screen until a jump has settled.
  constructor(container, { rowHeight, fill, rowRole, rowClass = 'row', overscan = OVERSCAN, clear = () => {}, overscanOnJumps = true }) {
    this.container = container;
    this.rowHeight = rowHeight;
    this.fill = fill;
    this.rowRole = rowRole;
    this.rowClass = rowClass;
    this.overscan = overscan;
    this.clear = clear;
    this.overscanOnJumps = overscanOnJumps;
    this.count = 0;
    this.spacer = document.createElement('div');
    this.spacer.className = 'vl-spacer';
    this.spacer.setAttribute('role', 'none');
    container.append(this.spacer);
    this.pool = [];
    this.scheduled = false;
    this.overscanLater = null;
    container.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(container);
  }

  setCount(count) {
    this.count = count;
    this.spacer.style.height = `${count * this.rowHeight}px`;
    this.refresh();
  }

  // Rewrites every row on screen, for a change of what the rows show.
  refresh() {
    for (const element of this.pool) {
      element.dataset.index = '';
    }
    this.render();
  }

  schedule() {
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => {
        this.scheduled = false;
        this.render();
      });
    }
  }

  visibleRange(overscan = this.overscan) {
    const top = this.container.scrollTop;
    const height = this.container.clientHeight || this.rowHeight * 20;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - overscan);
    const last = Math.min(this.count, Math.ceil((top + height) / this.rowHeight) + overscan);
    return [first, last];
  }

  // The rows to fill now: those on screen alone after a jump past every row shown.
  wantedRange() {
    if (this.overscanOnJumps) {
      return this.visibleRange();
    }
    const [first, last] = this.visibleRange(0);
    let shownBefore = false;
    let kept = false;
    for (const element of this.pool) {
      const shown = element.dataset.index === '' ? -1 : Number(element.dataset.index);
      shownBefore ||= shown !== -1;
      kept ||= shown >= first && shown < last;
    }
    clearTimeout(this.overscanLater);
    if (kept || !shownBefore) {
      return this.visibleRange();
    }
    this.overscanLater = setTimeout(() => this.render(), OVERSCAN_AFTER_MS);
    return [first, last];
  }

  render() {
    const [first, last] = this.wantedRange();
    const needed = Math.max(0, last - first);
    while (this.pool.length < needed) {
      const element = document.createElement('div');
      element.setAttribute('role', this.rowRole);
      element.className = this.rowClass;
      this.spacer.append(element);
      this.pool.push(element);
    }
    // An element that already shows an index still in range keeps it, so that
    // scrolling by a few rows rewrites only the rows that came into view.
    const byIndex = new Map();
    const free = [];
    for (const element of this.pool) {
      const shown = element.dataset.index === '' ? -1 : Number(element.dataset.index);
      if (shown >= first && shown < last && !byIndex.has(shown)) {
        byIndex.set(shown, element);
      } else {
        free.push(element);
      }
    }
    for (let index = first; index < last; index++) {
      let element = byIndex.get(index);
      if (element === undefined) {
        element = free.pop();
        element.dataset.index = String(index);
        element.style.transform = `translateY(${index * this.rowHeight}px)`;
        element.hidden = false;
        this.fill(element, index);
      }
    }
    for (const element of free) {
      element.hidden = true;
      element.dataset.index = '';
      element.removeAttribute('id');
      this.clear(element);
    }
    this.keepDocumentOrder();
  }

  // Screen readers walk the rows in document order, so the rows on screen are
  // kept in it in the order shown; elements move only when a refill broke it.
  keepDocumentOrder() {
    let previous = -1;
    let ordered = true;
    for (let element = this.spacer.firstElementChild; element !== null; element = element.nextElementSibling) {
      if (element.dataset.index !== '') {
        const index = Number(element.dataset.index);
        if (index < previous) {
          ordered = false;
          break;
        }
        previous = index;
      }
    }
    if (ordered) {
      return;
    }
    const shown = this.pool.filter((element) => element.dataset.index !== '');
    shown.sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
    this.spacer.append(...shown);
  }

  // Calls `visit(element, index)` for every row on screen, for changes that
  // need no rewrite of the row (its selection, say).
  forEachShown(visit) {
    for (const element of this.pool) {
      if (element.dataset.index !== '') {
        visit(element, Number(element.dataset.index));
      }
    }
  }

  // Rewrites the row on screen `element`, which shows row `index`.
  refill(element, index) {
    this.fill(element, index);
  }

  elementAt(index) {
    return this.pool.find((element) => element.dataset.index === String(index)) ?? null;
  }

  // Scrolls just enough for row `index` to be fully visible, and renders at once
  // so that the row exists for focus and aria-activedescendant.
  reveal(index) {
    const top = index * this.rowHeight;
    const bottom = top + this.rowHeight;
    const view = this.container;
    if (top < view.scrollTop) {
      view.scrollTop = top;
    } else if (bottom > view.scrollTop + view.clientHeight) {
      view.scrollTop = bottom - view.clientHeight;
    }
    this.render();
  }

  rowsPerPage() {
    return Math.max(1, Math.floor(this.container.clientHeight / this.rowHeight) - 1);
  }
}

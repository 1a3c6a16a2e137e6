// The reader's geometry, free of the document and of PDF.js: how a zoom choice
// becomes a scale, where each page lies in the column of pages, which page a
// point of the column falls on, and the reading position the program keeps.

// A scale of 1 shows a page at its printed size: 96 CSS pixels to 72 points.
export const CSS_UNITS = 96 / 72;
export const MIN_SCALE = 0.1;
export const MAX_SCALE = 10;
// The space around and between pages, in CSS pixels.
export const GAP = 12;
// "auto" fits the width but never enlarges a portrait page past this.
const AUTO_MAX = 1.25;
export const ZOOM_STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5, 6, 8, 10];

export const ZoomMode = Object.freeze({ Auto: 'auto', PageWidth: 'page-width', PageFit: 'page-fit' });
export const ROTATIONS = [0, 90, 180, 270];

export function clampScale(scale) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

// The scale that a zoom (a mode or a number) gives a page of `page` points
// (width, height, already turned) in a view of `view` CSS pixels.
export function scaleFor(zoom, page, view) {
  if (typeof zoom === 'number') {
    return clampScale(zoom);
  }
  const width = Math.max(1, view.width - 2 * GAP) / (page.width * CSS_UNITS);
  const height = Math.max(1, view.height - 2 * GAP) / (page.height * CSS_UNITS);
  switch (zoom) {
    case ZoomMode.PageWidth:
      return clampScale(width);
    case ZoomMode.PageFit:
      return clampScale(Math.min(width, height));
    default:
      return clampScale(page.width <= page.height ? Math.min(width, AUTO_MAX) : Math.min(width, height));
  }
}

// The next step of ZOOM_STEPS from `scale` in `direction` (+1 larger, -1 smaller).
export function stepScale(scale, direction) {
  const near = (a, b) => Math.abs(a - b) < 1e-3;
  if (direction > 0) {
    return ZOOM_STEPS.find((step) => step > scale && !near(step, scale)) ?? MAX_SCALE;
  }
  return ZOOM_STEPS.findLast((step) => step < scale && !near(step, scale)) ?? MIN_SCALE;
}

export function turned(size, rotation) {
  return rotation % 180 === 0 ? size : { width: size.height, height: size.width };
}

// The column of pages at one scale and rotation: each page's top and size in
// CSS pixels. Pages whose size is not known yet take the first page's, and are
// corrected once they load (setSize).
export class PageColumn {
  constructor(count, firstSize) {
    this.count = count;
    this.widths = new Float64Array(count).fill(firstSize.width);
    this.heights = new Float64Array(count).fill(firstSize.height);
    this.tops = new Float64Array(count);
    this.scale = 1;
    this.rotation = 0;
    this.height = 0;
    this.width = 0;
  }

  // Whether the size (in points, unturned) of page `number` changed.
  setSize(number, size) {
    const at = number - 1;
    if (this.widths[at] === size.width && this.heights[at] === size.height) {
      return false;
    }
    this.widths[at] = size.width;
    this.heights[at] = size.height;
    return true;
  }

  pointSize(number) {
    return { width: this.widths[number - 1], height: this.heights[number - 1] };
  }

  // Page `number`'s size on screen, turned.
  shownSize(number) {
    const size = turned(this.pointSize(number), this.rotation);
    const factor = this.scale * CSS_UNITS;
    return { width: Math.floor(size.width * factor), height: Math.floor(size.height * factor) };
  }

  layOut(scale, rotation) {
    this.scale = scale;
    this.rotation = rotation;
    let y = GAP;
    let widest = 0;
    for (let number = 1; number <= this.count; number++) {
      const size = this.shownSize(number);
      this.tops[number - 1] = y;
      y += size.height + GAP;
      widest = Math.max(widest, size.width);
    }
    this.height = y;
    this.width = widest + 2 * GAP;
  }

  top(number) {
    return this.tops[number - 1];
  }

  // The page under the column's point `y`; a point in the gap above a page counts as that page.
  pageAt(y) {
    let low = 0;
    let high = this.count - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.tops[middle] - GAP <= y) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    return low + 1;
  }

  // Where `y` lies as a page and how far down it, in [0, 1].
  placeOf(y) {
    const page = this.pageAt(y);
    const height = this.shownSize(page).height;
    const top = height > 0 ? (y - this.top(page)) / height : 0;
    return { page, top: Math.min(1, Math.max(0, top)) };
  }

  // The column's point that is `top` of the way down page `page`.
  pointOf(page, top) {
    const number = Math.min(this.count, Math.max(1, page));
    return this.top(number) + top * this.shownSize(number).height;
  }

  // The pages that meet the band [from, to] of the column.
  pagesIn(from, to) {
    return { first: this.pageAt(from), last: this.pageAt(to) };
  }
}

function isZoom(zoom) {
  return Object.values(ZoomMode).includes(zoom) || (typeof zoom === 'number' && zoom >= MIN_SCALE && zoom <= MAX_SCALE);
}

// A position as the program keeps it, or null when `value` is not one.
export function readPosition(value) {
  if (value === null || typeof value !== 'object') {
    return null;
  }
  const { page, pages, zoom, top, rotation } = value;
  const whole = (n) => Number.isInteger(n) && n >= 1;
  if (!whole(page) || !whole(pages) || page > pages || !isZoom(zoom) || typeof top !== 'number' ||
      !(top >= 0 && top <= 1) || !ROTATIONS.includes(rotation)) {
    return null;
  }
  return { page, pages, zoom, top, rotation };
}

// How much of the document a position has read, in (0, 1]: the page reached of all.
export function readShare(position) {
  return Math.min(1, position.page / position.pages);
}

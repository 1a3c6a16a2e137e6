// Finding text in the open document, folded as the library's search folds names
// (case, Latin accents, Hebrew points and cantillation do not count). Pages are
// read one after another from the current one; the count grows as they are, and
// the matches on drawn pages are marked in their text layers.

import { numbers } from './format.js';
import { fold, foldedWithOrigins, occurrences } from './text.js';

// A page's text as its text layer holds it: the items' strings one after
// another, with where each item starts.
export function pageText(items) {
  let text = '';
  const starts = [];
  for (const item of items) {
    starts.push(text.length);
    text += item.str;
    if (item.hasEOL) {
      text += ' ';
    }
  }
  starts.push(text.length);
  return { text, starts };
}

// The folded query: one space stands for any run of blanks.
export function findTerm(query) {
  return fold(query).replace(/\s+/g, ' ').trim();
}

// The [start, end) spans of a match that fall in each item, as [item, from, to]
// within that item's string.
export function piecesOf(span, starts) {
  const pieces = [];
  for (let item = 0; item + 1 < starts.length; item++) {
    const from = Math.max(span[0], starts[item]);
    const to = Math.min(span[1], starts[item + 1]);
    if (from < to) {
      pieces.push([item, from - starts[item], to - starts[item]]);
    }
  }
  return pieces;
}

export class DocumentFind {
  constructor(viewer, parts) {
    this.viewer = viewer;
    this.parts = parts;
    this.doc = null;
    this.texts = new Map();
    this.term = '';
    this.matches = [];
    this.current = -1;
    this.run = 0;
    this.done = false;
    this.reveal = false;
    this.typing = null;
    parts.findToggle.addEventListener('click', () => (parts.findBar.hidden ? this.show() : this.hide()));
    parts.findClose.addEventListener('click', () => this.hide());
    parts.findInput.addEventListener('input', () => {
      clearTimeout(this.typing);
      this.typing = setTimeout(() => this.search(parts.findInput.value), 200);
    });
    parts.findInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        clearTimeout(this.typing);
        if (findTerm(parts.findInput.value) !== this.term) {
          this.search(parts.findInput.value);
        } else {
          this.step(event.shiftKey ? -1 : 1);
        }
      } else if (event.key === 'Escape') {
        event.preventDefault();
        this.hide();
      }
    });
    parts.findNext.addEventListener('click', () => this.step(1));
    parts.findPrevious.addEventListener('click', () => this.step(-1));
  }

  opened(doc) {
    this.doc = doc;
    if (this.term !== '') {
      this.search(this.parts.findInput.value);
    }
  }

  closed() {
    this.run++;
    this.doc = null;
    this.texts.clear();
    this.matches = [];
    this.current = -1;
    this.showCount();
  }

  show() {
    this.parts.findBar.hidden = false;
    this.parts.findToggle.setAttribute('aria-expanded', 'true');
    this.parts.findInput.focus();
    this.parts.findInput.select();
  }

  hide() {
    this.parts.findBar.hidden = true;
    this.parts.findToggle.setAttribute('aria-expanded', 'false');
    this.parts.findInput.value = '';
    this.search('');
    this.viewer.focus();
  }

  async textOf(number) {
    let known = this.texts.get(number);
    if (known === undefined) {
      const page = await this.doc.getPage(number);
      const content = await page.getTextContent();
      const { text, starts } = pageText(content.items.filter((item) => item.str !== undefined));
      known = { starts, folding: foldedWithOrigins(text) };
      this.texts.set(number, known);
    }
    return known;
  }

  // Finds the query in every page, from the current one round to the one before it.
  async search(query) {
    const run = ++this.run;
    this.term = findTerm(query);
    this.matches = [];
    this.current = -1;
    this.done = this.term === '' || this.doc === null;
    this.redecorate();
    this.showCount();
    if (this.done) {
      return;
    }
    const doc = this.doc;
    const count = doc.numPages;
    const start = this.viewer.currentPage();
    const found = [];
    for (let k = 0; k < count; k++) {
      const number = ((start - 1 + k) % count) + 1;
      let text;
      try {
        text = await this.textOf(number);
      } catch (error) {
        console.error(`reading the text of page ${number} failed: ${error?.message ?? error}`);
        continue;
      }
      if (run !== this.run) {
        return;
      }
      for (const span of occurrences(text.folding, this.term)) {
        found.push({ page: number, span });
      }
      if (this.current === -1 && found.length > 0) {
        this.publish(found);
        this.current = 0;
        this.goToCurrent();
      } else if (k % 20 === 19) {
        this.publish(found);
      }
    }
    this.done = true;
    this.publish(found);
  }

  // The matches so far, in document order; the current match stays the same one.
  publish(found) {
    const currentMatch = this.matches[this.current];
    this.matches = [...found].sort((a, b) => a.page - b.page || a.span[0] - b.span[0]);
    if (currentMatch !== undefined) {
      this.current = this.matches.findIndex((m) => m.page === currentMatch.page && m.span[0] === currentMatch.span[0]);
    }
    this.redecorate();
    this.showCount();
  }

  step(direction) {
    if (this.matches.length === 0) {
      return;
    }
    this.current = (this.current + direction + this.matches.length) % this.matches.length;
    this.goToCurrent();
    this.showCount();
  }

  goToCurrent() {
    const match = this.matches[this.current];
    this.reveal = true;
    if (!this.viewer.drawn.has(match.page) || this.viewer.drawn.get(match.page).box.dataset.text !== 'true') {
      this.viewer.goToPage(match.page);
    }
    this.redecorate();
  }

  showCount() {
    const output = this.parts.findCount;
    const total = this.matches.length;
    if (this.term === '') {
      output.textContent = '';
    } else if (total === 0) {
      output.textContent = this.done ? 'לא נמצא' : 'מחפש…';
    } else {
      const of = `${numbers.format(this.current + 1)} מתוך ${numbers.format(total)}`;
      output.textContent = this.done ? of : `${of}…`;
    }
    output.dataset.total = this.done ? String(total) : '';
  }

  redecorate() {
    for (const [number, divs] of this.viewer.drawnText()) {
      this.decorate(number, divs);
    }
  }

  // Marks the matches of page `number` in its text layer's divs.
  decorate(number, divs) {
    const known = this.texts.get(number);
    for (const div of divs) {
      if (div.marked) {
        div.textContent = div.original;
        div.marked = false;
      }
    }
    if (known === undefined || this.term === '') {
      return;
    }
    const byItem = new Map();
    this.matches.forEach((match, index) => {
      if (match.page !== number) {
        return;
      }
      for (const [item, from, to] of piecesOf(match.span, known.starts)) {
        if (!byItem.has(item)) {
          byItem.set(item, []);
        }
        byItem.get(item).push({ from, to, current: index === this.current });
      }
    });
    let shown = null;
    for (const [item, pieces] of byItem) {
      const div = divs[item];
      if (div === undefined) {
        continue;
      }
      const text = div.textContent;
      div.original = text;
      div.marked = true;
      div.replaceChildren();
      let at = 0;
      for (const piece of pieces) {
        div.append(text.slice(at, piece.from));
        const mark = document.createElement('mark');
        mark.className = piece.current ? 'pdf-match current' : 'pdf-match';
        mark.textContent = text.slice(piece.from, piece.to);
        div.append(mark);
        at = piece.to;
        if (piece.current) {
          shown ??= mark;
        }
      }
      div.append(text.slice(at));
    }
    if (shown !== null && this.reveal) {
      this.reveal = false;
      shown.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  }
}

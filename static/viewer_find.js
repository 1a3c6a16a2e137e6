// Finding text in the open document, folded as the library's search folds names
// (case, Latin accents, Hebrew points and cantillation do not count). Pages are
// read one after another from the current one; the count grows as they are, and
// the matches on drawn pages are marked in their text layers. What is typed in the
// find bar is found as one string; a query of the library's text search, handed
// over with the file, is found word by word.

import { numbers } from './format.js';
import { pageLineParts } from './text_lines.js';
import { fold, foldedWithOrigins, occurrences } from './text.js';

// A page's text as the library's text search reads it, its lines in reading order
// (text_lines.js) one after another, a space between them, with its parts: where each
// run of the text lies in its item's string, for the matches to be marked in the
// text layer's divs. Items that do not say where they stand are read in the order
// drawn, each whole.
export function pageText(items) {
  const lines = pageLineParts(items);
  let text = '';
  const parts = [];
  if (lines === null) {
    for (const [item, { str }] of items.entries()) {
      parts.push({ at: text.length, length: str.length, item, from: 0, to: str.length, reversed: false });
      text += str;
      if (items[item].hasEOL) {
        text += ' ';
      }
    }
    return { text, parts };
  }
  for (const line of lines) {
    if (text !== '') {
      text += ' ';
    }
    for (const part of line.parts) {
      parts.push({ ...part, at: part.at + text.length });
    }
    text += line.text;
  }
  return { text, parts };
}

// The folded query: one space stands for any run of blanks.
export function findTerm(query) {
  return fold(query).replace(/\s+/g, ' ').trim();
}

// A quote opens a phrase only where a run of the query begins.
const QUERY_PIECE = /"([^"]*)"?|(\S+)/g;
const WORD_CHARACTER = /[\p{L}\p{N}]/u;
const EDGE_PUNCTUATION = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

// The folded words of a text search's query, each found on its own: its runs
// between blanks, without the punctuation around them (a quote inside one, as in
// צה"ל, stays), and each phrase in double quotes whole.
export function findWords(query) {
  const words = [];
  for (const [, phrase, run] of query.matchAll(QUERY_PIECE)) {
    const word = findTerm(phrase ?? run).replace(EDGE_PUNCTUATION, '');
    if (WORD_CHARACTER.test(word) && !words.includes(word)) {
      words.push(word);
    }
  }
  return words;
}

// Every [start, end) span of the folded text where one of the terms occurs, in
// order; spans that overlap are one.
export function spansOf(folding, terms) {
  const spans = terms.flatMap((term) => occurrences(folding, term)).sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const merged = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last !== undefined && span[0] < last[1]) {
      last[1] = Math.max(last[1], span[1]);
    } else {
      merged.push([span[0], span[1]]);
    }
  }
  return merged;
}

// What of each item's string a match [start, end) of the page's text covers, as
// [item, from, to], by item. A run's points put in from other items, and a run turned
// round, are marked as near as its own characters allow.
export function piecesOf(span, parts) {
  const covered = new Map();
  for (const part of parts) {
    const start = Math.max(span[0], part.at) - part.at;
    const end = Math.min(span[1], part.at + part.length) - part.at;
    if (start >= end) {
      continue;
    }
    const edges = part.reversed ? [part.to - end, part.to - start] : [part.from + start, part.from + end];
    const from = Math.min(Math.max(edges[0], part.from), part.to);
    const to = Math.max(Math.min(edges[1], part.to), from);
    if (from === to) {
      continue;
    }
    const known = covered.get(part.item);
    covered.set(part.item, known === undefined ? [from, to] : [Math.min(known[0], from), Math.max(known[1], to)]);
  }
  return [...covered].sort((a, b) => a[0] - b[0]).map(([item, [from, to]]) => [item, from, to]);
}

export class DocumentFind {
  constructor(viewer, parts) {
    this.viewer = viewer;
    this.parts = parts;
    this.doc = null;
    this.texts = new Map();
    this.term = '';
    // The folded strings found: the term alone, or a text search's words.
    this.terms = [];
    this.byWords = false;
    // The page a search handed over with the file starts from, once the file is there.
    this.startPage = null;
    this.matches = [];
    this.current = -1;
    this.run = 0;
    this.done = false;
    this.reveal = false;
    // How the current match is scrolled into view: centred, or, for the first match
    // of a search handed over with its page, only as far as it takes to see it, so
    // that the view stays on that page.
    this.revealBlock = 'center';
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
    const from = this.startPage;
    this.startPage = null;
    if (this.term !== '') {
      this.search(this.parts.findInput.value, { byWords: this.byWords, from });
    }
  }

  // The next file opened finds the words of `query`, a text search's, from page
  // `page` on, its first match there the current one.
  prefill(query, page) {
    this.parts.findInput.value = query;
    this.term = findTerm(query);
    this.byWords = true;
    this.startPage = page;
    this.parts.findBar.hidden = false;
    this.parts.findToggle.setAttribute('aria-expanded', 'true');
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
      const { text, parts } = pageText(content.items.filter((item) => item.str !== undefined));
      known = { parts, folding: foldedWithOrigins(text) };
      this.texts.set(number, known);
    }
    return known;
  }

  // Finds the query in every page, from page `from` (by default the current one)
  // round to the one before it; `byWords` finds each of its words.
  async search(query, { byWords = false, from = null } = {}) {
    const run = ++this.run;
    this.term = findTerm(query);
    this.byWords = byWords;
    this.terms = byWords ? findWords(query) : [this.term].filter((term) => term !== '');
    this.matches = [];
    this.current = -1;
    this.done = this.terms.length === 0 || this.doc === null;
    this.redecorate();
    this.showCount();
    if (this.done) {
      return;
    }
    const doc = this.doc;
    const count = doc.numPages;
    const start = Math.min(count, from ?? this.viewer.currentPage());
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
      for (const span of spansOf(text.folding, this.terms)) {
        found.push({ page: number, span });
      }
      if (this.current === -1 && found.length > 0) {
        this.publish(found);
        this.current = 0;
        this.revealBlock = from === null ? 'center' : 'nearest';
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
    this.revealBlock = 'center';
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
    if (known === undefined || this.terms.length === 0) {
      return;
    }
    const byItem = new Map();
    this.matches.forEach((match, index) => {
      if (match.page !== number) {
        return;
      }
      for (const [item, from, to] of piecesOf(match.span, known.parts)) {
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
      // A right-to-left item's matches may come from its end; pieces that overlap
      // (a point's item marked by two words) are marked once.
      pieces.sort((a, b) => a.from - b.from);
      const text = div.textContent;
      div.original = text;
      div.marked = true;
      div.replaceChildren();
      let at = 0;
      for (const piece of pieces) {
        if (piece.from < at) {
          continue;
        }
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
      shown.scrollIntoView({ block: this.revealBlock, inline: 'nearest' });
    }
  }
}

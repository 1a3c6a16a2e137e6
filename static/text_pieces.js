// A file's text as the cover worker hands it to "/save_file_text": each page's text
// items joined into lines, made fit to keep (well-formed, no control characters, at
// most PAGE_BYTES of UTF-8), and sent in pieces, runs of pages within the program's
// limits. Nothing here touches PDF.js or the network, so node runs it as it is.

import { MAX_FILE_PAGES, MAX_PAGE_TEXT_BYTES, MAX_PIECE_PAGES, MAX_PIECE_TEXT_BYTES } from './program_limits.js';
import { pageLines } from './text_lines.js';

// What the program takes (program_limits.js, generated from its headers by the build):
// a page's text, a piece, and a whole file's pages (its text has no cap).
export const PAGE_BYTES = MAX_PAGE_TEXT_BYTES;
export { MAX_PIECE_PAGES };
export const FILE_PAGES = MAX_FILE_PAGES;
// A piece is sent once it holds this many pages or bytes. Half the program's bytes,
// so that a piece stays well below its request limit even when every character is
// escaped in the JSON.
export const PIECE_PAGES = Math.min(200, MAX_PIECE_PAGES);
export const PIECE_BYTES = MAX_PIECE_TEXT_BYTES / 2;

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// Controls other than tab and line feed would each grow six times in the JSON.
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f]/g;
const LONE_SURROGATES = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
const SPACE = /\s/;

// A page's text from PDF.js's text items: its lines in reading order (see
// text_lines.js), or, for items that do not say where they stand, their strings in
// the order drawn, a space between two items unless one of them brings its own, a
// line break where an item ends its line.
export function pageText(items) {
  const lines = pageLines(items);
  if (lines !== null) {
    return lines.join('\n');
  }
  const parts = [];
  let last = '\n';
  for (const item of items) {
    const str = item?.str;
    if (typeof str !== 'string') {
      continue;
    }
    if (str !== '') {
      if (!SPACE.test(last) && !SPACE.test(str[0])) {
        parts.push(' ');
      }
      parts.push(str);
      last = str[str.length - 1];
    }
    if (item.hasEOL) {
      parts.push('\n');
      last = '\n';
    }
  }
  return parts.join('');
}

// The page's text as it is kept, and its length in UTF-8: empty when it holds no
// more than spaces, cut after its last whole character within PAGE_BYTES.
export function keptText(raw) {
  const text = raw.replace(CONTROLS, ' ').replace(LONE_SURROGATES, '\ufffd');
  if (!/\S/.test(text)) {
    return { text: '', bytes: 0 };
  }
  const bytes = encoder.encode(text);
  if (bytes.length <= PAGE_BYTES) {
    return { text, bytes: bytes.length };
  }
  let end = PAGE_BYTES;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) {
    end--;
  }
  return { text: decoder.decode(bytes.subarray(0, end)), bytes: end };
}

// One file's pages in order, sent as pieces through `send({first_page, pages, last})`,
// which resolves whether the program took the piece. Pages without text are held
// back until one with text comes, so that a scan is told in one word at the end.
export class TextPieces {
  constructor(send) {
    this.send = send;
    this.held = [];
    this.heldBytes = 0;
    this.first = 0;
    this.pages = 0;
    this.seen = false;
    this.refused = false;
  }

  // Takes the next page's text; false when the reading ends here: the file holds as
  // much as the program keeps, or the program refused a piece.
  async add(raw) {
    if (this.refused || this.pages >= FILE_PAGES) {
      return false;
    }
    const { text, bytes } = keptText(raw);
    const full = this.held.length >= PIECE_PAGES || this.heldBytes + bytes > PIECE_BYTES;
    if (full && (this.seen || this.held.length >= MAX_PIECE_PAGES) && !(await this.flush(false))) {
      return false;
    }
    this.held.push(text);
    this.heldBytes += bytes;
    this.pages++;
    this.seen ||= text !== '';
    return this.pages < FILE_PAGES;
  }

  // What came of the file once its pages are in: 'read' once its last piece was
  // taken, 'no_text' when no page held any (to be said instead of a last piece), or
  // null when the program refused a piece.
  async end() {
    if (this.refused) {
      return null;
    }
    if (!this.seen) {
      return 'no_text';
    }
    return (await this.flush(true)) ? 'read' : null;
  }

  async flush(last) {
    const pages = this.held;
    const piece = { first_page: this.first, pages, last };
    this.first += pages.length;
    this.held = [];
    this.heldBytes = 0;
    this.refused = !(await this.send(piece));
    return !this.refused;
  }
}

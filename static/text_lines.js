// A page's lines in reading order, from PDF.js's text items ({str, transform,
// width, dir, hasEOL}). PDF.js gives the items in the order the file draws them,
// each item's string in reading order by its own guess; a Hebrew line drawn left to
// right comes as its runs from left to right, and pointed words as a glyph or two
// an item. So the items are grouped into lines by where they stand, each line's
// items (its runs) are put in the order seen, left to right, with a space wherever
// the pen jumped, and the bidirectional algorithm turns that order back into
// reading order (with the line's direction from its first strong character, or the
// page's when the line could be read either way). Points stand apart as items of
// their own: each goes back to the letter it is drawn over. A run still in the order
// seen (its Hebrew words beginning with final letters) is turned round. An item that
// PDF.js read as right to left on its own is cut into its runs, put back in the order
// seen, so that the line's order places them as the algorithm does. Points are put in
// their canonical order (NFC) in the text kept. Each line comes with its parts, where
// each run of it came from in the items, for the reader's find to mark what it finds.
// A producer may draw a letter and its points as one glyph (LibreOffice does), whose
// text PDF.js turns round with its run and takes for a point of no width: its points
// go back after it, once each, the room it takes is its own, and brackets the producer
// gave as read are not mirrored again.
// Nothing here touches PDF.js, so node runs it as it is.

import { classOf, Direction, hasMirror, levelsOf, mirrored, Mirroring, reordered, visualOrder } from './bidi.js';

const HEBREW_MARKS = /^[\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7\s]*[\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7][\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7\s]*$/;
const HEBREW_MARK = /[\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]/;
const HEBREW_LETTER = /[\u05d0-\u05ea]/;
const VOWEL = /[\u05b0-\u05bb\u05c7]/;
const FINAL = /[ךםןףץ]/;
const BLANK = /^\s*$/;
const OPENING = new Set(['(', '[', '{']);
const CLOSING = { ')': '(', ']': '[', '}': '{' };
const SPACE = /\s/;
// A line break where the baseline moves by more than this part of the text's size; a
// point drawn higher or lower than its letter stays on its line.
const LINE_STEP = 0.5;
// A space where the pen jumps by more than this part of the size between two runs
// that bring none of their own; letters drawn one by one touch.
const WORD_GAP = 0.15;
// Two runs that overlap by more than this part of the size are two pieces of text
// (a space between them): a letter's item that begins at its point may reach a third
// of the size into the letter before. Unless one is the other drawn again nearer than
// AGAIN of the size and of its width (two of a narrow letter touch).
const OVERLAP = 0.5;
// In a line that draws its spaces, only a jump or an overlap this wide (between
// columns) is a space.
const COLUMN_GAP = 0.8;
const AGAIN = 0.3;
const SPACE_RUN = Object.freeze({ text: ' ', type: 'WS' });
// A point belongs to a letter that begins at most MARK_REACH of the size left of it
// and at most MARK_SPAN right of it (see placeMarks).
const MARK_REACH = 0.1;
const MARK_SPAN = 0.35;
// A glyph of a letter and its points ends at most this part of the size right of
// where its item begins (see placeGlyphsOfNoWidth).
const GLYPH_REACH = 0.35;
const LETTER_WIDTH = 0.65;
// What PDF.js leaves out of an item's width for each such glyph inside it, on average.
const GLYPH_WIDTH = 0.4;
// A line holds at most this many items; more on one baseline go on as the next line.
const LINE_ITEMS = 5000;

// The size of an item's text and whether it is drawn upright, left to right.
function geometry(item) {
  const t = item.transform;
  if (!Array.isArray(t) || t.length < 6 || !t.every(Number.isFinite) || !Number.isFinite(item.width)) {
    return null;
  }
  const upright = Math.abs(t[1]) <= Math.abs(t[0]) * 0.01 && Math.abs(t[2]) <= Math.abs(t[3]) * 0.01 && t[0] > 0;
  const size = Math.hypot(t[2], t[3]) || Math.hypot(t[0], t[1]) || 1;
  return { upright, size, x: t[4], y: t[5], width: item.width };
}

// The page's text items as lines of entries, in the order drawn: a line ends where
// the baseline moves, or where an item is not drawn upright (it stands alone then).
function groupLines(items) {
  const lines = [];
  let line = null;
  for (const [index, item] of items.entries()) {
    if (typeof item?.str !== 'string' || item.str === '') {
      continue;
    }
    const at = geometry(item);
    if (at === null) {
      return null;
    }
    const mark = HEBREW_MARKS.test(item.str);
    const entry = { str: item.str, dir: item.dir, mark, item: index, ...at };
    const apart = line === null || !at.upright || !line.upright || line.entries.length >= LINE_ITEMS ||
      Math.abs(at.y - line.y) > LINE_STEP * Math.max(at.size, line.size);
    if (apart && !(mark && line !== null && Math.abs(at.y - line.y) <= Math.max(at.size, line.size))) {
      line = { y: at.y, size: at.size, upright: at.upright, entries: [], placed: !mark };
      lines.push(line);
    } else if (!line.placed && !mark) {
      // A line that began with a point has its baseline from its first letter.
      line.y = at.y;
      line.size = at.size;
      line.placed = true;
    }
    line.entries.push(...glyphOfNoWidth(entry));
  }
  return lines;
}

// An item of no width that holds a letter is a glyph of a letter and its points that
// PDF.js took for a point (see placeGlyphsOfNoWidth), with the points drawn around it.
// Its text turned round by PDF.js: the points of the letter drawn after it (before
// them, as far as the first that the glyph draws), the glyph's points and its letter,
// the letter's own points drawn apart. The first go to that letter as points of their
// own; of the glyph's text only the points it draws stay (the rest, the vowels of the
// cluster it was first drawn for, are drawn apart when they are there).
function glyphOfNoWidth(entry) {
  const letter = entry.str.search(HEBREW_LETTER);
  if (entry.mark || entry.width !== 0 || entry.dir !== 'rtl' || letter < 0 || !HEBREW_MARK.test(entry.str.slice(0, letter))) {
    return [entry];
  }
  const base = entry.str[letter];
  const before = [...entry.str.slice(0, letter)];
  // A glyph draws one vowel with its letter at most, the one nearest it.
  const glyphVowel = before.findLastIndex((point) => VOWEL.test(point) && drawnWith(base, point));
  let stray = 0;
  while (stray < before.length && (!drawnWith(base, before[stray]) || (VOWEL.test(before[stray]) && stray < glyphVowel))) {
    stray++;
  }
  const drawn = before.slice(stray).filter((point) => drawnWith(base, point)).join('');
  const glyph = { ...entry, str: before.slice(stray).filter((point) => !HEBREW_MARK.test(point)).join('') + drawn + entry.str.slice(letter), offset: stray, end: entry.str.length };
  const points = before.slice(0, stray).join('');
  return HEBREW_MARK.test(points) ? [glyph, { ...entry, str: points, mark: true }] : [glyph];
}

// A string as characters with the marks after each letter kept with it.
function clusters(text) {
  const out = [];
  for (const character of text) {
    if (out.length > 0 && HEBREW_MARK.test(character) && !SPACE.test(out[out.length - 1])) {
      out[out.length - 1] += character;
    } else {
      out.push(character);
    }
  }
  return out;
}

// The points a Hebrew presentation form (U+FB1D–U+FB4F) draws with its letter, by
// letter: dagesh, shin and sin dots, rafe, and the holam of a holam male; not the
// vowels the forms of yod and alef carry, which fonts draw apart; and final kaf's. A producer that
// draws a letter and such points as one glyph gives the glyph's text as the letter
// and its points, which PDF.js turns round with the run.
const GLYPH_POINTS = (() => {
  const points = new Map();
  for (let code = 0xfb1d; code <= 0xfb4f; code++) {
    const [letter, ...marks] = String.fromCodePoint(code).normalize('NFD');
    if (!HEBREW_LETTER.test(letter)) {
      continue;
    }
    for (const mark of marks) {
      if (!VOWEL.test(mark) || (letter === 'ו' && mark === '\u05b9')) {
        (points.get(letter) ?? points.set(letter, new Set()).get(letter)).add(mark);
      }
    }
  }
  // Hebrew fonts draw final kaf's sheva and qamats inside it, as one glyph.
  points.set('ך', new Set([...(points.get('ך') ?? []), '\u05b0', '\u05b8']));
  return points;
})();

function drawnWith(letter, point) {
  return GLYPH_POINTS.get(letter)?.has(point) ?? false;
}

// Where an item's points stand in its text, once PDF.js turned its run round: BEFORE
// their letters (a run drawn letter before point), or AFTER them (drawn point before
// letter, as HarfBuzz orders a cluster), or after them but for IN_GLYPHS, the points
// that a glyph of the next letter draws with it, which come right before it (see
// GLYPH_POINTS).
const Points = Object.freeze({ BEFORE: 'before', AFTER: 'after', IN_GLYPHS: 'in glyphs' });

// BEFORE when more of the item's words begin with a point (other than one that a glyph
// of the word's first letter draws with it) than have one between two letters that is
// not the next letter's glyph's: a font may also draw a letter and a vowel as one
// glyph, so one such word does not tell against many. IN_GLYPHS when a word begins
// with points the last of which a glyph of its first letter draws with it.
// An item's text is weighed twice (glyphsIn, entryRuns): the last answer is kept.
let lastPointsOrder = { text: null, order: null };
function pointsOrder(text) {
  if (lastPointsOrder.text !== text) {
    lastPointsOrder = { text, order: pointsOrderOf(text) };
  }
  return lastPointsOrder.order;
}

const POINTED_WORDS = /[^\u0591-\u05c7\u05d0-\u05ea]+/;
const WORD_START = /^([\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]*)([\u05d0-\u05ea]?)/;
const POINTS_INSIDE = /[\u05d0-\u05ea]([\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]+)([\u05d0-\u05ea]?)/g;

// Whether a glyph of the letter draws every one of the points (one UTF-16 unit each).
function allDrawnWith(letter, points) {
  for (let i = 0; i < points.length; i++) {
    if (!drawnWith(letter, points[i])) {
      return false;
    }
  }
  return true;
}

function pointsOrderOf(text) {
  let first = 0;
  let after = 0;
  let glyphs = false;
  for (const word of text.split(POINTED_WORDS)) {
    if (!HEBREW_MARK.test(word)) {
      continue;
    }
    const [, points, letter] = word.match(WORD_START);
    glyphs ||= points !== '' && drawnWith(letter, points.at(-1));
    if (!allDrawnWith(letter, points)) {
      first++;
      continue;
    }
    for (const [, inside, next] of word.matchAll(POINTS_INSIDE)) {
      if (!allDrawnWith(next, inside)) {
        after++;
        break;
      }
    }
  }
  if (first > after) {
    return Points.BEFORE;
  }
  return glyphs ? Points.IN_GLYPHS : Points.AFTER;
}

// A run without the spaces PDF.js put after a glyph of a letter and its points that
// ends a word: taking the glyph for a point of no width, it saw a gap where the glyph
// stands. The space is the one before the glyph's letter and its points (and maybe the
// points of the letter drawn after it), once PDF.js turned the run round; a letter so
// drawn standing alone as a word is not Hebrew one writes.
function withoutGlyphGaps(text) {
  const gaps = [];
  for (const found of text.matchAll(/(?<=[\u05d0-\u05ea\u0591-\u05c7]) ([\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]+)([\u05d0-\u05ea])(?![\u05d0-\u05ea\u0591-\u05c7])/g)) {
    if (drawnWith(found[2], found[1].at(-1))) {
      gaps.push(found.index);
    }
  }
  if (gaps.length === 0) {
    return { text, origin: null };
  }
  // Where each position of the text without them was in the text.
  const origin = [];
  let kept = '';
  for (let i = 0; i <= text.length; i++) {
    if (gaps[0] === i) {
      gaps.shift();
      continue;
    }
    origin.push(i);
    kept += text[i] ?? '';
  }
  return { text: kept, origin };
}

// A Hebrew run's points given to their letters, each after its letter, by where they
// stand (Points). A holam right before a vav is the vav's (a holam male, as a glyph of
// vav and holam gives it). A letter keeps one of each point; of two vowels, one on each
// side, it keeps the one that stood after it: a producer that gives a glyph of letter
// and points the text of the first cluster it drew with it draws the vowel of a later
// one apart, after the letter as PDF.js turns the run.
function pointsToLetters(text, order) {
  const first = order === Points.BEFORE;
  if (!HEBREW_MARK.test(text)) {
    return text;
  }
  const pieces = text.match(/[\u05d0-\u05ea]|[\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]+|[^\u05d0-\u05ea\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]+/g) ?? [];
  const letters = pieces.map((piece) => (HEBREW_LETTER.test(piece) ? { letter: piece, after: [], before: [] } : null));
  const out = pieces.map((piece, i) => letters[i] ?? (HEBREW_MARK.test(piece[0]) ? '' : piece));
  pieces.forEach((piece, i) => {
    if (letters[i] !== null || !HEBREW_MARK.test(piece[0])) {
      return;
    }
    const previous = letters[i - 1] ?? null;
    const next = letters[i + 1] ?? null;
    let points = [...piece];
    if (!first && next !== null) {
      const ownGlyph = order === Points.IN_GLYPHS ? (point) => drawnWith(next.letter, point) : (point) => next.letter === 'ו' && point === '\u05b9';
      // A glyph draws one vowel with its letter at most, the one nearest it.
      let split = points.length;
      let vowels = 0;
      while (split > 0 && ownGlyph(points[split - 1]) && (vowels += VOWEL.test(points[split - 1]) ? 1 : 0) <= 1) {
        split--;
      }
      next.before.push(...points.slice(split));
      points = points.slice(0, split);
    }
    if (points.length === 0) {
      return;
    }
    if (first ? next !== null : previous === null && next !== null) {
      next.before.push(...points);
    } else if (previous !== null) {
      previous.after.push(...points);
    } else {
      out[i] = piece;
    }
  });
  return out.map((piece) => {
    if (typeof piece === 'string') {
      return piece;
    }
    if (piece.after.length === 0 && piece.before.length === 0) {
      return piece.letter;
    }
    const vowelAfter = piece.after.some((point) => VOWEL.test(point));
    const before = vowelAfter ? piece.before.filter((point) => !VOWEL.test(point)) : piece.before;
    // One of each point, the first met kept (each point is one UTF-16 unit).
    let kept = piece.letter;
    for (const point of piece.after.concat(before)) {
      if (!kept.includes(point, 1)) {
        kept += point;
      }
    }
    return kept;
  }).join('');
}

// Whether a run's Hebrew words read backwards: more of them begin with a final letter
// than end with one. No Hebrew word begins with one.
export function readsBackwards(text) {
  let backwards = 0;
  let forwards = 0;
  // A word is a run of letters, the points (U+0591–U+05C7) among them left out.
  let first = '';
  let last = '';
  let letters = 0;
  const ended = () => {
    if (letters >= 2) {
      if (FINAL.test(first)) {
        backwards++;
      } else if (FINAL.test(last)) {
        forwards++;
      }
    }
    letters = 0;
  };
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0x0591 && code <= 0x05c7) {
      continue;
    }
    if (code >= 0x05d0 && code <= 0x05ea) {
      first = letters === 0 ? text[i] : first;
      last = text[i];
      letters++;
    } else {
      ended();
    }
  }
  ended();
  return backwards > forwards;
}

function turnedRound(text) {
  return mirrored(clusters(text).reverse().join(''));
}

// A string cut into runs of one direction, each with its bidi class: Hebrew (R),
// Latin (L), digits (EN), blanks (WS), and each other character alone (a separator, a
// bracket), so that the algorithm sees them as it would see the characters.
function runsOf(text) {
  const runs = [];
  let offset = 0;
  for (const character of text) {
    let type = HEBREW_MARK.test(character) ? 'R' : classOf(character);
    type = type === 'AL' ? 'R' : type === 'AN' ? 'EN' : type;
    const last = runs[runs.length - 1];
    const joins = last !== undefined && (type === last.type || (type === 'NSM' && (last.type === 'R' || last.type === 'L')));
    if (joins && (type === 'R' || type === 'L' || type === 'EN' || type === 'WS' || type === 'NSM')) {
      last.text += character;
      last.to += character.length;
    } else {
      runs.push({ text: character, type, from: offset, to: offset + character.length });
    }
    offset += character.length;
  }
  return runs;
}

// A Hebrew run in reading order, from [from, to) of its entry's string, turned round
// or not, its points standing as `order` says.
function hebrewRun(text, from, to, reversed, order) {
  return { text: pointsToLetters(text, order), type: 'R', from, to, reversed };
}

// An entry's runs in the order seen, left to right, each in reading order within, with
// where in the entry's string each came from ([from, to), turned round or not).
function entryRuns(entry) {
  const text = entry.str;
  if (!HEBREW_LETTER.test(text)) {
    return [{ text, type: runClass(text), from: 0, to: text.length, reversed: false }];
  }
  if (entry.width < 0) {
    // Drawn from right to left: PDF.js turned round a run that was in reading order.
    const read = reordered(text, Direction.RTL, Mirroring.KEEP);
    return [hebrewRun(read, 0, text.length, true, pointsOrder(read))];
  }
  if (entry.dir !== 'rtl') {
    // PDF.js left the run as drawn (mostly Latin): its Hebrew is in the order seen.
    const runs = runsOf(text).map((run) => (run.type === 'R' ? { ...run, text: [...run.text].reverse().join(''), reversed: true } : { ...run, reversed: false }));
    const order = pointsOrder(runs.filter((run) => run.type === 'R').map((run) => run.text).join(' '));
    return runs.map((run) => (run.type === 'R' ? hebrewRun(run.text, run.from, run.to, true, order) : run));
  }
  // PDF.js read the run drawn left to right as right to left on its own; the order of
  // its runs is turned back into the order seen (the algorithm is nearly its own
  // inverse), for the line's order to put them in place with the runs around them. A
  // run still backwards is turned round first.
  const backwards = FINAL.test(text) && readsBackwards(text);
  const turned = backwards ? turnedRound(text) : text;
  const order = pointsOrder(turned);
  const { text: read, origin } = order === Points.IN_GLYPHS ? withoutGlyphGaps(turned) : { text: turned, origin: null };
  // The runs are runsOf's own, new, so they are placed where they are.
  const runs = runsOf(read);
  for (const run of runs) {
    if (origin !== null) {
      run.from = origin[run.from];
      run.to = origin[run.to];
    }
    if (backwards) {
      [run.from, run.to] = [text.length - run.to, text.length - run.from];
    }
    run.reversed = backwards;
  }
  const placed = (run) => (run.type === 'R' ? hebrewRun(run.text, run.from, run.to, run.reversed, order) : run);
  if (runs.length === 1) {
    return [placed(runs[0])];
  }
  const levels = levelsOf(runs.map((run) => run.type), Direction.RTL);
  return visualOrder(levels).map((i) => placed(runs[i]));
}

// A run's class: R when it holds Hebrew (or Arabic) and no Latin letter, L with Latin
// letters, EN for a number, WS for blanks, a lone character's own class (a separator
// between the digits of a number drawn one by one), else ON (punctuation).
function runClass(text) {
  const characters = [...text.trim()];
  if (characters.length === 1) {
    const type = classOf(characters[0]);
    return type === 'AL' ? 'R' : type === 'NSM' ? 'ON' : type;
  }
  let digits = false;
  let right = false;
  let left = false;
  let other = false;
  for (const character of characters) {
    const type = classOf(character);
    if (type === 'R' || type === 'AL') {
      right = true;
    } else if (type === 'L') {
      left = true;
    } else if (type === 'EN' || type === 'AN') {
      digits = true;
    } else if (type !== 'WS' && type !== 'NSM') {
      other = true;
    }
  }
  if (right && !left) {
    return 'R';
  }
  if (left) {
    return 'L';
  }
  if (digits) {
    return 'EN';
  }
  return other ? 'ON' : 'WS';
}

// Whether an entry is the one before it drawn again over it (as for bold or a shadow).
function drawnAgain(entry, earlier) {
  return earlier !== undefined && !earlier.mark && earlier.str === entry.str && earlier.width === entry.width &&
    Math.abs(earlier.x - entry.x) <= AGAIN * Math.min(entry.size, Math.abs(entry.width));
}

// PDF.js takes a glyph of a letter and its points (a single glyph's text of more than
// one character holding a point) for a point, of no width: such an item of letters
// comes with none, and the room its glyph takes as a blank item after it. The letter
// is given the blank's place, and the blank is no space (but for what is left of it).
function placeGlyphsOfNoWidth(entries) {
  for (const entry of entries) {
    // An item that holds such glyphs among others is as much wider than PDF.js says.
    const glyphs = entry.width > 0 && entry.dir === 'rtl' && !entry.mark ? glyphsIn(entry.str) : 0;
    entry.width += glyphs * GLYPH_WIDTH * entry.size;
  }
  for (const entry of entries) {
    if (entry.width !== 0 || entry.mark || !HEBREW_LETTER.test(entry.str)) {
      continue;
    }
    const reach = MARK_REACH * entry.size;
    const room = entries.find((other) => !other.glyph && other.width > 0 && BLANK.test(other.str) &&
      other.x - reach <= entry.x && entry.x <= other.x + other.width + reach);
    // The item begins at its first glyph. A point over its letter (its string, turned
    // round, ends with one): the letter lies within GLYPH_REACH of the size around it.
    // Or the letter: it ends at most LETTER_WIDTH right of it, and the room before it
    // is the glyph's before it, of no width too. Room left after it is a space.
    const atLetter = HEBREW_LETTER.test(entry.str.trimEnd().at(-1));
    if (room === undefined) {
      entry.x -= atLetter ? 0 : GLYPH_REACH * entry.size;
      entry.width = (atLetter ? LETTER_WIDTH : 2 * GLYPH_REACH) * entry.size;
      continue;
    }
    const end = Math.min(room.x + room.width, entry.x + (atLetter ? LETTER_WIDTH : GLYPH_REACH) * entry.size);
    entry.width = end - room.x;
    entry.x = room.x;
    room.width -= end - room.x;
    room.x = end;
    room.glyph = room.width <= WORD_GAP * entry.size;
  }
}

// How many glyphs of a letter and its points a run holds, as PDF.js turned it round:
// the points such a glyph draws right before a letter, in a run that shows them so.
function glyphsIn(text) {
  if (!HEBREW_MARK.test(text) || pointsOrder(text) !== Points.IN_GLYPHS) {
    return 0;
  }
  let count = 0;
  for (const [, points, letter] of text.matchAll(/([\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7]+)([\u05d0-\u05ea])/g)) {
    count += drawnWith(letter, points.at(-1)) ? 1 : 0;
  }
  return count;
}

// The line's runs in the order seen, left to right, with a space wherever the pen
// jumped between two entries without one, and its points given back to their letters.
// Each entry's runs share its width by their characters.
function runsSeen(line) {
  const runs = [];
  const marks = [];
  placeGlyphsOfNoWidth(line.entries);
  // A line that draws its spaces (Chromium does) has its words apart by them; its
  // glyphs may stand a little apart, a point's letter placed after the point.
  const drawsSpaces = line.entries.some((entry) => BLANK.test(entry.str) && entry.width > WORD_GAP * entry.size);
  const wordGap = drawsSpaces ? COLUMN_GAP : WORD_GAP;
  const overlap = drawsSpaces ? COLUMN_GAP : OVERLAP;
  line.entries.forEach((entry, number) => {
    if (entry.mark) {
      marks.push({ ...entry, number });
      return;
    }
    if (BLANK.test(entry.str)) {
      if (drawsSpaces && !entry.glyph && entry.width > WORD_GAP * entry.size) {
        runs.push({ text: SPACE_RUN.text, type: SPACE_RUN.type, left: entry.x, right: entry.x + entry.width, size: entry.size, entry: number, order: runs.length });
      }
      return;
    }
    if (drawnAgain(entry, line.entries[number - 1]) || drawnAgain(entry, line.entries[number - 2])) {
      return;
    }
    // Where the runs lie in the item's string: a glyph of no width stands for the whole
    // of it but the points taken from it.
    // The pieces are entryRuns's own, new, and hold its five fields alone: each is
    // made the line's run in place, all runs of one shape.
    const pieces = entryRuns(entry);
    let length = 0;
    for (const piece of pieces) {
      length += piece.text.length;
    }
    const step = Math.abs(entry.width) / Math.max(1, length);
    let left = entry.width < 0 ? entry.x + entry.width : entry.x;
    for (const piece of pieces) {
      const right = left + piece.text.length * step;
      runs.push({
        text: piece.text, type: piece.type, from: entry.offset ?? piece.from, to: entry.offset === undefined ? piece.to : entry.end,
        reversed: piece.reversed, item: entry.item, left, right, size: entry.size, entry: number, order: runs.length,
      });
      left = right;
    }
  });
  runs.sort((a, b) => a.left - b.left || a.order - b.order);
  placeMarks(runs, marks, line.entries);
  const seen = [];
  let before = null;
  for (const current of runs) {
    const blank = current.type === 'WS' || BLANK.test(current.text);
    const gap = before === null ? 0 : (current.left - before.right) / Math.min(current.size, before.size);
    if (before !== null && !blank && before.type !== 'WS' && current.entry !== before.entry && (gap > wordGap || gap < -overlap)) {
      seen.push(SPACE_RUN);
    }
    if (blank) {
      if (seen.length > 0 && seen[seen.length - 1].type !== 'WS') {
        seen.push(SPACE_RUN);
      }
    } else {
      seen.push(current);
    }
    // Of the run before, only where it ends, its size, its entry and whether it is blank count.
    before = blank ? { type: 'WS', right: current.right, size: current.size, entry: current.entry } : current;
  }
  return seen;
}

// Each point goes to a letter drawn next to it, before or after it, that begins at most
// MARK_REACH of the size left of it and at most MARK_SPAN right of it: Chromium draws a
// point before its letter, a little left of it (under a narrow letter, as far left as a
// quarter of the size), older producers after it. Where both neighbours could have it,
// the way the line's other points went decides. Else it goes to the first letter of
// the line that begins at most MARK_REACH left of it, or to the line's last letter.
// Within a run of several letters, where each letter begins is taken as evenly spread.
function placeMarks(runs, marks, entries) {
  if (marks.length === 0 || runs.length === 0) {
    return;
  }
  const slots = [];
  const byEntry = new Map();
  for (const current of runs) {
    const letters = clusters(current.text);
    current.letters = letters;
    const step = (current.right - current.left) / Math.max(1, letters.length);
    letters.forEach((letter, k) => {
      if (!SPACE.test(letter)) {
        const seenAt = current.type === 'R' ? letters.length - 1 - k : k;
        const slot = { run: current, index: k, left: current.left + seenAt * step };
        slots.push(slot);
        if (!byEntry.has(current.entry)) {
          byEntry.set(current.entry, []);
        }
        byEntry.get(current.entry).push(slot);
      }
    });
  }
  if (slots.length === 0) {
    return;
  }
  slots.sort((a, b) => a.left - b.left);
  for (const list of byEntry.values()) {
    list.sort((a, b) => a.left - b.left);
  }
  // The letter of a neighbouring entry that may hold the point, or null.
  const near = (mark, step) => {
    for (let at = mark.number + step; at >= 0 && at < entries.length; at += step) {
      const list = byEntry.get(at);
      if (list !== undefined) {
        const first = firstFrom(list, mark.x - MARK_REACH * mark.size);
        const slot = list[first];
        // A point drawn right before the run it sits over (LibreOffice draws it over
        // the middle of its letter) is that letter's.
        const under = list[first - 1];
        if (step === 1 && under !== undefined && mark.x < (slot?.left ?? under.run.right)) {
          return under;
        }
        return slot !== undefined && slot.left <= mark.x + MARK_SPAN * mark.size ? slot : null;
      }
      if (!entries[at].mark && !BLANK.test(entries[at].str)) {
        return null;
      }
    }
    return null;
  };
  const votes = { after: 0, before: 0 };
  const choices = marks.map((mark) => {
    const after = near(mark, 1);
    const before = near(mark, -1);
    if ((after === null) !== (before === null)) {
      votes[after !== null ? 'after' : 'before']++;
    }
    return { mark, after, before };
  });
  for (const { mark, after, before } of choices) {
    let slot = after !== null && before !== null ? (votes.after >= votes.before ? after : before) : after ?? before;
    slot ??= slots[Math.min(firstFrom(slots, mark.x - MARK_REACH * mark.size), slots.length - 1)];
    const points = mark.str.replace(/\s/g, '');
    const { run, index } = slot;
    // Where the points lie in the run's text once it is joined, for the find to mark them.
    const from = mark.str.search(/\S/);
    const to = mark.str.trimEnd().length;
    (run.points ??= []).push({ letter: index, after: run.letters[index].length, length: points.length, item: mark.item, from, to });
    run.letters[index] += points;
  }
  for (const current of runs) {
    current.text = current.letters.join('');
    if (current.points !== undefined) {
      const starts = [0];
      current.letters.forEach((letter) => starts.push(starts[starts.length - 1] + letter.length));
      for (const point of current.points) {
        point.at = starts[point.letter] + point.after;
      }
    }
  }
}

// The first of the slots, sorted by where they begin, that begins at `from` or after it.
function firstFrom(slots, from) {
  let low = 0;
  let high = slots.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (slots[middle].left < from) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The line's text in reading order, and its parts: where each run of it lies in the
// text (`at`, `length`) and in its item's string (`item`, [from, to), `reversed`);
// none for the spaces the line put in. `pageDirection` decides a line that could be
// read either way: one whose rightmost strong run is right to left and whose leftmost
// is left to right.
function lineText(line, pageDirection) {
  const seen = runsSeen(line);
  const strong = seen.filter((current) => current.type === 'L' || current.type === 'R');
  let base = pageDirection;
  if (strong.length > 0) {
    const rtl = strong[strong.length - 1].type === 'R';
    const ltr = strong[0].type === 'L';
    if (rtl !== ltr) {
      base = rtl ? Direction.RTL : Direction.LTR;
    }
  }
  const levels = levelsOf(seen.map((current) => current.type), base);
  let text = '';
  const parts = [];
  const order = visualOrder(levels);
  // A bracket at an odd level is the mirror of the glyph drawn (L4), unless the
  // producer gave its glyph the bracket read (LibreOffice does): then mirroring it
  // would close what it opens.
  const mirroring = !seen.some((run) => hasMirror(run.text)) ? Mirroring.KEEP : balanced(order.map((i) => (levels[i] % 2 === 1 && seen[i].type === 'ON' ? mirrored(seen[i].text) : seen[i].text)).join('')) ||
    !balanced(order.map((i) => seen[i].text).join('')) ? Mirroring.MIRROR : Mirroring.KEEP;
  for (const i of order) {
    const run = seen[i];
    if (run.item !== undefined) {
      parts.push(...runParts(run, text.length));
      for (const point of run.points ?? []) {
        parts.push({ at: text.length + point.at, length: point.length, item: point.item, from: point.from, to: point.to, reversed: false });
      }
    }
    text += mirroring === Mirroring.MIRROR && levels[i] % 2 === 1 && run.type === 'ON' ? mirrored(run.text) : run.text;
  }
  return { text, parts };
}

// Where a run lies in the line's text and in its item's string. A run whose own text
// is shorter than what it came from (points given once, spaces PDF.js put in left out)
// maps each of its words to its share of it, both ways round, so that a word found
// marks the whole of its share.
function runParts(run, at) {
  const whole = { at, length: run.text.length, item: run.item, from: run.from, to: run.to, reversed: run.reversed };
  const own = run.text.length - (run.points ?? []).reduce((sum, point) => sum + point.length, 0);
  if (own >= run.to - run.from) {
    return [whole];
  }
  const scale = (run.to - run.from) / Math.max(1, run.text.length);
  const parts = [];
  for (const word of run.text.matchAll(/\S+/g)) {
    const start = Math.round(word.index * scale);
    const end = Math.round((word.index + word[0].length) * scale);
    const from = run.reversed ? run.to - end : run.from + start;
    const to = run.reversed ? run.to - start : run.from + end;
    for (const reversed of [false, true]) {
      parts.push({ at: at + word.index, length: word[0].length, item: run.item, from, to, reversed });
    }
  }
  return parts;
}

// Whether each bracket of a text closes one opened before it.
function balanced(text) {
  const open = [];
  for (const character of text) {
    const closing = CLOSING[character];
    if (OPENING.has(character)) {
      open.push(character);
    } else if (closing !== undefined && open.pop() !== closing) {
      return false;
    }
  }
  return open.length === 0;
}

// Right to left when the page has more Hebrew letters than Latin ones.
function pageDirectionOf(items) {
  let hebrew = 0;
  let latin = 0;
  for (const item of items) {
    if (typeof item?.str !== 'string') {
      continue;
    }
    // By UTF-16 code units, all of these letters being one each.
    const text = item.str;
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code >= 0x05d0 && code <= 0x05ea) {
        hebrew++;
      } else if ((code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) || (code >= 0xc0 && code <= 0x24f)) {
        latin++;
      }
    }
  }
  return hebrew > latin ? Direction.RTL : Direction.LTR;
}

// The page's lines in reading order as lineText gives them, in order; null when an
// item does not say where it stands (the caller then keeps the order drawn). What the
// reader's find reads.
export function pageLineParts(items) {
  const lines = groupLines(items);
  if (lines === null) {
    return null;
  }
  const direction = pageDirectionOf(items);
  return lines.map((line) => lineText(line, direction));
}

// The page's lines in reading order, without empty ones, or null as pageLineParts.
export function pageLines(items) {
  const lines = pageLineParts(items);
  return lines === null ? null : lines.map((line) => composed(line.text.trim())).filter((text) => text !== '');
}

// Characters below U+0300 and Hebrew letters are composed already, alone or together.
const COMPOSED = /^[\u0000-\u02ff\u05d0-\u05ea]*$/;

function composed(text) {
  return COMPOSED.test(text) ? text : text.normalize('NFC');
}

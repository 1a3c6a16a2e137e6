// The Unicode bidirectional algorithm, the part a line of Hebrew, Latin, digits and
// punctuation needs: one paragraph level, no explicit embeddings or isolates (their
// controls count as neutrals), weak types (W1–W7), neutrals (N1–N2), levels (I1–I2),
// reordering (L2) and mirrored brackets (L4). It orders anything with a bidi class,
// characters or whole runs of a line alike.

export const Direction = Object.freeze({ LTR: 'ltr', RTL: 'rtl' });

const HEBREW_MARK = /[\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7\ufb1e]/;
const RIGHT = /[\u0590-\u05ff\u07c0-\u085f\ufb1d-\ufb4f]/;
const ARABIC = /[\u0600-\u06ff\u0750-\u077f\u08a0-\u08ff\ufb50-\ufdff\ufe70-\ufefe]/;
const ARABIC_DIGIT = /[\u0660-\u0669\u066b\u066c]/;
const LETTER = /[\p{L}\p{Nl}]/u;
const MARK = /\p{M}/u;
const DIGIT = /\p{Nd}/u;
const SEPARATOR = /[,.:/\u00a0\u060c]/;
const TERMINATOR = /[#$%\u00a2-\u00a5\u00b0\u00b1\u066a\u2030-\u2034\u20a0-\u20cf\u2212]/;
const SPACE = /\s/;

const MIRRORED = { '(': ')', ')': '(', '[': ']', ']': '[', '{': '}', '}': '{', '<': '>', '>': '<', '«': '»', '»': '«', '‹': '›', '›': '‹' };

// The bidi class of one character: L, R, AL, EN, AN, ES, ET, CS, NSM, WS or ON;
// remembered for the characters met, which a page's text repeats: by UTF-16 unit for
// one unit (as the index of its class, and one more, in CLASSES; 0 while not met), in
// a bounded map for the rest.
const CLASSES = ['L', 'R', 'AL', 'EN', 'AN', 'ES', 'ET', 'CS', 'NSM', 'WS', 'ON'];
const knownUnits = new Uint8Array(0x10000);
const known = new Map();
export function classOf(character) {
  if (character.length === 1) {
    const code = character.charCodeAt(0);
    if (knownUnits[code] === 0) {
      knownUnits[code] = CLASSES.indexOf(classified(character)) + 1;
    }
    return CLASSES[knownUnits[code] - 1];
  }
  let type = known.get(character);
  if (type === undefined) {
    type = classified(character);
    if (known.size < 4096) {
      known.set(character, type);
    }
  }
  return type;
}

function classified(character) {
  if (HEBREW_MARK.test(character)) {
    return 'NSM';
  }
  if (RIGHT.test(character)) {
    return 'R';
  }
  if (ARABIC_DIGIT.test(character)) {
    return 'AN';
  }
  if (ARABIC.test(character)) {
    return MARK.test(character) ? 'NSM' : 'AL';
  }
  if (LETTER.test(character)) {
    return 'L';
  }
  if (MARK.test(character)) {
    return 'NSM';
  }
  if (DIGIT.test(character)) {
    return 'EN';
  }
  if (character === '+' || character === '-') {
    return 'ES';
  }
  if (TERMINATOR.test(character)) {
    return 'ET';
  }
  if (SEPARATOR.test(character)) {
    return 'CS';
  }
  return SPACE.test(character) ? 'WS' : 'ON';
}

export function isStrong(type) {
  return type === 'L' || type === 'R' || type === 'AL';
}

// The direction of the first strong class, or null.
export function firstStrong(types) {
  for (const type of types) {
    if (isStrong(type)) {
      return type === 'L' ? Direction.LTR : Direction.RTL;
    }
  }
  return null;
}

// How digits after a Latin letter are taken: as Latin (W7, the algorithm's rule), or
// as a number of their own, as PDF.js's reading of a right-to-left run takes them.
export const Digits = Object.freeze({ AFTER_LATIN_ARE_LATIN: 'latin', STAY_NUMBERS: 'numbers' });

// Each class's embedding level in a paragraph of direction `base`.
export function levelsOf(classes, base, digits = Digits.AFTER_LATIN_ARE_LATIN) {
  const types = [...classes];
  const n = types.length;
  const sos = base === Direction.RTL ? 'R' : 'L';
  // Letters of the paragraph's own direction, marks and neutrals alone (a line of
  // Hebrew words, or of Latin ones) all take the paragraph's class: its level.
  if (types.every((type) => type === sos || type === 'NSM' || type === 'WS' || type === 'ON')) {
    return new Array(n).fill(base === Direction.RTL ? 1 : 0);
  }
  // W1: a mark takes the class of what it follows.
  for (let i = 0; i < n; i++) {
    if (types[i] === 'NSM') {
      types[i] = i === 0 ? sos : types[i - 1];
    }
  }
  // W2, W3: European digits after Arabic letters are Arabic; Arabic letters are R.
  let strong = sos;
  for (let i = 0; i < n; i++) {
    if (types[i] === 'EN' && strong === 'AL') {
      types[i] = 'AN';
    } else if (isStrong(types[i])) {
      strong = types[i];
    }
  }
  for (let i = 0; i < n; i++) {
    if (types[i] === 'AL') {
      types[i] = 'R';
    }
  }
  // W4: one separator between two numbers of a kind joins them.
  for (let i = 1; i + 1 < n; i++) {
    const before = types[i - 1];
    const after = types[i + 1];
    if (types[i] === 'ES' && before === 'EN' && after === 'EN') {
      types[i] = 'EN';
    } else if (types[i] === 'CS' && before === after && (before === 'EN' || before === 'AN')) {
      types[i] = before;
    }
  }
  // W5: terminators beside European digits are digits.
  for (let i = 0; i < n; i++) {
    if (types[i] !== 'ET') {
      continue;
    }
    let end = i;
    while (end < n && types[end] === 'ET') {
      end++;
    }
    if ((i > 0 && types[i - 1] === 'EN') || (end < n && types[end] === 'EN')) {
      types.fill('EN', i, end);
    }
    i = end - 1;
  }
  // W6, W7: other separators are neutral; digits after L are L.
  strong = sos;
  for (let i = 0; i < n; i++) {
    const type = types[i];
    if (type === 'ES' || type === 'ET' || type === 'CS') {
      types[i] = 'ON';
    } else if (type === 'EN' && strong === 'L' && digits === Digits.AFTER_LATIN_ARE_LATIN) {
      types[i] = 'L';
    } else if (type === 'L' || type === 'R') {
      strong = type;
    }
  }
  // N1, N2: neutrals between two of one direction (numbers count as R) take it,
  // others the paragraph's.
  const side = (type) => (type === 'L' ? 'L' : 'R');
  for (let i = 0; i < n; i++) {
    if (types[i] !== 'WS' && types[i] !== 'ON') {
      continue;
    }
    let end = i;
    while (end < n && (types[end] === 'WS' || types[end] === 'ON')) {
      end++;
    }
    const before = i === 0 ? sos : side(types[i - 1]);
    const after = end === n ? sos : side(types[end]);
    types.fill(before === after ? before : sos, i, end);
    i = end - 1;
  }
  // I1, I2.
  const paragraph = base === Direction.RTL ? 1 : 0;
  return types.map((type) => {
    if (paragraph === 0) {
      return type === 'R' ? 1 : type === 'AN' || type === 'EN' ? 2 : 0;
    }
    return type === 'L' || type === 'AN' || type === 'EN' ? 2 : 1;
  });
}

// L2: the indices of the entries in the order they are seen, left to right, given
// their levels; also what turns an order seen back into reading order, for the
// lines of this program.
export function visualOrder(levels) {
  const order = levels.map((_, i) => i);
  const highest = Math.max(0, ...levels);
  const lowestOdd = Math.min(...levels.filter((level) => level % 2 === 1), highest + 1);
  for (let level = highest; level >= lowestOdd; level--) {
    for (let i = 0; i < order.length; i++) {
      if (levels[order[i]] < level) {
        continue;
      }
      let end = i;
      while (end < order.length && levels[order[end]] >= level) {
        end++;
      }
      reverse(order, i, end);
      i = end;
    }
  }
  return order;
}

function reverse(array, from, to) {
  for (let a = from, b = to - 1; a < b; a++, b--) {
    [array[a], array[b]] = [array[b], array[a]];
  }
}

const MIRRORS = /[()[\]{}<>«»‹›]/;
const MIRRORS_ALL = new RegExp(MIRRORS.source, 'g');

// L4: a bracket at an odd level is seen as its mirror.
export function mirrored(text) {
  return text.replace(MIRRORS_ALL, (c) => MIRRORED[c]);
}

// Whether a text holds a character that mirrored() changes.
export function hasMirror(text) {
  return MIRRORS.test(text);
}

export const Mirroring = Object.freeze({ MIRROR: 'mirror', KEEP: 'keep' });

// A string reordered by the algorithm, one character at a time: reading order into
// the order seen, or, as the algorithm nearly is its own inverse for such lines, the
// order seen back into reading order.
export function reordered(text, base, mirroring = Mirroring.MIRROR) {
  const characters = [...text];
  const levels = levelsOf(characters.map(classOf), base);
  return visualOrder(levels).map((i) => (mirroring === Mirroring.MIRROR && levels[i] % 2 === 1 ? mirrored(characters[i]) : characters[i])).join('');
}

// How a file's or folder's name is shown: without the ".pdf" that every file
// of the library has, in its own writing direction, and, when it is too long
// for its place, shortened in the middle so that its end (where two similar
// names, "Report 2021 v1" and "Report 2021 v2", tend to differ) stays in view.

const PDF_ENDING = /\.pdf$/i;
// Hebrew, Arabic and the other right-to-left scripts' letters, and the
// presentation forms of both.
const RTL_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]|\ud802[\udc00-\udfff]|\ud83a[\udc00-\udfff]/u;
const LETTER = /\p{L}/u;
const DIGIT = /\p{Nd}/u;

// The ending ".pdf" goes: it says nothing, and as a Latin run at the end of a
// Hebrew name it would be shown at the name's left, cut from the number
// before it ("תשלום 1.pdf" read as "תשלום pdf.1"). A name that is only ".pdf"
// stays whole.
export function shownName(name) {
  const shown = name.replace(PDF_ENDING, '');
  return shown === '' ? name : shown;
}

export const Direction = Object.freeze({ Rtl: 'rtl', Ltr: 'ltr' });

// The direction of a text's first letter, which is how a file manager lays out
// a name of its own; a name without letters follows the page (right to left).
export function nameDirection(text) {
  for (const character of text) {
    if (RTL_LETTER.test(character)) {
      return Direction.Rtl;
    }
    if (LETTER.test(character)) {
      return Direction.Ltr;
    }
  }
  return Direction.Rtl;
}

// A file's whole name where it stands alone (the reader's bar, a tab's title): in
// its own direction and, when right to left, with what follows its last
// right-to-left letter ("(password).pdf", "1.pdf") as one left-to-right piece at its
// end, as it was written; left to the name's direction, that piece comes apart
// ("pdf.(password)", "pdf.1"). As { direction, head, tail }, the tail '' when none.
export function nameLayout(name) {
  const direction = nameDirection(name);
  const chars = Array.from(name);
  const last = chars.findLastIndex((character) => RTL_LETTER.test(character));
  const start = chars.findIndex((character, at) => at > last && !/\s/u.test(character));
  const tail = start === -1 ? [] : chars.slice(start);
  if (direction === Direction.Ltr || last === -1 || !tail.some((c) => LETTER.test(c) || DIGIT.test(c))) {
    return { direction, head: name, tail: '' };
  }
  return { direction, head: chars.slice(0, start).join(''), tail: tail.join('') };
}

const ISOLATE = { [Direction.Rtl]: '\u2067', [Direction.Ltr]: '\u2066' };
const POP_ISOLATE = '\u2069';

// The same as text, in Unicode isolates, for where no markup goes (a title).
export function isolatedName(name) {
  const { direction, head, tail } = nameLayout(name);
  const end = tail === '' ? '' : `${ISOLATE[Direction.Ltr]}${tail}${POP_ISOLATE}`;
  return `${ISOLATE[direction]}${head}${end}${POP_ISOLATE}`;
}

const Kind = Object.freeze({ Same: 0, Other: 1, Digit: 2, Neutral: 3 });

function kindOf(character, direction) {
  if (RTL_LETTER.test(character)) {
    return direction === Direction.Rtl ? Kind.Same : Kind.Other;
  }
  if (LETTER.test(character)) {
    return direction === Direction.Ltr ? Kind.Same : Kind.Other;
  }
  return DIGIT.test(character) ? Kind.Digit : Kind.Neutral;
}

// Whether each code point of `chars` sits at the name's own level in the
// Unicode bidirectional algorithm, or inside a run of the other direction
// (a Latin word or a number in a Hebrew name, a Hebrew word in a Latin one).
// A close reading of the algorithm's weak and neutral rules for one paragraph
// of the name's direction, without explicit embeddings.
function atBaseLevel(chars, direction) {
  const kinds = chars.map((c) => kindOf(c, direction));
  // Digits take the direction of the letters before them: after a Latin
  // letter they are Latin text; in a right-to-left name they are a run of
  // their own otherwise, and in a left-to-right one they join the name
  // unless a right-to-left letter came before them.
  let previous = Kind.Same;
  const resolved = kinds.map((kind) => {
    if (kind === Kind.Same || kind === Kind.Other) {
      previous = kind;
      return kind;
    }
    if (kind === Kind.Digit) {
      if (direction === Direction.Rtl) {
        return Kind.Other;
      }
      return previous === Kind.Other ? Kind.Other : Kind.Same;
    }
    return kind;
  });
  // A neutral takes the direction of its neighbours when both agree, and the
  // name's direction otherwise.
  const strongBefore = new Array(chars.length);
  let last = Kind.Same;
  for (let i = 0; i < chars.length; i++) {
    strongBefore[i] = last;
    if (resolved[i] !== Kind.Neutral) {
      last = resolved[i];
    }
  }
  const base = new Array(chars.length);
  let next = Kind.Same;
  for (let i = chars.length - 1; i >= 0; i--) {
    if (resolved[i] === Kind.Neutral) {
      base[i] = !(strongBefore[i] === Kind.Other && next === Kind.Other);
    } else {
      base[i] = resolved[i] === Kind.Same;
      next = resolved[i];
    }
  }
  return base;
}

// A folder path as [head, tail] with its last folder, the one that holds the
// file, and the slash before it as the tail, where that cut is safe;
// otherwise as a long name.
export function splitFolderPath(text) {
  const cut = text.lastIndexOf('/');
  if (cut <= 0 || cut === text.length - 1) {
    return splitForShortening(text);
  }
  const head = text.slice(0, cut);
  const chars = Array.from(text);
  const at = Array.from(head).length;
  const base = atBaseLevel(chars, nameDirection(text));
  return base[at - 1] || base[at] ? [head, text.slice(cut)] : splitForShortening(text);
}

// The shown name as [head, tail]: the head may be cut with an ellipsis, the
// tail (its last few characters) always shows. Each part is laid out on its
// own, so the cut must not fall inside a run of the other direction, where it
// would swap the run's two halves; a cut just after a space is preferred.
// Null when the name is short or has no such place near its end.
export function splitForShortening(text, { shortest = 5, longest = 14 } = {}) {
  const chars = Array.from(text);
  if (chars.length < longest + 6) {
    return null;
  }
  const direction = nameDirection(text);
  const base = atBaseLevel(chars, direction);
  let fallback = -1;
  for (let cut = chars.length - longest; cut <= chars.length - shortest; cut++) {
    if (!base[cut - 1] && !base[cut]) {
      continue;
    }
    if (/\s/u.test(chars[cut - 1])) {
      return [chars.slice(0, cut).join(''), chars.slice(cut).join('')];
    }
    if (fallback === -1) {
      fallback = cut;
    }
  }
  return fallback === -1 ? null : [chars.slice(0, fallback).join(''), chars.slice(fallback).join('')];
}

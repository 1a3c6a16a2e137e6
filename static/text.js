// Search text: the folded form in which names are compared, and the spans of a
// displayed name that a query matched.

const MARKS = /\p{M}/gu;
const ASCII = /^[\x00-\x7f]*$/;
const FINALS = /[ςךםןףץ]/g;
const ORDINARY = { 'ς': 'σ', 'ך': 'כ', 'ם': 'מ', 'ן': 'נ', 'ף': 'פ', 'ץ': 'צ' };

// Lower case without diacritics: Latin accents and Hebrew points and cantillation
// are combining marks once decomposed, so removing the marks removes them all.
// Compatibility decomposition also turns ligatures and full-width forms into
// the letters a user would type.
export function fold(text) {
  if (ASCII.test(text)) {
    return text.toLowerCase();
  }
  return text.toLowerCase().normalize('NFKD').replace(MARKS, '').replace(FINALS, (final) => ORDINARY[final]);
}

// The query's words, folded; a name matches when it holds every one of them.
export function queryTerms(query) {
  return fold(query).split(/\s+/).filter((term) => term.length > 0);
}

export function holdsAll(foldedText, terms) {
  for (const term of terms) {
    if (!foldedText.includes(term)) {
      return false;
    }
  }
  return true;
}

// `text` folded one code point at a time, with where each folded character's
// code point starts (`origin`, one more entry for the end) and ends in `text`.
// Marks that fold to nothing stay with the letter before them.
export function foldedWithOrigins(text) {
  let folded = '';
  const origin = [];
  const ends = [];
  for (let i = 0; i < text.length; ) {
    const width = text.codePointAt(i) > 0xffff ? 2 : 1;
    const piece = fold(text.slice(i, i + width));
    for (let k = 0; k < piece.length; k++) {
      origin.push(i);
      ends.push(i + width);
    }
    folded += piece;
    i += width;
  }
  origin.push(text.length);
  return { folded, origin, ends };
}

// Every [start, end) span of the original text where the folded term occurs,
// in order, not merged: what a count of matches counts.
export function occurrences(folding, term) {
  const { folded, origin, ends } = folding;
  const spans = [];
  if (term.length === 0) {
    return spans;
  }
  for (let at = folded.indexOf(term); at !== -1; at = folded.indexOf(term, at + term.length)) {
    const last = at + term.length - 1;
    spans.push([origin[at], Math.max(ends[last], origin[last + 1])]);
  }
  return spans;
}

// The [start, end) spans of `text` (UTF-16 offsets of the original) where the
// folded terms occur, merged and in order.
export function matchSpans(text, terms) {
  if (terms.length === 0 || text.length === 0) {
    return [];
  }
  const folding = foldedWithOrigins(text);
  const spans = terms.flatMap((term) => occurrences(folding, term));
  spans.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last && span[0] <= last[1]) {
      last[1] = Math.max(last[1], span[1]);
    } else {
      merged.push([span[0], span[1]]);
    }
  }
  return merged;
}

// The page folds search text as the program folds the page texts it indexes: every
// code point, through static/text.js and the module the build generates for it,
// against the program's own fold of it (tests/base/fold_dump.cpp, whose output
// QM_FOLD_DUMP names). Run from the build's copy of this folder, so that ../../static
// is the build's static folder, where the generated module lies.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { Fold, fold, foldedWithOrigins, matchSpans, queryTerms } from '../../static/text.js';

const MAX_CODE_POINT = 0x10ffff;
const SHOWN = 20;

// Code point -> its folded form, for those the program keeps in words.
function programFold() {
  const folds = new Map();
  for (const line of readFileSync(process.env.QM_FOLD_DUMP, 'utf8').split('\n')) {
    if (line === '') {
      continue;
    }
    const space = line.indexOf(' ');
    folds.set(parseInt(line.slice(0, space), 16), line.slice(space + 1));
  }
  return folds;
}

const hex = (text) => [...text].map((c) => c.codePointAt(0).toString(16)).join(' ');

describe('the page folds as the program', () => {
  const folds = programFold();

  it('folds every code point as the program does, and leaves a separator as it is or a space', () => {
    const differing = [];
    for (let codePoint = 0; codePoint <= MAX_CODE_POINT; codePoint++) {
      // A lone surrogate is a code unit of its own in the page's text.
      const char = codePoint >= 0xd800 && codePoint <= 0xdfff ? String.fromCharCode(codePoint) : String.fromCodePoint(codePoint);
      const expected = folds.has(codePoint) ? folds.get(codePoint) : char;
      for (const folded of [fold(char), foldedWithOrigins(char).folded]) {
        // A separator that is a space may become U+0020, which separates words as well.
        if (folded !== expected && !(folded === ' ' && !folds.has(codePoint) && /\s/u.test(char))) {
          differing.push(`U+${codePoint.toString(16)}: page [${hex(folded)}], program [${hex(expected)}]`);
        }
      }
    }
    assert.deepEqual(differing.slice(0, SHOWN), [], `${differing.length} differ`);
  });

  it('folds names as the program folds text, but for the marks of abbreviations, which count as nothing', () => {
    // Gershayim, geresh, and the quotes and apostrophes typed or written for them.
    const marks = new Set([0x5f4, 0x5f3, 0x22, 0x27, 0x2019, 0x201d]);
    const differing = [];
    for (let codePoint = 0; codePoint <= MAX_CODE_POINT; codePoint++) {
      const char = codePoint >= 0xd800 && codePoint <= 0xdfff ? String.fromCharCode(codePoint) : String.fromCodePoint(codePoint);
      const expected = marks.has(codePoint) ? '' : fold(char);
      for (const folded of [fold(char, Fold.Name), foldedWithOrigins(char, Fold.Name).folded]) {
        if (folded !== expected) {
          differing.push(`U+${codePoint.toString(16)}: name [${hex(folded)}], expected [${hex(expected)}]`);
        }
      }
    }
    assert.deepEqual(differing.slice(0, SHOWN), [], `${differing.length} differ`);
  });

  it('finds and marks a name written with the marks of an abbreviation by a query with or without them', () => {
    const cases = [
      { name: 'תנ"ך - תורה', query: 'תנך', marked: 'תנ"ך' },
      { name: 'תנ״ך מבואר', query: 'תנ"ך', marked: 'תנ״ך' },
      { name: "צה''ל בתש''ח", query: 'צה״ל', marked: "צה''ל" },
      { name: 'ג׳ירפה', query: "ג'ירפה", marked: 'ג׳ירפה' },
      { name: 'O’Brien notes', query: "o'brien", marked: 'O’Brien' },
      { name: 'Ma”ariv', query: 'MAARIV', marked: 'Ma”ariv' },
    ];
    for (const c of cases) {
      const spans = matchSpans(c.name, queryTerms(c.query));
      assert.deepEqual(spans.map(([start, end]) => c.name.slice(start, end)), [c.marked], `${c.query} in ${c.name}`);
    }
  });

  it('was given a fold of the program\'s that keeps letters and marks in words', () => {
    // Guards the comparison above against an empty or broken dump.
    assert.equal(folds.get(0x41), 'a');
    assert.equal(folds.get(0x5b0), '');
    assert.ok(folds.size > 100000, `${folds.size} code points`);
    assert.ok(![...folds.values()].includes('?'), 'a code point neither in words nor between them');
  });
});

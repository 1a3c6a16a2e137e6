// The page folds search text as the program folds the page texts it indexes: every
// code point, through static/text.js and the module the build generates for it,
// against the program's own fold of it (tests/base/fold_dump.cpp, whose output
// QM_FOLD_DUMP names). Run from the build's copy of this folder, so that ../../static
// is the build's static folder, where the generated module lies.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { fold, foldedWithOrigins } from '../../static/text.js';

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

  it('was given a fold of the program\'s that keeps letters and marks in words', () => {
    // Guards the comparison above against an empty or broken dump.
    assert.equal(folds.get(0x41), 'a');
    assert.equal(folds.get(0x5b0), '');
    assert.ok(folds.size > 100000, `${folds.size} code points`);
    assert.ok(![...folds.values()].includes('?'), 'a code point neither in words nor between them');
  });
});

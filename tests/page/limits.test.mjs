// The page keeps to the program's limits: the module the build generates from the
// program's headers holds the values the program was compiled with (page_limits_dump
// writes them into the file QM_LIMITS_DUMP names), and the page's text pieces stay
// within them. Run from the build's copy of this folder, so that ../../static is the
// build's static folder, where the generated module lies.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import * as limits from '../../static/program_limits.js';
import { FILE_PAGES, MAX_PIECE_PAGES, PAGE_BYTES, PIECE_BYTES, PIECE_PAGES } from '../../static/text_pieces.js';

const program = Object.fromEntries(readFileSync(process.env.QM_LIMITS_DUMP, 'utf8').trim().split('\n')
  .map((line) => line.split(' ')).map(([name, value]) => [name.toUpperCase(), Number(value)]));

describe('the program\'s limits on the page', () => {
  it('are the program\'s, every one of them', () => {
    assert.deepEqual({ ...limits }, program);
  });

  it('bound what the page sends of a file\'s text', () => {
    assert.equal(PAGE_BYTES, program.MAX_PAGE_TEXT_BYTES);
    assert.equal(FILE_PAGES, program.MAX_FILE_PAGES);
    assert.equal(MAX_PIECE_PAGES, program.MAX_PIECE_PAGES);
    assert.ok(PIECE_PAGES <= program.MAX_PIECE_PAGES, `${PIECE_PAGES} pages a piece`);
    // Half, so that a piece escaped in the JSON still fits.
    assert.ok(2 * PIECE_BYTES <= program.MAX_PIECE_TEXT_BYTES, `${PIECE_BYTES} bytes a piece`);
  });
});

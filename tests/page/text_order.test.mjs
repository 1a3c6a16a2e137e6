// Mixed and pointed Hebrew lines, written into PDF files by each producer the tests
// can run here (tests/page/hebrew_lines.mjs), read by the page's text pass: every word
// and every phrase copied from a line is found on its page by the program's text
// search, and the excerpt shown for the line holds it in reading order. LibreOffice is
// not on the machines these tests run on, so its files are not among them.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromiumPdf, Drawing, glyphPdf, LINES, phrases, words } from './hebrew_lines.mjs';
import { ADDRESS, answerOnPage, libraryReady, openPage, useProgram, waitFor } from './support.mjs';

const PRODUCERS = [
  { name: 'Chromium', file: 'שורות/Chromium.pdf', make: (browser, lines) => chromiumPdf(browser, lines) },
  { name: 'pdf-lib, in the order seen', file: 'שורות/Seen order.pdf', make: (browser, lines) => glyphPdf(lines, Drawing.SEEN) },
  { name: 'pdf-lib, drawn leftwards', file: 'שורות/Leftwards.pdf', make: (browser, lines) => glyphPdf(lines, Drawing.LEFTWARDS) },
];

async function matches(query) {
  const answer = await (await fetch(`${ADDRESS}search_text?q=${encodeURIComponent(query)}&limit=100`)).json();
  return answer.matches;
}

describe('mixed and pointed Hebrew lines read in reading order', () => {
  const setup = useProgram({ before, after }, { files: PRODUCERS.map((producer) => producer.file) });
  const texts = LINES.map((line) => line.text);
  before(async () => {
    for (const producer of PRODUCERS) {
      writeFileSync(join(setup.library, producer.file), await producer.make(setup.browser, texts));
    }
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await waitFor(async () => {
      const shown = await answerOnPage(page, '/text_status');
      return shown !== null && shown.answer.read.length === PRODUCERS.length;
    }, 120000, 'every file read');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  for (const producer of PRODUCERS) {
    it(`finds each line's words and phrases on its page, ${producer.name}`, async () => {
      const path = setup.path(producer.file);
      const missed = [];
      for (const [index, line] of texts.entries()) {
        for (const query of [...words(line), ...phrases(line).map((phrase) => `"${phrase}"`)]) {
          if (!(await matches(query)).some((match) => match.path === path && match.page === index + 1)) {
            missed.push(`${LINES[index].name}: ${query}`);
          }
        }
      }
      assert.deepEqual(missed, []);
    });

    it(`shows each line in reading order in its excerpt, ${producer.name}`, async () => {
      const path = setup.path(producer.file);
      const shown = [];
      for (const [index, line] of texts.entries()) {
        const found = (await matches(`"${words(line).join(' ')}"`)).find((match) => match.path === path && match.page === index + 1);
        shown.push({ line: LINES[index].name, excerpt: found?.excerpt.join('') ?? null });
      }
      assert.deepEqual(shown, LINES.map((line) => ({ line: line.name, excerpt: line.text.normalize('NFC') })));
    });
  }
});

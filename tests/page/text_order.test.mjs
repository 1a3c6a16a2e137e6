// Mixed and pointed Hebrew lines, written into PDF files by each producer the tests
// can run here (tests/page/hebrew_lines.mjs), read by the page's text pass: every word
// and every phrase copied from a line is found on its page by the program's text
// search, the excerpt shown for the line holds it in reading order, and the reader's
// find finds each line as it is read on its page. LibreOffice's writer comes with the
// test packages (scripts/setup-deps test).

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { LINES, phrases, PRODUCERS, words } from './hebrew_lines.mjs';
import { ADDRESS, answerOnPage, libraryReady, openInReader, openPage, useProgram, waitFor } from './support.mjs';

// The page's fold from the build's static folder, which holds the module it folds by.
const { fold } = await import(pathToFileURL(join(process.env.QM_STATIC, 'text.js')).href);


// A text's letters, digits and signs, folded, in no order: what a match marks.
function letters(text) {
  return [...fold(text).replace(/\s/g, '')].sort().join('');
}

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

    it(`finds each line whole with the reader's find and marks its characters, ${producer.name}`, async () => {
      const page = await openPage(setup.browser);
      await libraryReady(page);
      await openInReader(page, producer.shown);
      await page.locator('.pdf-scroll').focus();
      await page.keyboard.press('Control+f');
      const counted = [];
      for (const line of LINES) {
        // Enter starts the search at once, its count empty until it is done.
        await page.fill('.pdf-find-input', line.text);
        await page.press('.pdf-find-input', 'Enter');
        await page.locator('.pdf-find-count:not([data-total=""])').waitFor();
        const total = Number(await page.locator('.pdf-find-count').getAttribute('data-total'));
        let marked = '';
        if (total > 0) {
          await page.locator('.textLayer mark.pdf-match.current').first().waitFor();
          marked = await page.$$eval('.textLayer mark.pdf-match.current', (marks) => marks.map((mark) => mark.textContent).join(''));
        }
        counted.push({ line: line.name, total, marked: letters(marked) });
      }
      assert.deepEqual(counted, LINES.map((line) => ({ line: line.name, total: 1, marked: letters(line.text) })));
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

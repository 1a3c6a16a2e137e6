// Search as you type, in both views: case, Latin accents, Hebrew points and the
// marks of abbreviations do not count, folder names find their files, a path finds
// the files along it, matches are counted and marked, and Escape clears the box.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FIXTURE, libraryReady, openPage, rowTexts, screenshot, setDark, useProgram, waitFor } from './support.mjs';

// A name written with gershayim, which no Windows name may write as a double quote.
const FILES = [...FIXTURE, 'תנ״ך/בראשית.pdf'];

const CASES = [
  { name: 'Latin, case ignored', query: 'HOBBIT', tree: ['Fiction', 'Tolkien', 'The Hobbit'], list: ['The Hobbit'], marks: ['Hobbit'] },
  { name: 'Latin accent ignored', query: 'emile', tree: ['Fiction', 'Émile Zola - Germinal'], list: ['Émile Zola - Germinal'], marks: ['Émile'] },
  { name: 'accent typed, plain name', query: 'féynman', tree: ['Science', 'Physics', 'Feynman Lectures'], list: ['Feynman Lectures'], marks: ['Feynman'] },
  { name: 'Hebrew without points finds pointed name', query: 'שירה', tree: ['ספרות', 'שִׁירָה עִבְרִית'], list: ['שִׁירָה עִבְרִית'], marks: ['שִׁירָה'] },
  { name: 'Hebrew with points finds plain name', query: 'שִׁירִים', tree: ['ספרות', 'ביאליק - שירים'], list: ['ביאליק - שירים'], marks: ['שירים'] },
  { name: 'folder name finds its files', query: 'tolkien', tree: ['Fiction', 'Tolkien', 'The Hobbit', 'The Silmarillion'], list: ['The Hobbit', 'The Silmarillion'], marks: ['Tolkien'] },
  { name: 'words in any order, across folder and file', query: 'silm tolk', tree: ['Fiction', 'Tolkien', 'The Silmarillion'], list: ['The Silmarillion'], marks: ['Tolk', 'Silm'] },
  { name: 'gershayim not typed', query: 'תנך', tree: ['תנ״ך', 'בראשית'], list: ['בראשית'], marks: ['תנ״ך'] },
  { name: 'gershayim typed as a double quote', query: 'תנ"ך בראשית', tree: ['תנ״ך', 'בראשית'], list: ['בראשית'], marks: ['תנ״ך', 'בראשית'] },
  { name: 'path of folders', query: 'fiction/tolkien', tree: ['Fiction', 'Tolkien', 'The Hobbit', 'The Silmarillion'], list: ['The Hobbit', 'The Silmarillion'], marks: ['Fiction', 'Tolkien'] },
  { name: 'path of parts of names', query: 'fic/tol/silm', tree: ['Fiction', 'Tolkien', 'The Silmarillion'], list: ['The Silmarillion'], marks: ['Fic', 'Tol', 'Silm'] },
  { name: 'path with backslashes', query: 'science\\physics\\feyn', tree: ['Science', 'Physics', 'Feynman Lectures'], list: ['Feynman Lectures'], marks: ['Feyn'] },
  { name: 'path of Hebrew folders and name', query: 'ספרות/נובלות/תהילה', tree: ['ספרות', 'נובלות', 'עגנון - תהילה'], list: ['עגנון - תהילה'], marks: ['תהילה'] },
  { name: 'path ending in a separator: files inside the folder', query: 'tolkien/', tree: ['Fiction', 'Tolkien', 'The Hobbit', 'The Silmarillion'], list: ['The Hobbit', 'The Silmarillion'], marks: ['Tolkien'] },
  { name: 'path with a word beside it', query: 'fiction/tolkien hobbit', tree: ['Fiction', 'Tolkien', 'The Hobbit'], list: ['The Hobbit'], marks: ['Hobbit'] },
  { name: 'path whose parts are not next to each other', query: 'fiction/hobbit', tree: [], list: [], marks: [] },
  { name: 'nothing matches', query: 'zzzz', tree: [], list: [], marks: [] },
];

function countText(count) {
  return count === 0 ? 'אין תוצאות' : count === 1 ? 'תוצאה אחת' : `${count} תוצאות`;
}

// Types `query` and waits for the page to have the search inside the files' answer
// too, which the count waits for when no name matches.
async function search(page, query) {
  await page.fill('#search', query);
  await page.locator(`#text-matches[data-query="${query.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"]`)
    .waitFor({ state: 'attached' });
}

describe('search', () => {
  const setup = useProgram({ before, after }, { files: FILES });
  let page;

  before(async () => {
    page = await openPage(setup.browser);
    await libraryReady(page);
  });

  for (const view of ['tree', 'list']) {
    for (const c of CASES) {
      it(`${view}: ${c.name} (${c.query})`, async () => {
        await page.click(view === 'tree' ? '#tab-tree' : '#tab-list');
        await search(page, c.query);
        const expected = c[view];
        // On a loaded machine the first query's rows have been seen to come after
        // the text search's answer: the rows are waited for, and a wrong list
        // still fails below.
        const same = async () => JSON.stringify(await rowTexts(page, `#${view}`)) === JSON.stringify(expected);
        await waitFor(same, 10000, 'the rows of the query').catch(() => {});
        assert.deepEqual(await rowTexts(page, `#${view}`), expected);
        assert.equal(await page.locator('#match-count').textContent(), countText(c.list.length));
        const marks = await page.$$eval(`#${view} .row:not([hidden]) mark`, (all) => [...new Set(all.map((m) => m.textContent))]);
        for (const mark of c.marks) {
          assert.ok(marks.includes(mark), `${mark} is marked among ${JSON.stringify(marks)}`);
        }
        assert.equal(await page.locator('#library-note').isVisible(), expected.length === 0);
      });
    }
  }

  it('keeps the shown view filtered when switching, and Escape brings everything back', async () => {
    await page.click('#tab-tree');
    await page.fill('#search', 'tolkien');
    await page.click('#tab-list');
    assert.deepEqual(await rowTexts(page, '#list'), ['The Hobbit', 'The Silmarillion']);
    await page.click('#tab-tree');
    await page.focus('#search');
    await screenshot(page, 'search-light');
    await setDark(page, true);
    await screenshot(page, 'search-dark');
    await setDark(page, false);
    await page.press('#search', 'Escape');
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(await page.locator('#match-count').textContent(), '');
    assert.equal(await page.locator('#tree .row').count(), 16);
    assert.equal(await page.locator('#tree mark').count(), 0);
  });

  it('lets a folder be closed while searching, and opens all folders again for a new query', async () => {
    await page.fill('#search', 'pdf');
    await page.locator('#tree .row', { hasText: 'Fiction' }).click();
    assert.deepEqual((await rowTexts(page)).slice(0, 2), ['Fiction', 'Science']);
    await page.fill('#search', 'pd');
    assert.equal((await rowTexts(page)).length, 16);
    await page.fill('#search', '');
  });
});

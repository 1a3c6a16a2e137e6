// Search as you type, in both views: case, Latin accents and Hebrew points do
// not count, folder names find their files, matches are counted and marked,
// and Escape clears the box.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, rowTexts, screenshot, setDark, useProgram } from './support.mjs';

const CASES = [
  { name: 'Latin, case ignored', query: 'HOBBIT', tree: ['Fiction', 'Tolkien', 'The Hobbit'], list: ['The Hobbit'], marks: ['Hobbit'] },
  { name: 'Latin accent ignored', query: 'emile', tree: ['Fiction', 'Émile Zola - Germinal'], list: ['Émile Zola - Germinal'], marks: ['Émile'] },
  { name: 'accent typed, plain name', query: 'féynman', tree: ['Science', 'Physics', 'Feynman Lectures'], list: ['Feynman Lectures'], marks: ['Feynman'] },
  { name: 'Hebrew without points finds pointed name', query: 'שירה', tree: ['ספרות', 'שִׁירָה עִבְרִית'], list: ['שִׁירָה עִבְרִית'], marks: ['שִׁירָה'] },
  { name: 'Hebrew with points finds plain name', query: 'שִׁירִים', tree: ['ספרות', 'ביאליק - שירים'], list: ['ביאליק - שירים'], marks: ['שירים'] },
  { name: 'folder name finds its files', query: 'tolkien', tree: ['Fiction', 'Tolkien', 'The Hobbit', 'The Silmarillion'], list: ['The Hobbit', 'The Silmarillion'], marks: ['Tolkien'] },
  { name: 'words in any order, across folder and file', query: 'silm tolk', tree: ['Fiction', 'Tolkien', 'The Silmarillion'], list: ['The Silmarillion'], marks: ['Tolk', 'Silm'] },
  { name: 'nothing matches', query: 'zzzz', tree: [], list: [], marks: [] },
];

function countText(count) {
  return count === 0 ? 'אין תוצאות' : count === 1 ? 'תוצאה אחת' : `${count} תוצאות`;
}

describe('search', () => {
  const setup = useProgram({ before, after });
  let page;

  before(async () => {
    page = await openPage(setup.browser);
    await libraryReady(page);
  });

  for (const view of ['tree', 'list']) {
    for (const c of CASES) {
      it(`${view}: ${c.name} (${c.query})`, async () => {
        await page.click(view === 'tree' ? '#tab-tree' : '#tab-list');
        await page.fill('#search', c.query);
        const expected = c[view];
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
    assert.equal(await page.locator('#tree .row').count(), 14);
    assert.equal(await page.locator('#tree mark').count(), 0);
  });

  it('lets a folder be closed while searching, and opens all folders again for a new query', async () => {
    await page.fill('#search', 'pdf');
    await page.locator('#tree .row', { hasText: 'Fiction' }).click();
    assert.deepEqual((await rowTexts(page)).slice(0, 2), ['Fiction', 'Science']);
    await page.fill('#search', 'pd');
    assert.equal((await rowTexts(page)).length, 14);
    await page.fill('#search', '');
  });
});

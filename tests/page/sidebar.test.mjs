// The sidebar: the files to go on reading and the favourites above the library
// keep to a share of it and fold away, as the user left them; a file read in a
// tab of its own shows in the library's row at once; two roots of the same name
// are told apart; the list shows the columns that fit, its folders cut at their
// start.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pageTexts, pdfOfPages } from './pdf_files.mjs';
import {
  accessibilityViolations, ADDRESS, libraryReady, openInReader, openPage, readerShown, screenshot, setDark, useProgram,
} from './support.mjs';

const ROOTS = ['one/Books', 'two/Books'];
const DEEP = 'ספרות עברית/סיפורת/נובלות קצרות של עגנון';
const FILES = [];
for (const root of ROOTS) {
  FILES.push(`${root}/שירה/Poems.pdf`);
  for (let shelf = 0; shelf < 4; shelf++) {
    for (let book = 0; book < 8; book++) {
      FILES.push(`${root}/Shelf ${shelf}/Book ${shelf}-${book}.pdf`);
    }
  }
}
FILES.push(`one/Books/${DEEP}/תהילה.pdf`);
const FAVORITES = [
  ...Array.from({ length: 8 }, (_, book) => `one/Books/Shelf 1/Book 1-${book}.pdf`),
  'one/Books/Shelf 0/Book 0-0.pdf', 'one/Books/Shelf 0/Book 0-1.pdf',
];
const RECENT = ['Shelf 2/Book 2-0', 'Shelf 2/Book 2-1', 'Shelf 2/Book 2-2'];
const LONG = 'one/Books/Long read.pdf';

// The share of the sidebar's height the library's rows keep at the least, and
// the rows that makes, with three files to go on reading and ten favourites shown
// above them (the library's own bar takes most of the rest).
const TREE_SHARE = 0.55;
const TREE_ROWS = 10;

describe('the sidebar', () => {
  const setup = useProgram({ before, after }, {
    files: FILES,
    roots: ROOTS,
    settings: () => ({ favorites: FAVORITES.map((file) => setup.path(file)) }),
  });
  before(() => {
    writeFileSync(join(setup.library, LONG), pdfOfPages(pageTexts(6), { width: 420, height: 600 }));
  });

  async function readRecent(page) {
    for (const file of RECENT) {
      const position = { path: setup.path(`one/Books/${file}.pdf`), page: 1, pages: 3, zoom: 'auto', top: 0, rotation: 0 };
      assert.equal((await page.request.post(`${ADDRESS}save_positions`, { data: { positions: [position] } })).status(), 200);
    }
  }

  async function sidebarShares(page) {
    return page.evaluate(() => {
      const height = (id) => document.getElementById(id).getBoundingClientRect().height;
      const list = document.getElementById('favorites-list');
      return {
        tree: height('tree') / height('sidebar'),
        rows: Math.floor(height('tree') / 32),
        favoritesScroll: list.hidden ? null : list.scrollHeight > list.clientHeight,
        cards: document.querySelectorAll('#continue-list li').length,
        favorites: document.querySelectorAll('#favorites-list li').length,
      };
    });
  }

  const folded = (page) => page.evaluate(() =>
    ['continue', 'favorites'].map((part) => [
      document.getElementById(`${part}-toggle`).getAttribute('aria-expanded'),
      document.getElementById(`${part}-list`).hidden,
    ]));

  for (const viewport of [{ width: 1440, height: 900 }, { width: 683, height: 800 }, { width: 1366, height: 683 }]) {
    it(`leaves most of a ${viewport.width}x${viewport.height} sidebar to the library, and folds as left`, async () => {
      const page = await openPage(setup.browser, { viewport });
      await libraryReady(page);
      await readRecent(page);
      await page.reload();
      await libraryReady(page);
      await page.locator('#continue-list li').nth(2).waitFor();
      await page.locator('#favorites-list li').nth(9).waitFor();
      const open = await sidebarShares(page);
      for (const dark of [false, true]) {
        await setDark(page, dark);
        await screenshot(page, `sidebar-${viewport.width}x${viewport.height}-${dark ? 'dark' : 'light'}`);
      }
      await setDark(page, false);
      assert.equal(open.cards, 3);
      assert.equal(open.favorites, 10);
      const kept = `the tree keeps ${open.tree.toFixed(2)} of the sidebar (${open.rows} rows)`;
      assert.ok(open.tree >= TREE_SHARE && open.rows >= TREE_ROWS, kept);
      assert.equal(open.favoritesScroll, true, 'the favourites scroll inside their own part');

      await page.click('#continue-toggle');
      await page.click('#favorites-toggle');
      const shut = await sidebarShares(page);
      assert.ok(shut.tree > open.tree, `folded, the tree has ${shut.tree.toFixed(2)} of the sidebar, more than ${open.tree.toFixed(2)}`);
      await page.reload();
      await libraryReady(page);
      assert.deepEqual(await folded(page), [['false', true], ['false', true]], 'folded after a reload');
      await screenshot(page, `sidebar-${viewport.width}x${viewport.height}-folded`);
      await page.click('#favorites-toggle');
      await page.reload();
      await libraryReady(page);
      assert.deepEqual(await folded(page), [['false', true], ['true', false]], 'the favourites opened again after a reload');
      await page.context().close();
    });
  }

  it('folds from the keyboard, each heading saying whether its part is open', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await readRecent(page);
    await page.reload();
    await libraryReady(page);
    await page.locator('#continue-list li').first().waitFor();
    assert.deepEqual(await accessibilityViolations(page), [], 'open');
    await page.focus('#continue-toggle');
    await page.keyboard.press('Enter');
    await page.focus('#favorites-toggle');
    await page.keyboard.press('Space');
    assert.deepEqual(await folded(page), [['false', true], ['false', true]]);
    assert.deepEqual(await accessibilityViolations(page), [], 'folded');
    await page.context().close();
  });

  it('shows a file read in a tab of its own in the row to go on reading at once', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'Long read');
    const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#open-tab')]);
    await readerShown(tab);
    await page.click('#viewer-close');
    const card = page.locator('#continue-list li', { hasText: 'Long read' });
    await card.waitFor();
    await tab.fill('.pdf-page-number', '4');
    await tab.press('.pdf-page-number', 'Enter');
    await card.locator('.sub', { hasText: 'עמוד 4 מתוך 6' }).waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#continue-list li').first().locator('.name').textContent(), 'Long read');
    await page.context().close();
  });

  it('tells two roots of the same name apart, in the tree and in the list', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    // The roots' folders are merged into one tree: both files lie in its "שירה".
    await page.fill('#search', 'Poems');
    const twins = page.locator('#tree .row.file', { hasText: 'Poems' });
    await twins.nth(1).waitFor();
    assert.deepEqual(await twins.locator('.folder-name').allTextContents(), ['one/Books', 'two/Books']);
    assert.ok(await twins.first().locator('.folder-name').isVisible());
    assert.deepEqual(await twins.evaluateAll((rows) => rows.map((row) => row.title)),
      ROOTS.map((root) => `Poems.pdf\n${setup.path(`${root}/שירה/Poems.pdf`)}`));
    await page.fill('#search', 'Long read');
    const single = page.locator('#tree .row.file', { hasText: 'Long read' });
    await single.waitFor();
    assert.equal(await single.locator('.folder-name').isVisible(), false, 'a file without a twin says nothing more');

    await page.click('#tab-list');
    await page.fill('#search', 'Poems');
    const folders = page.locator('#list .row', { hasText: 'Poems' }).locator('.folder-name');
    await folders.nth(1).waitFor();
    assert.deepEqual((await folders.allTextContents()).sort(), ['one/Books/שירה', 'two/Books/שירה']);
    await page.context().close();
  });

  // Which of the list's columns show for the sidebar's width.
  for (const { viewport, columns } of [
    { viewport: { width: 1440, height: 900 }, columns: ['date', 'pages'] },
    { viewport: { width: 683, height: 800 }, columns: ['size', 'date', 'pages'] },
  ]) {
    it(`shows the list's columns that fit at ${viewport.width} px, its folders cut at their start`, async () => {
      const page = await openPage(setup.browser, { viewport });
      await libraryReady(page);
      await page.click('#tab-list');
      await page.fill('#search', 'תהילה');
      const row = page.locator('#list .row', { hasText: 'תהילה' });
      await row.waitFor();
      const shown = await page.locator('.list-head .column').evaluateAll((heads) =>
        heads.filter((head) => head.checkVisibility()).map((head) => head.classList[1]));
      assert.deepEqual(shown, columns);
      const cut = await row.locator('.folder-name').evaluate((folder) => {
        const head = folder.querySelector('.head').getBoundingClientRect();
        const path = folder.querySelector('.path').getBoundingClientRect();
        return { tail: folder.querySelector('.tail').textContent, pathEnd: path.left, headEnd: head.left, pathStart: path.right, headStart: head.right };
      });
      assert.equal(cut.tail, '/נובלות קצרות של עגנון', 'the folder that holds the file shows whole');
      // Right to left: the path's start is its right side, where it is cut.
      assert.ok(cut.pathEnd >= cut.headEnd - 0.5, `the path's end shows: ${JSON.stringify(cut)}`);
      await page.fill('#search', '');
      await screenshot(page, `list-${viewport.width}`);
      await page.context().close();
    });
  }
});

// The library on screen: the scan's progress, then the folder tree as the
// program orders it, folding, the flat list and its orders, and the switch
// between the two views.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ADDRESS, libraryReady, openPage, rowTexts, screenshot, setDark, useProgram } from './support.mjs';

describe('library views', () => {
  const setup = useProgram({ before, after });

  it('shows the progress of a running scan, then the tree once it is done', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    // The fixture scans in a moment; the first answers that report the end are
    // held back and shown as a scan in progress, with the real file name, until
    // the test has seen them.
    let holding = true;
    await page.route('**/progress', async (route) => {
      const answer = await (await route.fetch()).json();
      if (holding && answer.done) {
        answer.is_scanning = true;
        answer.done = false;
        answer.total_files = 20;
      }
      await route.fulfill({ json: answer });
    });
    await page.goto(ADDRESS);
    const progress = page.locator('#progress');
    await progress.waitFor();
    await page.locator('#progress-count').filter({ hasText: '20' }).waitFor();
    assert.equal(await page.locator('#progress-file').textContent(), 'מסדר נתונים...');
    await screenshot(page, 'scan-progress-light');
    holding = false;
    await progress.waitFor({ state: 'hidden' });
    await page.locator('#tree .row').first().waitFor();
    assert.equal(await page.locator('#tree .row').count(), 14);
    await context.close();
  });

  it('draws the tree in the program\'s order with a file count per folder, folds and unfolds', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    assert.equal(await page.locator('#tree').getAttribute('role'), 'tree');
    assert.deepEqual(await page.$$eval('#tree .row.folder', (rows) =>
      rows.sort((a, b) => a.dataset.index - b.dataset.index).map((row) => [row.querySelector('.name').textContent, row.querySelector('.count').textContent, row.getAttribute('aria-level')])), [
      ['Fiction', '3', '1'], ['Tolkien', '2', '2'], ['Science', '1', '1'], ['Physics', '1', '2'], ['ספרות', '3', '1'], ['נובלות', '1', '2'],
    ]);
    await screenshot(page, 'library-light');
    await setDark(page, true);
    await screenshot(page, 'library-dark');
    await setDark(page, false);

    await page.locator('#tree .row', { hasText: 'Fiction' }).click();
    assert.deepEqual(await rowTexts(page), [
      'Fiction', 'Science', 'Physics', 'Feynman Lectures', 'ספרות', 'נובלות', 'עגנון - תהילה', 'ביאליק - שירים', 'שִׁירָה עִבְרִית', 'readme first',
    ]);
    assert.equal(await page.locator('#tree .row', { hasText: 'Fiction' }).getAttribute('aria-expanded'), 'false');
    await page.click('#collapse-all');
    assert.deepEqual(await rowTexts(page), ['Fiction', 'Science', 'ספרות', 'readme first']);
    await page.click('#expand-all');
    assert.equal(await page.locator('#tree .row').count(), 14);
  });

  it('lists every file with its folder, in the order found or sorted, and keeps each view\'s state when switching', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.click('#collapse-all');
    await page.click('#tab-list');
    assert.equal(await page.locator('#list').getAttribute('role'), 'listbox');
    assert.equal(await page.locator('#tree').isHidden(), true);
    const found = await rowTexts(page, '#list');
    assert.equal(found.length, 8);
    assert.deepEqual([...found].sort(), [
      'Feynman Lectures', 'The Hobbit', 'The Silmarillion', 'readme first', 'Émile Zola - Germinal',
      'ביאליק - שירים', 'עגנון - תהילה', 'שִׁירָה עִבְרִית',
    ].sort());
    const folderOf = await page.locator('#list .row', { hasText: 'The Hobbit' }).locator('.folder-name').textContent();
    assert.equal(folderOf, 'Fiction/Tolkien');
    await screenshot(page, 'list-light');

    // By name, Hebrew names come first in a Hebrew page; case and accents do not
    // count. (By folder, the list follows the tree: see below.)
    await page.selectOption('#sort', 'name');
    assert.deepEqual(await rowTexts(page, '#list'), [
      'ביאליק - שירים', 'עגנון - תהילה', 'שִׁירָה עִבְרִית',
      'Émile Zola - Germinal', 'Feynman Lectures', 'readme first', 'The Hobbit', 'The Silmarillion',
    ]);
    await page.selectOption('#sort', 'found');
    assert.deepEqual(await rowTexts(page, '#list'), found);

    await page.click('#tab-tree');
    assert.deepEqual(await rowTexts(page), ['Fiction', 'Science', 'ספרות', 'readme first']);
    assert.equal(page.url(), ADDRESS);
    assert.deepEqual(page.problems, []);
  });

  it('orders the list by folder as the tree orders its folders and their files', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.click('#expand-all');
    // Each folder's path below the root and its files, in the tree's order.
    const inTree = await page.$$eval('#tree .row', (rows) => {
      const path = [];
      const folders = [];
      for (const row of rows.sort((a, b) => a.dataset.index - b.dataset.index)) {
        const level = Number(row.getAttribute('aria-level'));
        const name = row.querySelector('.name').textContent;
        path.length = level - 1;
        if (row.classList.contains('folder')) {
          path.push(name);
          folders.push({ folder: path.join('/'), files: [] });
        } else if (level > 1) {
          folders.find((entry) => entry.folder === path.join('/')).files.push(name);
        }
      }
      return folders.filter((entry) => entry.files.length > 0);
    });
    await page.click('#tab-list');
    await page.selectOption('#sort', 'folder');
    const inList = [];
    for (const { folder, name } of await page.$$eval('#list .row:not([hidden])', (rows) => rows
      .sort((a, b) => a.dataset.index - b.dataset.index)
      .map((row) => ({ folder: row.querySelector('.folder-name').textContent, name: row.querySelector('.name').textContent })))) {
      if (inList.at(-1)?.folder !== folder) {
        inList.push({ folder, files: [] });
      }
      inList.at(-1).files.push(name);
    }
    // The files directly in the root show the root's own name, which the tree
    // shows no row for.
    const belowRoot = inList.filter((entry) => inTree.some((other) => other.folder === entry.folder));
    assert.equal(belowRoot.length, inList.length - 1);
    assert.deepEqual(belowRoot, inTree);
    assert.deepEqual(page.problems, []);
  });

  it('opens the folders an earlier page remembered among its other values, and remembers them apart', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      if (sessionStorage.getItem('seeded') === null) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('quillmere.page.v1', JSON.stringify({ view: 'tree', openFolders: ['/Science'] }));
      }
    });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(ADDRESS);
    await libraryReady(page);
    assert.deepEqual(await rowTexts(page), ['Fiction', 'Science', 'Physics', 'ספרות', 'readme first']);
    await page.locator('#tree .row', { hasText: 'Fiction' }).click();
    const opened = await rowTexts(page);
    await page.reload();
    await libraryReady(page);
    assert.deepEqual(await rowTexts(page), opened);
    const stored = await page.evaluate(() => [localStorage.getItem('quillmere.page.v1'), localStorage.getItem('quillmere.page.v1.openFolders')]);
    assert.equal(JSON.parse(stored[0]).openFolders, undefined);
    assert.deepEqual(JSON.parse(stored[1]).sort(), ['/Fiction', '/Science']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('keeps only the rows on screen in the document, however long the library', async () => {
    // A library of 25,000 files in 250 folders, handed to the page in place of
    // the program's answer (its flat list in reverse, as if found that way); the
    // scan is reported as already done.
    const children = [];
    const flat = [];
    for (let f = 0; f < 250; f++) {
      const files = [];
      for (let i = 0; i < 100; i++) {
        const name = `Book ${String(f * 100 + i).padStart(5, '0')}.pdf`;
        files.push({ name, type: 'file', path: `/big/Shelf ${f}/${name}` });
        flat.push({ n: name, p: `/big/Shelf ${f}/${name}`, f: `Shelf ${f}` });
      }
      children.push({ name: `Shelf ${String(f).padStart(3, '0')}`, type: 'folder', children: files });
    }
    flat.reverse();
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 700 } });
    await context.route('**/get_library', (route) => route.fulfill({ json: { tree: { name: 'root', type: 'folder', path: '', children }, flat } }));
    await context.route('**/start_scan*', (route) => route.fulfill({ json: { status: 'ready' } }));
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await page.locator('#tree .row').first().waitFor();
    await page.click('#expand-all');
    const inDocument = () => page.locator('#tree .row').count();
    assert.ok((await inDocument()) < 60, `${await inDocument()} rows in the document`);
    assert.equal(await page.locator('#tree .vl-spacer').evaluate((spacer) => spacer.getBoundingClientRect().height), 25250 * 32);
    await page.focus('#tree');
    await page.keyboard.press('End');
    assert.equal(await page.locator('#tree .row.active .name').textContent(), 'Book 24999');
    assert.ok(await page.locator('#tree .row.active').isVisible());
    assert.ok((await inDocument()) < 60);
    await page.click('#tab-list');
    assert.equal((await rowTexts(page, '#list'))[0], 'Book 24999');
    // A list this long is sorted by the sorting worker.
    await page.selectOption('#sort', 'name');
    await page.locator('#list .row .name', { hasText: 'Book 00000' }).waitFor();
    assert.equal(await page.locator('body.sorting').count(), 0);
    // Every word must occur, anywhere in the name.
    await page.fill('#search', 'book 249');
    const expected = flat.filter((entry) => entry.n.includes('249')).length;
    assert.equal(await page.locator('#match-count').textContent(), `${expected} תוצאות`);
    assert.equal((await rowTexts(page, '#list'))[0], 'Book 00249');
    assert.ok((await page.locator('#list .row:not([hidden])').count()) < 60);
    await context.close();
  });
});

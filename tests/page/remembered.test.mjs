// What the page remembers of itself: the view, the list's order, the folders
// open in the tree and where each view was scrolled to come back after a
// reload and after the program is started again, in the same browser, whatever
// other tabs of the program come and go.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { rmSync } from 'node:fs';
import {
  ADDRESS, configWith, launchBrowser, libraryReady, programPath, rowTexts, startProgram, tempFolder, writeLibrary,
} from './support.mjs';

// More files than a library that opens with every folder unfolded.
const FILES = [];
for (let shelf = 0; shelf < 20; shelf++) {
  for (let book = 0; book < 20; book++) {
    FILES.push(`Shelf ${String(shelf).padStart(2, '0')}/Book ${shelf}-${String(book).padStart(2, '0')}.pdf`);
  }
}

async function pageState(page) {
  return page.evaluate(() => ({
    listShown: !document.querySelector('#list').hidden,
    order: document.querySelector('#sort').value,
    listScroll: document.querySelector('#list').scrollTop,
  }));
}

describe('remembered between visits', () => {
  let browser;
  let program;
  let library;
  const config = () => configWith([programPath(library)]);

  before(async () => {
    browser = await launchBrowser();
    library = writeLibrary(tempFolder(), FILES);
    program = await startProgram({ config: config() });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(library, { recursive: true, force: true });
  });

  it('brings back the view, the order, the open folders and the scroll positions', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    // Folders start closed here; two are opened, then the list is chosen,
    // ordered by name and scrolled down.
    await page.locator('#tree .row', { hasText: 'Shelf 03' }).click();
    await page.locator('#tree .row', { hasText: 'Shelf 07' }).click();
    const tree = await rowTexts(page);
    await page.click('#tab-list');
    await page.selectOption('#sort', 'name');
    await page.locator('#list').evaluate((list) => {
      list.scrollTop = 3200;
    });
    const listTop = async () => (await rowTexts(page, '#list')).slice(8, 12);
    // Drawn once the row at the top of the view is there, all rows far below the ones before.
    await page.waitForFunction(() => {
      const list = document.querySelector('#list');
      const rows = [...list.querySelectorAll('.row:not([hidden])')];
      const top = rows.length === 0 ? -1 : Math.floor(list.scrollTop / rows[0].offsetHeight);
      return rows.some((row) => Number(row.dataset.index) === top);
    });
    const list = await listTop();
    const left = await pageState(page);
    assert.deepEqual(left, { listShown: true, order: 'name', listScroll: 3200 });
    // Writes are gathered for a moment (and the page's going away makes them): until the scroll is written.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('quillmere.page.v1') ?? '{}')['scroll.list'] === 3200);

    const expectSame = async (when) => {
      await libraryReady(page);
      await page.locator('#list .row').first().waitFor();
      assert.deepEqual(await pageState(page), left, when);
      assert.deepEqual(await listTop(), list, when);
      await page.click('#tab-tree');
      assert.deepEqual(await rowTexts(page), tree, when);
      await page.click('#tab-list');
    };
    await page.reload();
    await expectSame('after a reload');

    await program.stop();
    program = await startProgram({ config: config() });
    await page.reload();
    await expectSame('after the program started again');
    await context.close();
  });

  // The folders the page's storage holds as open (under a key of their own), once
  // `folder` is among them.
  async function rememberedOpen(page, folder) {
    await page.waitForFunction((folder) =>
      JSON.parse(localStorage.getItem('quillmere.page.v1.openFolders') ?? '[]').includes(folder), folder, { timeout: 5000 });
    return page.evaluate(() => JSON.parse(localStorage.getItem('quillmere.page.v1.openFolders')));
  }

  it('keeps the folders opened in one tab when another, opened before, goes away', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const older = await context.newPage();
    await older.goto(ADDRESS);
    await libraryReady(older);
    // The older tab changes something of its own, which it writes as it goes.
    await older.click('#tab-list');
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await page.click('#tab-tree');
    await page.locator('#tree .row', { hasText: 'Shelf 05' }).click();
    await rememberedOpen(page, '/Shelf 05');
    await older.close({ runBeforeUnload: true });
    const again = await context.newPage();
    await again.goto(ADDRESS);
    await libraryReady(again);
    await again.click('#tab-tree');
    await again.locator('#tree .row[aria-expanded="true"]', { hasText: 'Shelf 05' }).waitFor({ timeout: 5000 });
    await context.close();
  });

  it('forgets the open folders no longer in the library', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await page.evaluate(() => localStorage.setItem('quillmere.page.v1', JSON.stringify({ openFolders: ['/Shelf 02', '/Shelf gone'] })));
    await page.reload();
    await libraryReady(page);
    await page.locator('#tree .row[aria-expanded="true"]', { hasText: 'Shelf 02' }).waitFor();
    await page.locator('#tree .row', { hasText: 'Shelf 01' }).click();
    assert.deepEqual(await rememberedOpen(page, '/Shelf 01'), ['/Shelf 01', '/Shelf 02']);
    await context.close();
  });
});

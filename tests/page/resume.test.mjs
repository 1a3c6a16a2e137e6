// Resuming: a file opens where it was left (page, zoom, turn), whether the page
// was reloaded, another browser profile reads it or the program was killed and
// started again; and the reading history that the positions make: the files to
// go on reading, the full list with its search, removal and clearing, the
// library rows' marks and the list ordered by last read.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pageTexts, pdfOfPages } from './pdf_files.mjs';
import {
  ADDRESS, libraryReady, openInReader, openPage, positionsSentBy, readerShown, readerState, rowTexts, startProgram, useProgram,
} from './support.mjs';

const BOOKS = ['Long one', 'Long two', 'Long three'];

describe('resume', () => {
  const setup = useProgram({ before, after });
  before(() => {
    for (const book of BOOKS) {
      writeFileSync(join(setup.library, `${book}.pdf`), pdfOfPages(pageTexts(20), { width: 420, height: 600 }));
    }
  });

  // A batch before the last may say page 7 at another zoom: the one waited for is kept at both.
  async function goToPageAndZoom(page) {
    await positionsSentBy(page, async () => {
      await page.fill('.pdf-page-number', '7');
      await page.press('.pdf-page-number', 'Enter');
      await page.selectOption('.pdf-zoom', '1.5');
    }, (positions) => positions.some((position) => position.page === 7 && position.zoom === 1.5));
    await page.waitForFunction(() => document.querySelector('#viewer-doc').dataset.page === '7');
  }

  async function assertAtPageSeven(page, how) {
    const shown = await readerState(page);
    assert.equal(shown.page, 7, `${how}: the reader is back on page 7`);
    assert.equal(shown.zoom, '1.5', `${how}: at 150%`);
    assert.ok(await page.locator('.pdf-page[data-page="7"][data-drawn="true"]').count() === 1, `${how}: page 7 is drawn`);
  }

  it('reopens a file at the page and zoom it was left at, after a reload, in another profile and after a crash', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'Long one');
    await goToPageAndZoom(page);
    const saved = await (await fetch(`${ADDRESS}get_position?path=${encodeURIComponent(setup.path('Long one.pdf'))}`)).json();
    assert.equal(saved.position.page, 7);
    assert.equal(saved.position.zoom, 1.5);
    assert.equal(saved.position.pages, 20);

    await page.reload();
    await libraryReady(page);
    await openInReader(page, 'Long one');
    await assertAtPageSeven(page, 'after a reload');

    const other = await openPage(setup.browser);
    await libraryReady(other);
    await openInReader(other, 'Long one');
    await assertAtPageSeven(other, 'in another browser profile');
    await other.context().close();

    // Killed as a crash would end it, then started again on the same data.
    await setup.program.kill();
    setup.program = await startProgram({ appdata: setup.program.appdata });
    await page.reload();
    await libraryReady(page);
    await openInReader(page, 'Long one');
    await assertAtPageSeven(page, 'after the program was killed');
    await page.context().close();
  });

  it('opens at the kept position in a tab of its own too', async () => {
    const page = await openPage(setup.browser);
    await page.goto(`${ADDRESS}static/read.html?path=${encodeURIComponent(setup.path('Long one.pdf'))}`);
    await readerShown(page);
    await assertAtPageSeven(page, 'in a tab of its own');
    await page.context().close();
  });

  it('keeps the turn of the pages and the spot within the page', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'Long two');
    const [last] = (await positionsSentBy(page, async () => {
      await page.click('.pdf-toolbar [aria-label="סיבוב בכיוון השעון"]');
      await page.locator('.pdf-scroll').evaluate((scroller) => { scroller.scrollTop += 1500; });
    // The batch that holds the turn and the spot scrolled to, whether the two were noted apart or together.
    }, (positions) => positions.some((position) => position.rotation !== 0 && position.page > 1))).slice(-1);
    assert.equal(last.rotation, 90);
    await page.reload();
    await libraryReady(page);
    await openInReader(page, 'Long two');
    const now = await page.locator('.pdf-scroll').evaluate((scroller) => scroller.scrollTop);
    const kept = await (await fetch(`${ADDRESS}get_position?path=${encodeURIComponent(setup.path('Long two.pdf'))}`)).json();
    assert.equal(kept.position.rotation, 90);
    assert.equal(await page.locator('.pdf-page').first().evaluate((box) => box.offsetWidth > box.offsetHeight), true,
      'the pages are shown turned');
    assert.ok(Math.abs(now - 1500) < 30, `the view is back where it was (${now})`);
    await page.context().close();
  });

  it('lists what was read, newest first, and removes one entry or all of them', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.request.post(`${ADDRESS}clear_history`, { data: {} });
    // Each opening waits for the batch that holds its own file: opening one sends the last position of the one before.
    for (const book of BOOKS) {
      const path = setup.path(`${book}.pdf`);
      await positionsSentBy(page, () => openInReader(page, book), (positions) => positions.some((position) => position.path === path));
    }
    await page.reload();
    await libraryReady(page);
    assert.deepEqual(await page.locator('#continue-list .name').allTextContents(), [...BOOKS].reverse());
    assert.match(await page.locator('#continue-list .sub').first().textContent(), /עמוד 1 מתוך 20/);
    assert.equal(await page.locator('#tree .row.was-read').count(), BOOKS.length, 'the rows of the files read are marked');

    await page.click('#tab-list');
    await page.selectOption('#sort', 'read');
    assert.deepEqual((await rowTexts(page, '#list')).slice(0, 3), [...BOOKS].reverse());

    await page.click('#history-button');
    const entries = page.locator('#history-list li .history-open .name');
    assert.deepEqual(await entries.allTextContents(), [...BOOKS].reverse());
    await page.fill('#history-search', 'TWO');
    assert.deepEqual(await entries.allTextContents(), ['Long two']);
    await page.fill('#history-search', '');
    const removed = page.waitForResponse((r) => r.url().endsWith('/remove_history'));
    await page.click('#history-list li:has-text("Long two") button[aria-label^="הסרת"]');
    await removed;
    assert.deepEqual(await entries.allTextContents(), ['Long three', 'Long one']);
    const history = (await (await fetch(`${ADDRESS}get_history`)).json()).history.map((entry) => entry.path);
    assert.deepEqual(history, [setup.path('Long three.pdf'), setup.path('Long one.pdf')]);

    const cleared = page.waitForResponse((r) => r.url().endsWith('/clear_history'));
    await page.click('#history-clear');
    await cleared;
    assert.equal(await entries.count(), 0);
    assert.deepEqual((await (await fetch(`${ADDRESS}get_history`)).json()).history, []);
    await page.keyboard.press('Escape');
    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('#tree .row.was-read').count(), 0);
    await page.context().close();
  });

  it('finds history entries by the folder that holds them as well as by their names', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.request.post(`${ADDRESS}clear_history`, { data: {} });
    // Saved oldest first, so listed in the order back.
    const read = ['Papers 2021/Budget.pdf', 'Letters/Budget draft.pdf', 'תנ״ך/בראשית.pdf'];
    const positions = read.map((path) => ({ path: setup.path(`kept/${path}`), page: 1, pages: 2, zoom: 'auto', top: 0, rotation: 0 }));
    for (const position of positions) {
      assert.equal((await page.request.post(`${ADDRESS}save_positions`, { data: { positions: [position] } })).status(), 200);
    }
    await page.reload();
    await libraryReady(page);
    await page.click('#history-button');
    const entries = page.locator('#history-list li .history-open .name');
    await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 3);
    const cases = [
      { name: 'by its folder alone', query: 'papers', found: ['Budget'] },
      { name: 'by its name, in two folders', query: 'budget', found: ['Budget draft', 'Budget'] },
      { name: 'by its folder and its name together', query: '2021 budget', found: ['Budget'] },
      { name: 'by a word of neither', query: 'letters 2021', found: [] },
      { name: 'by a folder written with gershayim', query: 'תנך', found: ['בראשית'] },
    ];
    for (const c of cases) {
      await page.fill('#history-search', c.query);
      assert.deepEqual(await entries.allTextContents(), c.found, c.name);
    }
    await page.keyboard.press('Escape');
    await page.request.post(`${ADDRESS}clear_history`, { data: {} });
    await page.context().close();
  });

  it('shows a history of many pages: the newest at once, more when asked, and finds the oldest', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.request.post(`${ADDRESS}clear_history`, { data: {} });
    // Past the page's first page of the history (100) and a page of 1,000 after it.
    const COUNT = 1250;
    const name = (i) => (i === 1 ? 'Oldest first' : `Read ${String(i).padStart(4, '0')}`);
    for (let first = 1; first <= COUNT; first += 200) {
      const positions = [];
      for (let i = first; i < Math.min(first + 200, COUNT + 1); i++) {
        positions.push({ path: setup.path(`gone/${name(i)}.pdf`), page: 1, pages: 2, zoom: 'auto', top: 0, rotation: 0 });
      }
      assert.equal((await page.request.post(`${ADDRESS}save_positions`, { data: { positions } })).status(), 200);
    }
    const asked = [];
    page.on('request', (request) => {
      if (request.url().includes('/get_history')) {
        asked.push(new URL(request.url()).searchParams);
      }
    });
    await page.reload();
    await libraryReady(page);
    assert.deepEqual(await page.locator('#continue-list .name').allTextContents(), [COUNT, COUNT - 1, COUNT - 2].map(name));

    await page.click('#history-button');
    const entries = page.locator('#history-list li .history-open .name');
    await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 100);
    assert.equal(await entries.first().textContent(), name(COUNT));
    await page.click('#history-more');
    await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 200);
    assert.equal(await entries.nth(199).textContent(), name(COUNT - 199));

    // The search covers the whole history, the pages after the first ones too.
    await page.fill('#history-search', 'oldest');
    await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 1);
    assert.deepEqual(await entries.allTextContents(), [name(1)]);
    await page.locator('#history-more').waitFor({ state: 'hidden' });
    await page.fill('#history-search', '');
    await page.waitForFunction(() => document.querySelectorAll('#history-list li').length === 100);
    assert.equal(await page.locator('#history-more').textContent(), 'הצגת עוד');

    // Every answer was one page: the first small, the rest each after the one before.
    assert.equal(asked[0].get('before'), null);
    assert.ok(asked.length >= 3, `${asked.length} pages asked for`);
    assert.ok(asked.every((query) => Number(query.get('limit')) <= 1000), 'no page past the largest');
    assert.ok(asked.slice(1).every((query) => query.get('before') !== null), 'the pages follow one another');

    await page.keyboard.press('Escape');
    await page.request.post(`${ADDRESS}clear_history`, { data: {} });
    await page.context().close();
  });
});

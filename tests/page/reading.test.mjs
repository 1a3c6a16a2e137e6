// Reading: a chosen file opens in the page's own document view, read from
// "/open_pdf" in ranges, and becomes the file read last ("continue reading"); it
// opens in a tab of its own too; a file that left the disk after the scan gets
// the page's own message; the view finds text as the library's search does and
// shows the first page of a file, huge or ordinary, after asking for only a part
// of it, its first request a range like the rest.

import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { writeTypicalDocument } from '../../bench/page/reader_bench.mjs';
import { hebrewPdf, writeHugePdf } from './pdf_files.mjs';
import {
  ADDRESS, libraryReady, openInReader, openPage, readerShown, screenshot, setDark, useProgram, waitFor,
} from './support.mjs';

const MiB = 1024 * 1024;
const FILES_READ_IN_RANGES = [
  { name: 'Huge', pages: 2000, bytes: 2 ** 30, firstPageBytes: 4 * MiB },
  // An ordinary document, each page's object beside its contents, as writers lay
  // them out: a reader that reads in large pieces, or the whole file first, reads it all.
  // At most half of its 7.8 MiB.
  { name: 'Ordinary', pages: 500, ordinary: true, firstPageBytes: 3.5 * MiB },
];

// The bytes of the file at `path` (of `size` bytes) that the page itself asked
// "/open_pdf" for (the debugging protocol's page session sees no worker's, such as
// the cover pass's): a range's length, or the whole file for a request without one
// (whatever part of it reaches the page before it is dropped, the program sends more).
async function countAskedBytes(page, path, size) {
  const session = await page.context().newCDPSession(page);
  const count = { bytes: 0, whole: 0 };
  session.on('Network.requestWillBeSent', ({ request }) => {
    const url = new URL(request.url);
    if (url.pathname !== '/open_pdf' || url.searchParams.get('path') !== path || request.method !== 'GET') {
      return;
    }
    const range = /^bytes=(\d+)-(\d+)$/.exec(request.headers.Range ?? request.headers.range ?? '');
    if (range === null) {
      count.whole++;
      count.bytes += size;
    } else {
      count.bytes += Math.min(size - 1, Number(range[2])) - Number(range[1]) + 1;
    }
  });
  await session.send('Network.enable');
  return count;
}

describe('reading', () => {
  const setup = useProgram({ before, after });
  before(async () => {
    writeFileSync(join(setup.library, 'ספרות/בראשית.pdf'), await hebrewPdf([
      ['בְּרֵאשִׁית בָּרָא אֱלֹהִים', 'Café crème'],
      ['וַיֹּאמֶר אֱלֹהִים', 'CAFE au lait', 'אלהים'],
    ]));
    for (const file of FILES_READ_IN_RANGES) {
      const path = join(setup.library, `${file.name}.pdf`);
      file.bytes = file.ordinary ? writeTypicalDocument(path, { pages: file.pages }) : writeHugePdf(path, file);
    }
  });

  it('shows the chosen file in the document view, records it as read last and offers it again after a reload', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const path = setup.path('ספרות/שִׁירָה עִבְרִית.pdf');
    // The cover pass reads other files of the library meanwhile.
    const served = page.waitForResponse((response) => response.url().includes('/open_pdf') &&
      response.request().method() === 'GET' && new URL(response.url()).searchParams.get('path') === path);
    await openInReader(page, 'שִׁירָה עִבְרִית');
    const response = await served;
    assert.equal(response.status(), 206, 'even the first request asks for a range');
    assert.match(response.request().headers().range, /^bytes=0-\d+$/);
    assert.match(response.headers()['content-type'], /^application\/pdf/);
    assert.equal(new URL(response.url()).searchParams.get('path'), path);
    assert.equal(await page.locator('#viewer-doc').getAttribute('data-address'), `/open_pdf?path=${encodeURIComponent(path)}`);
    assert.equal(await page.locator('#open-tab').getAttribute('href'), `/static/read.html?path=${encodeURIComponent(path)}`);
    assert.equal(await page.locator('#open-tab').getAttribute('target'), '_blank');
    assert.equal(await page.locator('#viewer-name').textContent(), 'שִׁירָה עִבְרִית.pdf');
    assert.equal(await page.locator('.pdf-page-count').textContent(), 'מתוך 1');
    assert.equal(await page.locator('.pdf-page[data-page="1"] .textLayer').textContent(), 'Quillmere test page',
      'the text of the page can be selected');
    await waitFor(() => setup.program.settings().last_read === path, 3000, 'the file read last to be saved');
    await screenshot(page, 'reading-light');
    await setDark(page, true);
    assert.equal(await page.locator('.pdf-dark-pages').isVisible(), true, 'dark pages are offered in the dark theme');
    await page.click('.pdf-dark-pages');
    await screenshot(page, 'reading-dark');
    await page.click('.pdf-dark-pages');
    await setDark(page, false);

    await page.reload();
    await libraryReady(page);
    const card = page.locator('#continue-list .continue-card').first();
    assert.equal(await card.locator('.name').textContent(), 'שִׁירָה עִבְרִית');
    assert.match(await card.locator('.sub').textContent(), /^ספרות/);
    await card.click();
    await readerShown(page);
    assert.equal(await page.locator('#viewer-doc').getAttribute('data-address'), `/open_pdf?path=${encodeURIComponent(path)}`);
    await page.context().close();
  });

  it('opens a file in a tab of its own', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'readme first');
    const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#open-tab')]);
    await tab.waitForURL(`${ADDRESS}static/read.html?path=${encodeURIComponent(setup.path('readme first.pdf'))}`);
    await readerShown(tab);
    assert.equal(await tab.title(), '\u2066readme first.pdf\u2069', 'the name isolated in its own direction');
    await page.context().close();
  });

  it('finds text as the library finds names, points and accents aside', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'בראשית');
    await page.locator('.pdf-scroll').focus();
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('pdf-find-input')), true);
    const cases = [
      { query: 'אלהים', total: 3 },
      { query: 'אֱלֹהִים', total: 3 },
      { query: 'בראשית ברא', total: 1 },
      { query: 'cafe', total: 2 },
      { query: 'CRÈME', total: 1 },
      { query: 'לא קיים', total: 0 },
    ];
    for (const { query, total } of cases) {
      await page.fill('.pdf-find-input', query);
      await page.locator(`.pdf-find-count[data-total="${total}"]`).waitFor({ timeout: 5000 }).catch(async () => {
        assert.fail(`"${query}": ${await page.locator('.pdf-find-count').textContent()}, not ${total} matches`);
      });
      if (total > 0) {
        await page.locator('.textLayer mark.pdf-match.current').waitFor();
      }
    }
    await page.fill('.pdf-find-input', 'אלהים');
    await page.locator('.pdf-find-count[data-total="3"]').waitFor();
    assert.equal(await page.locator('.pdf-find-count').textContent(), '1 מתוך 3');
    await page.press('.pdf-find-input', 'Enter');
    assert.equal(await page.locator('.pdf-find-count').textContent(), '2 מתוך 3');
    await page.context().close();
  });

  // Files that are not linearized, their table at the end: the first page costs its
  // first chunk, the table and its objects, whatever the file's size; the last page as little more.
  for (const file of FILES_READ_IN_RANGES) {
    it(`shows the first page of ${file.name} after fetching only a small part of it`, async () => {
      assert.equal(statSync(join(setup.library, `${file.name}.pdf`)).size, file.bytes);
      const page = await openPage(setup.browser);
      const count = await countAskedBytes(page, setup.path(`${file.name}.pdf`), file.bytes);
      await libraryReady(page);
      await openInReader(page, file.name);
      assert.equal(await page.locator('.pdf-page-count').textContent(), `מתוך ${file.pages.toLocaleString('en')}`);
      assert.match(await page.locator('.pdf-page[data-page="1"] .textLayer').textContent(), /\bpage 1(?!\d)/i);
      assert.equal(count.whole, 0, 'no request asks for the whole file');
      assert.ok(count.bytes <= file.firstPageBytes, `${count.bytes} bytes were asked for`);
      await page.locator('.pdf-scroll').focus();
      await page.keyboard.press('End');
      await page.locator(`.pdf-page[data-page="${file.pages}"][data-text="true"]`).waitFor();
      assert.match(await page.locator(`.pdf-page[data-page="${file.pages}"] .textLayer`).textContent(), new RegExp(`\\bpage ${file.pages}(?!\\d)`, 'i'));
      assert.ok(count.bytes <= 2 * file.firstPageBytes, `${count.bytes} bytes were asked for`);
      await page.context().close();
    });
  }

  it('says so in its own words when a file has gone since the scan, and leaves the file read last alone', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const before = setup.program.settings().last_read;
    rmSync(join(setup.library, 'Science/Physics/Feynman Lectures.pdf'));
    await page.locator('#tree .row', { hasText: 'Feynman Lectures' }).click();
    const message = page.locator('#viewer-missing');
    await message.waitFor();
    assert.equal(await page.locator('#missing-title').textContent(), 'הקובץ לא נמצא');
    assert.match(await page.locator('#missing-text').textContent(), /Feynman Lectures\.pdf/);
    assert.equal(await page.locator('#viewer-doc').isHidden(), true);
    assert.equal(await page.locator('#open-tab').isHidden(), true);
    assert.equal(await page.locator('body').textContent().then((text) => text.includes('File not found')), false);
    await screenshot(page, 'missing-light');
    assert.equal(setup.program.settings().last_read, before);

    // A new scan takes the file out of the library, and the message says so.
    await page.click('#missing-rescan');
    await page.locator('#tree .row', { hasText: 'Feynman Lectures' }).waitFor({ state: 'detached' });
    await page.locator('#missing-title', { hasText: 'הקובץ כבר אינו בספרייה' }).waitFor();
    assert.equal(await page.locator('#missing-rescan').isHidden(), true);
    await page.context().close();
  });

  it('reads a file that is back by the time of the rescan it offered', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const file = join(setup.library, 'Fiction/Tolkien/The Silmarillion.pdf');
    const path = setup.path('Fiction/Tolkien/The Silmarillion.pdf');
    const bytes = readFileSync(file);
    rmSync(file);
    await page.locator('#tree .row', { hasText: 'The Silmarillion' }).click();
    await page.locator('#viewer-missing').waitFor();
    writeFileSync(file, bytes);
    await page.click('#missing-rescan');
    await readerShown(page);
    assert.equal(await page.locator('#viewer-missing').isHidden(), true);
    assert.equal(await page.locator('#viewer-doc').getAttribute('data-address'), `/open_pdf?path=${encodeURIComponent(path)}`);
    await waitFor(() => setup.program.settings().last_read === path, 3000, 'the file read last to be saved');
    await page.context().close();
  });
});

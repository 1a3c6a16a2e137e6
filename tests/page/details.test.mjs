// The files' details in the page: the list's size, date and pages columns, its
// orders by them (newest, largest, most pages first, unknown last, ties by name),
// the order kept across a reload, and the details panel of the selected file with
// how far it was read. Sizes and times are the fixture's own (sparse files of a
// known length, times set with utimes); the page counts are what the page would
// have learned, saved through "/save_file_details" as the page saves them.

import assert from 'node:assert/strict';
import { utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { writeHugePdf } from './pdf_files.mjs';
import { accessibilityViolations, ADDRESS, libraryReady, openPage, positionsSentBy, readerShown, rowTexts, useProgram, waitFor } from './support.mjs';

// Two roots. Sizes, dates and pages tie in pairs, so that each detail order
// shows its tie-break. Crane holds no readable page, so its pages are never
// learned: the page's cover pass, which learns the pages of every file it draws,
// finds none.
const BOOKS = [
  { path: 'Alpha/Atlas.pdf', bytes: 250000, day: '2020-05-01', pages: 3 },
  { path: 'Alpha/Notes/Beta notes.pdf', bytes: 5000, day: '2022-08-08', pages: 12 },
  { path: 'Alpha/Notes/Crane.pdf', bytes: 40000, day: '2023-11-20', unlearned: true },
  { path: 'Beta/Delta.pdf', bytes: 3500000, day: '2019-01-15', pages: 7 },
  { path: 'Beta/Sub/Echo.pdf', bytes: 250000, day: '2024-02-10', pages: 12, title: 'The Echo', author: 'אלה כהן' },
  { path: 'Beta/Sub/Foxtrot.pdf', bytes: 9000, day: '2020-05-01', pages: 7 },
];
// Noon in UTC keeps the day the same in every time zone the tests may run in.
const secondsOf = (day) => Date.parse(`${day}T12:00:00Z`) / 1000;

const ORDERS = [
  { order: 'name', names: ['Atlas', 'Beta notes', 'Crane', 'Delta', 'Echo', 'Foxtrot'] },
  // Below its root: a file directly in a root by the root's name.
  { order: 'folder', names: ['Atlas', 'Delta', 'Beta notes', 'Crane', 'Echo', 'Foxtrot'] },
  { order: 'date', names: ['Echo', 'Crane', 'Beta notes', 'Atlas', 'Foxtrot', 'Delta'] },
  { order: 'size', names: ['Delta', 'Atlas', 'Echo', 'Crane', 'Foxtrot', 'Beta notes'] },
  { order: 'pages', names: ['Beta notes', 'Echo', 'Delta', 'Foxtrot', 'Atlas', 'Crane'] },
];

async function detailsReady() {
  let answer = null;
  await waitFor(async () => {
    answer = await (await fetch(`${ADDRESS}file_details`)).json();
    return answer.state === 'ready';
  }, 60000, 'the details');
  return answer;
}

// The list's columns once the details have arrived, by the name each row shows.
async function columns(page) {
  // Written whether or not the list is wide enough to show the size.
  await page.locator('#list .row .column.size:not(:empty)').first().waitFor({ state: 'attached' });
  return page.$$eval('#list .row:not([hidden])', (rows) => Object.fromEntries(rows.map((row) => [
    row.querySelector('.name').textContent,
    [...row.querySelectorAll('.column')].map((cell) => cell.textContent),
  ])));
}

async function panelFields(page) {
  return page.$$eval('#details [data-field]', (fields) => Object.fromEntries(fields.map((field) => [field.dataset.field, field.textContent])));
}

// A fresh page on the list, in `order` when one is given.
async function listPage(browser, order = null) {
  const page = await openPage(browser);
  await libraryReady(page);
  await page.click('#tab-list');
  if (order !== null) {
    await page.selectOption('#sort', order);
  }
  return page;
}

// A wide library, so that every column shows.
async function widestLibrary(page) {
  await page.focus('#sidebar-separator');
  await page.keyboard.press('End');
}

describe('file details', () => {
  const setup = useProgram({ before, after }, { files: BOOKS.map((book) => book.path), roots: ['Alpha', 'Beta'] });
  before(async () => {
    for (const book of BOOKS) {
      const file = join(setup.library, book.path);
      if (book.unlearned) {
        writeFileSync(file, Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(book.bytes - 9)]));
      } else {
        // The document says its own title and author: whichever saves its details last,
        // this suite or the page's cover pass, saves the same.
        const info = book.title === undefined ? null : { title: book.title, author: book.author };
        writeHugePdf(file, { pages: book.pages, bytes: book.bytes, info });
      }
      utimesSync(file, secondsOf(book.day), secondsOf(book.day));
    }
    // The page's first visit scans the roots; the details follow.
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await detailsReady();
    for (const book of BOOKS.filter((b) => !b.unlearned)) {
      const saved = await fetch(`${ADDRESS}save_file_details`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          path: setup.path(book.path), size: book.bytes, modified: secondsOf(book.day) * 1000, pages: book.pages,
          title: book.title ?? '', author: book.author ?? '', cover: null,
        }),
      });
      assert.equal(saved.status, 200, `saving ${book.path}: ${await saved.text()}`);
    }
    await page.context().close();
  });

  it('shows each file\'s size, date and pages in the list, pages blank while not learned', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await widestLibrary(page);
    await page.click('#tab-list');
    const shown = await columns(page);
    assert.deepEqual(shown.Delta, ['3.3 MB', '15.1.2019', '7']);
    assert.deepEqual(shown.Echo, ['244 kB', '10.2.2024', '12']);
    assert.deepEqual(shown['Beta notes'], ['4.9 kB', '8.8.2022', '12']);
    assert.deepEqual(shown.Crane, ['39 kB', '20.11.2023', '']);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('orders the list by name, folder, date, size and pages', async () => {
    const page = await listPage(setup.browser);
    await columns(page);
    for (const { order, names } of ORDERS) {
      await page.selectOption('#sort', order);
      assert.deepEqual(await rowTexts(page, '#list'), names, order);
    }
    await page.context().close();
  });

  it('keeps an order by details across a reload and applies it once the details arrive', async () => {
    const page = await listPage(setup.browser, 'size');
    // The write is gathered for a moment; the page's going away makes it.
    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('#sort').inputValue(), 'size');
    await columns(page);
    const expected = ORDERS.find((o) => o.order === 'size').names;
    await page.waitForFunction((names) => {
      const rows = [...document.querySelectorAll('#list .row:not([hidden])')].sort((a, b) => a.dataset.index - b.dataset.index);
      return rows.map((row) => row.querySelector('.name').textContent).join('|') === names.join('|');
    }, expected, { timeout: 10000 });
    await page.context().close();
  });

  it('tells of the selected file in the panel, how far it was read included, and remembers that it shows', async () => {
    const page = await listPage(setup.browser, 'name');
    assert.equal(await page.locator('#details').isHidden(), true, 'the panel starts folded away');
    await page.click('#details-toggle');
    assert.equal(await page.locator('#details-toggle').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#details-empty').isVisible(), true);

    // Chosen by keys: the first row, then the one after it.
    await columns(page);
    await page.focus('#list');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    const notes = await panelFields(page);
    assert.deepEqual(await accessibilityViolations(page), [], 'the list with its columns and the panel');
    assert.match(notes.modified, /^8 באוגוסט 2022/);
    delete notes.modified;
    // The page's text pass reads the file in its own time (texts.test.mjs follows it).
    assert.match(notes.text, /^(—|נקרא)$/);
    delete notes.text;
    assert.deepEqual(notes, {
      name: 'Beta notes.pdf', folder: 'Notes', root: setup.path('Alpha'), size: '4.9 kB (5,000 בתים)',
      pages: '12', title: '—', author: '—', read: '—', residence: 'במחשב',
    });

    // Opened, and read to page 6 of 12.
    await page.locator('#list .row', { hasText: 'Echo' }).click();
    await readerShown(page);
    await positionsSentBy(page, async () => {
      await page.fill('.pdf-page-number', '6');
      await page.press('.pdf-page-number', 'Enter');
    }, (positions) => positions.some((position) => position.page === 6));
    const echo = await panelFields(page);
    assert.deepEqual([echo.name, echo.folder, echo.root, echo.size, echo.pages, echo.title, echo.author, echo.read], [
      'Echo.pdf', 'Sub', setup.path('Beta'), '244 kB (250,000 בתים)', '12', 'The Echo', 'אלה כהן', 'עמוד 6 מתוך 12 · 50%',
    ]);

    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('#details').isVisible(), true, 'the panel shows again after a reload');
    await page.locator('#list .row', { hasText: 'Echo' }).click();
    await page.waitForFunction(() => document.querySelector('#details [data-field="read"]').textContent.includes('50%'));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

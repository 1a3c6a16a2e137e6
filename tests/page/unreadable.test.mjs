// Files that cannot be opened as they are: one that asks for its password, a PDF
// cut short and a picture named .pdf. Each is marked apart in the grid, the list and
// the details panel, and said apart in the reader, which asks for the password and
// keeps nothing of it; none is opened again by the page's pass until it changes.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { greyPng, pageTexts, pdfOfPages, protectedPdf } from './pdf_files.mjs';
import {
  accessibilityViolations, ADDRESS, answerOnPage, libraryReady, positionsSentBy, readerShown, readerState, setDark,
  useProgram, waitFor,
} from './support.mjs';

const PASSWORD = 'sesame';
const GOOD = 'Shelf/Good.pdf';
const LATER = 'Shelf/Later.pdf';
const KINDS = [
  { kind: 'protected', file: 'Shelf/Locked.pdf', shown: 'Locked', word: 'מוגן בסיסמה', bytes: () => protectedPdf('Secret page', PASSWORD) },
  // A real PDF cut in half: its table and trailer are gone.
  {
    kind: 'damaged', file: 'Shelf/Cut.pdf', shown: 'Cut', word: 'קובץ פגום', title: 'הקובץ פגום',
    bytes: () => {
      const whole = pdfOfPages(pageTexts(4));
      return whole.subarray(0, Math.floor(whole.length / 2));
    },
  },
  { kind: 'not_pdf', file: 'Shelf/Picture.pdf', shown: 'Picture', word: 'אינו PDF', title: 'הקובץ אינו PDF', bytes: () => greyPng(40, 30) },
];

// What "/file_details" says of the library the page shows, by path: the fifth member of "known".
async function drawnByPath(page) {
  const shown = await answerOnPage(page, '/file_details');
  return Object.fromEntries((shown?.answer.known ?? []).map((known) => [shown.paths[known[0]], known[4]]));
}

async function textStatus() {
  return (await fetch(`${ADDRESS}text_status`)).json();
}

// A context whose requests to the program (address and body) are kept in `sent`.
async function recordingContext(browser, sent = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
  context.on('request', (request) => sent.push({ url: request.url(), body: request.postData() ?? '' }));
  return context;
}

const opens = (sent) => sent.filter(({ url }) => new URL(url).pathname === '/open_pdf')
  .map(({ url }) => new URL(url).searchParams.get('path'));

function row(page, view, name) {
  return page.locator(`${view} .row.file`, { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
}

function tile(page, name) {
  return page.locator('#grid .tile', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
}

async function showDetails(page) {
  if (await page.locator('#details').isHidden()) {
    await page.click('#details-toggle');
  }
}

describe('files that cannot be opened', () => {
  const setup = useProgram({ before, after }, { files: [GOOD, ...KINDS.map(({ file }) => file)] });
  before(() => {
    writeFileSync(join(setup.library, GOOD), pdfOfPages(pageTexts(5), { width: 420, height: 600 }));
    for (const { file, bytes } of KINDS) {
      writeFileSync(join(setup.library, file), bytes());
    }
  });

  it('marks each kind apart in the grid, the list, the details and the reader, and opens none again', async () => {
    const context = await recordingContext(setup.browser);
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await waitFor(async () => Object.keys(await drawnByPath(page)).length === KINDS.length + 1, 30000, 'the cover pass');
    const drawn = await drawnByPath(page);
    assert.equal(drawn[setup.path(GOOD)], true);
    for (const { kind, file } of KINDS) {
      assert.equal(drawn[setup.path(file)], kind, file);
    }
    // Their texts are known to be out of reach, so that no pass reads them again.
    await waitFor(async () => (await textStatus()).failed?.length === KINDS.length, 30000, 'the texts given up');

    await page.click('#tab-grid');
    for (const { kind, shown, word } of KINDS) {
      await tile(page, shown).locator(`.cover[data-cover="${kind}"] .icon.unreadable`).waitFor();
      assert.equal(await tile(page, shown).locator('.unreadable-mark:not([hidden])').textContent(), word, shown);
      assert.match(await tile(page, shown).getAttribute('aria-description'), new RegExp(word), shown);
    }
    assert.equal(await tile(page, 'Good').locator('.unreadable-mark:not([hidden])').count(), 0);
    assert.deepEqual(await accessibilityViolations(page), []);

    await page.click('#tab-list');
    await showDetails(page);
    for (const { kind, shown, word, title } of KINDS) {
      // Each after a file that opened, whose page count and zoom must not stay.
      await row(page, '#list', 'Good').click();
      await readerShown(page);
      await page.selectOption('.pdf-zoom', '1.5');
      const listed = row(page, '#list', shown);
      assert.equal(await listed.locator('.unreadable-mark:not([hidden])').textContent(), word, shown);
      assert.match(await listed.getAttribute('aria-description'), new RegExp(word), shown);
      await listed.click();
      await page.locator('#viewer-doc[data-state]').waitFor();
      assert.match(await page.locator('#details [data-field="text"]').textContent(), new RegExp(`^${word} · `), shown);
      if (kind === 'protected') {
        await page.locator('#viewer-doc .pdf-problem[data-kind="password"]').waitFor();
      } else {
        const problem = page.locator(`#viewer-doc .pdf-problem[data-kind="${kind}"]`);
        await problem.waitFor();
        assert.equal(await problem.locator('h2').textContent(), title, shown);
      }
      assert.deepEqual([await page.locator('.pdf-page-count').textContent(), await page.inputValue('.pdf-zoom')], ['', 'auto'], shown);
    }
    assert.equal(await row(page, '#list', 'Good').locator('.unreadable-mark:not([hidden])').count(), 0);
    await context.close();

    // A new file drawn and read on the next page proves its pass run: the others are
    // not opened again.
    writeFileSync(join(setup.library, LATER), pdfOfPages(pageTexts(2)));
    const sent = [];
    const again = await (await recordingContext(setup.browser, sent)).newPage();
    await again.goto(ADDRESS);
    await libraryReady(again);
    await again.click('#rescan-button');
    await again.locator('#progress').waitFor({ state: 'hidden' });
    await waitFor(async () => (await drawnByPath(again))[setup.path(LATER)] === true, 30000, 'the new file drawn');
    await waitFor(async () => (await textStatus()).read?.length === 2, 30000, 'the new file read');
    assert.deepEqual(opens(sent).filter((path) => path !== setup.path(LATER)), []);
    await again.context().close();
  });

  it('tries once more a file an older page kept without saying why, and keeps its kind', async () => {
    const locked = KINDS[0];
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    // The details as an older page's rows read: no cover, and no reason.
    await context.route((url) => url.pathname === '/file_details', async (route) => {
      const response = await route.fetch();
      const answer = await response.json();
      for (const known of answer.known ?? []) {
        known[4] = known[4] === locked.kind ? false : known[4];
      }
      await route.fulfill({ response, json: answer });
    });
    const saved = [];
    context.on('request', (request) => {
      if (new URL(request.url()).pathname === '/save_file_details') {
        saved.push(JSON.parse(request.postData()));
      }
    });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await waitFor(async () => saved.length > 0, 30000, 'the file tried again');
    assert.deepEqual(saved.map(({ path, cover, unreadable }) => ({ path, cover, unreadable })),
      [{ path: setup.path(locked.file), cover: null, unreadable: locked.kind }]);
    await context.close();
  });

  it('asks for the password, says when it is wrong, keeps nothing of it, and resumes where the file was left', async () => {
    const locked = KINDS[0];
    const sent = [];
    const context = await recordingContext(setup.browser, sent);
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await row(page, '#tree', 'Good').click();
    await readerShown(page);
    await page.fill('.pdf-page-number', '3');
    await page.press('.pdf-page-number', 'Enter');
    await page.selectOption('.pdf-zoom', '1.5');
    await page.waitForFunction(() => document.querySelector('#viewer-doc').dataset.page === '3');

    await row(page, '#tree', locked.shown).click();
    const field = page.locator('#viewer-doc .pdf-problem[data-kind="password"] .pdf-password');
    await field.waitFor();
    // Nothing of the file before stays in the toolbar.
    assert.equal(await page.locator('.pdf-page-count').textContent(), '');
    assert.equal(await page.inputValue('.pdf-page-number'), '');
    assert.equal(await page.inputValue('.pdf-zoom'), 'auto');
    assert.ok(await page.locator('.pdf-zoom').isDisabled());
    assert.ok(await page.locator('.pdf-page-number').isDisabled());
    assert.ok(await field.evaluate((input) => input === document.activeElement), 'the field has the focus');

    await field.fill('open up');
    await field.press('Enter');
    const wrong = page.locator('#viewer-doc .pdf-password-wrong');
    await wrong.waitFor();
    assert.equal(await wrong.textContent(), 'הסיסמה שגויה. נסו שוב.');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.deepEqual(await accessibilityViolations(page), []);

    await field.fill(PASSWORD);
    await page.click('#viewer-doc .pdf-problem button.primary');
    await readerShown(page);
    await page.locator('#viewer-doc .textLayer', { hasText: 'Secret page' }).waitFor();
    assert.equal(await page.locator('.pdf-page-count').textContent(), 'מתוך 1');
    assert.ok(await page.locator('.pdf-zoom').isEnabled());
    // Where it is read is kept as for any file.
    const batch = await positionsSentBy(page, () => page.selectOption('.pdf-zoom', '2'),
      (positions) => positions.some((position) => position.path === setup.path(locked.file) && position.zoom === 2));
    assert.ok(batch.length > 0);

    // In the reader's own tab too it is asked for, then not before the next file.
    const tab = await context.newPage();
    await tab.goto(`${ADDRESS}static/read.html?path=${encodeURIComponent(setup.path(locked.file))}`);
    await tab.locator('.pdf-problem[data-kind="password"] .pdf-password').waitFor();
    const stored = await tab.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, location.href]));
    await tab.close();

    // Reloaded, the file asks again: its password was never kept.
    await page.reload();
    await libraryReady(page);
    await row(page, '#tree', locked.shown).click();
    await field.waitFor();
    await page.click('#viewer-doc .pdf-problem button.secondary');
    const refused = page.locator('#viewer-doc .pdf-problem[data-kind="protected"]');
    await refused.waitFor();
    assert.equal(await refused.locator('h2').textContent(), 'הקובץ מוגן בסיסמה');
    await refused.locator('button.primary').click();
    await field.fill(PASSWORD);
    await field.press('Enter');
    await readerShown(page);
    assert.equal((await readerState(page)).zoom, '2', 'the file opens at the zoom it was left at');

    const everything = [
      stored,
      await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, location.href])),
      ...sent.map(({ url, body }) => `${url} ${body}`),
    ];
    assert.deepEqual(everything.filter((kept) => kept.includes(PASSWORD)), []);
    await context.close();
  });

  // Only when asked (QM_SCREENS names a folder): the marks and the reader's messages at
  // two sizes, light and dark, to be looked at.
  it('shows its screens', { skip: !process.env.QM_SCREENS }, async () => {
    for (const viewport of [{ width: 683, height: 800 }, { width: 1440, height: 900 }]) {
      for (const dark of [false, true]) {
        const context = await setup.browser.newContext({ viewport, locale: 'he-IL' });
        const page = await context.newPage();
        await page.goto(ADDRESS);
        await libraryReady(page);
        await setDark(page, dark);
        const shot = (what) => page.screenshot({
          path: join(process.env.QM_SCREENS, `${what}-${viewport.width}x${viewport.height}-${dark ? 'dark' : 'light'}.png`),
        });
        await page.click('#tab-grid');
        await tile(page, 'Picture').locator('.cover[data-cover="not_pdf"]').waitFor();
        await shot('grid');
        await page.click('#tab-list');
        await showDetails(page);
        await shot('list');
        // The narrow page shows the reader alone, which goes back to the library.
        for (const { kind, shown } of [...KINDS.slice(1), KINDS[0]]) {
          if (await page.locator('#viewer-back').isVisible()) {
            await page.click('#viewer-back');
          }
          await row(page, '#list', shown).click();
          await page.locator(`#viewer-doc .pdf-problem[data-kind="${kind === 'protected' ? 'password' : kind}"]`).waitFor();
          await shot(`reader-${kind}`);
        }
        await page.fill('#viewer-doc .pdf-password', 'wrong');
        await page.press('#viewer-doc .pdf-password', 'Enter');
        await page.locator('#viewer-doc .pdf-password-wrong').waitFor();
        await shot('password-wrong');
        await context.close();
      }
    }
  });
});

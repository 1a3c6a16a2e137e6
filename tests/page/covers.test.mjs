// The cover pass and the grid: each file's first page drawn by the page's cover
// worker, kept by the program, shown in the grid and beside the rows' names.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pageTexts, pdfOfPages } from './pdf_files.mjs';
import { accessibilityViolations, ADDRESS, answerOnPage, libraryReady, openPage, passIdle, programPath, readerShown, startProgram, useProgram, waitFor } from './support.mjs';

// Each file's first page is painted one colour; its page count tells it too. One
// is pdf-lib's, with a title and an author.
const COLOURED = [
  { name: 'Red.pdf', colour: [220, 30, 30], pages: 3 },
  { name: 'Colours/Green.pdf', colour: [30, 170, 60], pages: 5 },
  { name: 'Colours/Blue.pdf', colour: [40, 60, 210], pages: 4, title: 'כחול עמוק', author: 'Émile Bleu' },
  { name: 'Colours/Deep/Amber.pdf', colour: [240, 170, 20], pages: 2 },
];
const DAMAGED = 'Colours/Damaged.pdf';
const TOLERANCE = 28;

async function writeColoured(library, file) {
  writeFileSync(join(library, file.name), file.title === undefined ? pdfOfPages(pageTexts(file.pages), { fill: file.colour })
    : await titledPdf(file));
}

async function titledPdf({ colour, pages, title, author }) {
  const { PDFDocument, rgb } = await import('pdf-lib');
  const document = await PDFDocument.create();
  for (let i = 0; i < pages; i++) {
    const page = document.addPage([300, 420]);
    if (i === 0) {
      page.drawRectangle({ x: 0, y: 0, width: 300, height: 420, color: rgb(...colour.map((c) => c / 255)) });
    }
  }
  document.setTitle(title);
  document.setAuthor(author);
  return Buffer.from(await document.save());
}

async function openGrid(browser) {
  const page = await openPage(browser);
  await libraryReady(page);
  await page.click('#tab-grid');
  await page.locator('#grid .tile').first().waitFor();
  return page;
}

// The tile of the file named `name` (its shown name, without ".pdf").
function tile(page, name) {
  return page.locator('#grid .tile', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
}

// The colour of the tile's cover well below the first page's text, once its image has loaded.
async function coverColour(page, name) {
  const image = tile(page, name).locator('.cover[data-cover="drawn"] img:not([hidden])');
  await image.waitFor({ timeout: 30000 });
  return image.evaluate(async (img) => {
    await img.decode();
    const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const [r, g, b] = context.getImageData(Math.floor(img.naturalWidth / 2), Math.floor(img.naturalHeight * 0.85), 1, 1).data;
    return [r, g, b];
  });
}

function assertColour(actual, wanted, what) {
  const off = Math.max(...actual.map((value, i) => Math.abs(value - wanted[i])));
  assert.ok(off <= TOLERANCE, `${what}: ${actual} is not ${wanted}`);
}

function shownName(relative) {
  return relative.split('/').pop().replace(/\.pdf$/, '');
}

// The program's details, by path: what "/file_details" knows, on the page's library.
// Nothing is known while the program gathers a rescan's details, or while the page
// still shows the library before it.
async function knownByPath(page) {
  const shown = await answerOnPage(page, '/file_details');
  const known = {};
  for (const [index, pages, title, author, drawn] of shown?.answer.known ?? []) {
    known[shown.paths[index]] = { pages, title, author, drawn };
  }
  return known;
}

async function passDone(page, count) {
  await waitFor(async () => Object.keys(await knownByPath(page)).length === count, 30000, 'the cover pass');
}

describe('covers', () => {
  const setup = useProgram({ before, after }, { files: [...COLOURED.map((file) => file.name), DAMAGED] });
  before(async () => {
    for (const file of COLOURED) {
      await writeColoured(setup.library, file);
    }
    // A PDF's header and a table that leads nowhere.
    writeFileSync(join(setup.library, DAMAGED), '%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\nendobj\nxref\n0 2\ntrailer\n<< /Root 1 0 R >>\nstartxref\n99999\n%%EOF\n');
  });

  it('draws each first page once, keeps its page count, and marks a damaged file', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    // How long the pass holds the main thread is covers_bench's to measure: under load
    // the machine's scheduler, not the page, decides a task's length.
    await page.click('#tab-grid');
    for (const file of COLOURED) {
      assertColour(await coverColour(page, shownName(file.name)), file.colour, file.name);
    }
    await tile(page, shownName(DAMAGED)).locator('.cover[data-cover="damaged"]').waitFor();
    await passDone(page, COLOURED.length + 1);
    const known = await knownByPath(page);
    for (const file of COLOURED) {
      const wanted = { pages: file.pages, title: file.title ?? '', author: file.author ?? '', drawn: true };
      assert.deepEqual(known[setup.path(file.name)], wanted, file.name);
    }
    assert.equal(known[setup.path(DAMAGED)].drawn, 'damaged');
    assert.deepEqual(page.problems ?? [], []);
    await context.close();
  });

  it('shows the covers beside the rows\' names unless turned off, as remembered', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.click('#tab-list');
    const thumbs = page.locator('#list .row .thumb:not([hidden])');
    await waitFor(async () => (await thumbs.count()) === COLOURED.length, 10000, 'the rows\' covers');
    await page.uncheck('#row-covers');
    await waitFor(async () => (await thumbs.count()) === 0, 5000, 'no covers in rows');
    await page.reload();
    await libraryReady(page);
    assert.equal(await page.isChecked('#row-covers'), false);
    await page.click('#tab-tree');
    assert.equal(await page.locator('#tree .row .thumb:not([hidden])').count(), 0);
    await page.check('#row-covers');
    await waitFor(async () => (await page.locator('#tree .row .thumb:not([hidden])').count()) === COLOURED.length,
      10000, 'the tree\'s covers');
    await page.context().close();
  });

  it('moves through the grid with the arrows and opens a file with Enter', async () => {
    const page = await openGrid(setup.browser);
    await page.focus('#grid');
    const selected = () => page.locator('#grid .tile.active .name').textContent();
    const first = await selected();
    await page.keyboard.press('ArrowLeft');
    const second = await selected();
    assert.notEqual(second, first);
    await page.keyboard.press('ArrowRight');
    assert.equal(await selected(), first);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await page.locator('#viewer-doc[data-state="open"]').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('#viewer-name').textContent(), `${second}.pdf`);
    assert.equal(await page.locator('#grid .tile.open .name').textContent(), second);
    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('#grid').isVisible(), true, 'the grid is the view remembered');
    await page.context().close();
  });

  it('follows the search and the list\'s order', async () => {
    const page = await openGrid(setup.browser);
    await page.fill('#search', 'green');
    await waitFor(async () => (await page.locator('#grid .tile:not([hidden])').count()) === 1, 5000, 'one tile');
    await page.fill('#search', '');
    await page.click('#tab-list');
    await page.selectOption('#sort', 'name');
    const listed = await page.$$eval('#list .row:not([hidden]) .name', (names) => names.map((name) => name.textContent));
    await page.click('#tab-grid');
    const tiled = await page.$$eval('#grid .tile:not([hidden]) .name', (names) => names.map((name) => name.textContent));
    assert.deepEqual(tiled, listed);
    await page.context().close();
  });

  it('draws a changed file again after a rescan', async () => {
    const changed = { ...COLOURED[0], colour: [250, 235, 40], pages: 7 };
    await writeColoured(setup.library, changed);
    const page = await openGrid(setup.browser);
    await page.click('#rescan-button');
    await page.locator('#progress').waitFor({ state: 'hidden' });
    await waitFor(async () => {
      const known = (await knownByPath(page))[setup.path(changed.name)];
      return known?.pages === changed.pages;
    }, 30000, 'the changed file drawn');
    assertColour(await coverColour(page, shownName(changed.name)), changed.colour, 'the changed file');
    // The same job reads the file's text; the page stays until it has, or the next
    // program would open the file again for it.
    await waitFor(async () => {
      const status = await (await fetch(`${ADDRESS}text_status`)).json();
      return status.read.length + status.no_text.length + status.failed.length === COLOURED.length + 1;
    }, 30000, 'the changed file\'s text read');
    await page.context().close();
  });

  it('keeps the covers through a restart of the program, drawing none again', async () => {
    await setup.program.kill();
    setup.program = await startProgram({ appdata: setup.program.appdata });
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    await context.addInitScript(() => localStorage.setItem('quillmere.idleWorkers', '3'));
    const opened = [];
    context.on('request', (request) => {
      if (/\/(open_pdf|save_file_details)/.test(request.url())) {
        opened.push(request.url());
      }
    });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await passDone(page, COLOURED.length + 1);
    await page.click('#tab-grid');
    assertColour(await coverColour(page, shownName(COLOURED[1].name)), COLOURED[1].colour, 'after the restart');
    await tile(page, shownName(DAMAGED)).locator('.cover[data-cover="damaged"]').waitFor();
    // The pass, left alone, has looked at every file and has nothing open.
    await passIdle(page, 3);
    assert.deepEqual(opened, []);
    await context.close();
  });

  it('refuses details of a path outside the library', async () => {
    const response = await fetch(`${ADDRESS}save_file_details`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        path: programPath('/nowhere/else.pdf'), size: 10, modified: 1, pages: 1, title: '', author: '', cover: null,
      }),
    });
    assert.equal(response.status, 400);
  });
});

// The covers of the rows on screen have a worker of their own: they are drawn while
// every text worker is held in files' texts. A text worker reads its next file while
// the program keeps the text of the one before (while at most two texts are being
// kept in all), and takes no third while that one is kept.
describe('covers while texts are read', () => {
  const FILLERS = ['Alef.pdf', 'Bet.pdf', 'Gimel.pdf', 'Dalet.pdf'];
  const LAST = { name: 'Zayin.pdf', colour: [30, 170, 60], pages: 2 };
  const setup = useProgram({ before, after }, { files: [...FILLERS, LAST.name] });
  before(async () => {
    for (const name of FILLERS) {
      writeFileSync(join(setup.library, name), pdfOfPages(pageTexts(3)));
    }
    await writeColoured(setup.library, LAST);
  });

  it('draws a cover on screen while the text workers hold their files', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    await context.addInitScript(() => localStorage.setItem('quillmere.idleWorkers', '2'));
    // Each text is held at its saving, so each text worker keeps its files until the end:
    // two, or one when the other worker's two were being kept when it read its first,
    // and none is read then.
    const held = [];
    await context.route((url) => url.pathname === '/save_file_text', (route) => {
      held.push(route);
    });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    const workers = () => page.evaluate(() => [document.documentElement.dataset.passWorkers, document.documentElement.dataset.passLimit]);
    await waitFor(async () => held.length >= 3 && (await workers())[0] === '0', 60000, 'the text workers holding their texts');
    // The second worker's last text may still be on its way when three are held: the
    // bound, two a text worker, holds throughout.
    const mostHeld = 4;
    assert.ok(held.length <= mostHeld, `texts held: ${held.length}, more than two a text worker`);
    await page.click('#tab-grid');
    assertColour(await coverColour(page, shownName(LAST.name)), LAST.colour, LAST.name);
    assert.ok(held.length <= mostHeld, `texts held: ${held.length}, more if a text worker was ended and replaced or took a third file`);
    assert.deepEqual(await workers(), ['0', '2']);
    const status = await (await fetch(`${ADDRESS}text_status`)).json();
    assert.deepEqual([status.read, status.no_text, status.failed].map((files) => files?.length ?? 0), [0, 0, 0], 'no text ended');
    await context.unroute((url) => url.pathname === '/save_file_text');
    await Promise.all(held.map((route) => route.continue().catch(() => {})));
    await context.close();
  });
});

// Windows marks a OneDrive file kept only online with attributes that neither Linux nor
// Wine can give a file: the program's details are given the mark here, as "/file_details"
// gives it on Windows. Any read of such a file would download it.
describe('files only in the cloud', () => {
  const LOCAL = 'Local.pdf';
  const ONLINE = 'Cloud/Online.pdf';
  const setup = useProgram({ before, after }, { files: [LOCAL, ONLINE] });

  // Marks ONLINE online only in the details the page receives, and records the paths
  // the page (its workers included) asks "/open_pdf" for.
  async function cloudContext() {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    await context.route((url) => url.pathname === '/file_details', async (route) => {
      const response = await route.fetch();
      const answer = await response.json();
      if (answer.state === 'ready') {
        const flat = (await (await fetch(`${ADDRESS}get_result`)).json()).flat;
        answer.online_only = [flat.findIndex((entry) => entry.p === setup.path(ONLINE))];
      }
      await route.fulfill({ response, json: answer });
    });
    const opened = [];
    await context.route((url) => url.pathname === '/open_pdf', (route) => {
      opened.push(new URL(route.request().url()).searchParams.get('path'));
      return route.continue();
    });
    return { context, opened };
  }

  const row = (page, name) => page.locator('#list .row.file', { has: page.locator('.name', { hasText: name }) });

  it('reads none in the background, marks it "בענן", and opens it when the user asks', async () => {
    const { context, opened } = await cloudContext();
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await passDone(page, 1);
    await waitFor(async () => ((await (await fetch(`${ADDRESS}text_status`)).json()).read ?? []).length === 1, 30000,
      'the local file\'s text');
    assert.ok(opened.includes(setup.path(LOCAL)), 'the local file was read');
    assert.ok(!opened.includes(setup.path(ONLINE)), 'the online-only file was read in the background');
    assert.deepEqual(await page.evaluate(async () => (await import('/static/file_details.js')).currentDetails().textCounts()),
      { files: 1, known: 1 }, 'the text pass counts the online-only file as one to read');

    await page.click('#tab-list');
    const mark = row(page, 'Online').locator('.cloud-mark');
    await mark.waitFor();
    assert.equal(await mark.textContent(), 'בענן');
    assert.match(await row(page, 'Online').getAttribute('aria-description'), /בענן/);
    assert.equal(await row(page, 'Local').locator('.cloud-mark:not([hidden])').count(), 0);
    await page.click('#tab-grid');
    await page.locator('#grid .tile', { hasText: 'Online' }).locator('.cloud-mark:not([hidden])').waitFor();
    assert.equal(await page.locator('#grid .tile', { hasText: 'Local' }).locator('.cloud-mark:not([hidden])').count(), 0);
    assert.deepEqual(await accessibilityViolations(page), []);

    await page.click('#tab-list');
    await row(page, 'Online').click();
    await readerShown(page);
    assert.ok(opened.includes(setup.path(ONLINE)), 'the user\'s opening read the file');
    if (await page.locator('#details').isHidden()) {
      await page.click('#details-toggle');
    }
    assert.match(await page.locator('#details [data-field="residence"]').textContent(), /^בענן/);
    await context.close();
  });
});

describe('a file another program holds', () => {
  const setup = useProgram({ before, after }, { files: ['Held.pdf'] });

  // The program's answer for a file held without sharing on Windows (open_pdf_win_test
  // makes one under Wine); the page's side is the same on both systems.
  it('is said to be in use, not damaged, in the reader and its tab, and opens on another try once let go', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const held = (url) => url.pathname === '/open_pdf' && url.searchParams.get('path') === setup.path('Held.pdf');
    await context.route(held, (route) => route.fulfill({ status: 409, json: { status: 'in_use' } }));
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await page.locator('#tree .row.file', { hasText: 'Held' }).first().click();
    await page.locator('#viewer-missing:not([hidden])').waitFor();
    assert.equal(await page.locator('#missing-title').textContent(), 'הקובץ פתוח בתוכנה אחרת');
    assert.match(await page.locator('#missing-text').textContent(), /תקין/);
    assert.ok(await page.locator('#missing-rescan').isHidden());
    // The reader's own tab says the same.
    const tab = await context.newPage();
    await tab.goto(`${ADDRESS}static/read.html?path=${encodeURIComponent(setup.path('Held.pdf'))}`);
    await tab.locator('.pdf-status', { hasText: 'פתוח בתוכנה אחרת' }).waitFor();
    await tab.close();

    await context.unroute(held);
    await page.click('#missing-retry');
    await readerShown(page);
    assert.ok(await page.locator('#viewer-missing').isHidden());
    await context.close();
  });
});

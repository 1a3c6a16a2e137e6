// The text pass: the page's cover workers read the text of every page of every file
// and the program keeps it and searches it; the page tells how far the pass got, lets
// it be paused, marks the files without text and can show only those.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { UNREADABLE_WORDS, Unreadable } from '../../static/unreadable.js';
import { hebrewPdf, pdfOfPages, scanPdf } from './pdf_files.mjs';
import { accessibilityViolations, ADDRESS, answerOnPage, libraryReady, passIdle, rowTexts, signal, startProgram, useProgram, waitFor } from './support.mjs';

const PAUSED_KEY = 'quillmere.page.v1';
const HEBREW = 'ספרים/שירים.pdf';
const LONG = 'Latin/Long book.pdf';
const SCAN = 'Scans/Scanned letter.pdf';
const DAMAGED = 'Damaged.pdf';
const OTHER = 'Elsewhere/Atlas.pdf';
const LONG_PAGES = 450;
const DAMAGED_BYTES = '%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\nendobj\nxref\n0 2\ntrailer\n<< /Root 1 0 R >>\nstartxref\n99999\n%%EOF\n';

// The long book's pages each hold a word of their own, so that a page found tells
// that the pieces it was sent in kept their places.
function longTexts() {
  return Array.from({ length: LONG_PAGES }, (_, i) => `chapter marker${i + 1}`);
}

async function writeFixture(library) {
  writeFileSync(join(library, 'Main', HEBREW), await hebrewPdf([
    ['שלום עולם', 'Bonjour Émile'],
    ['ירושלים של זהב', 'golden quillmere'],
  ]));
  writeFileSync(join(library, 'Main', LONG), pdfOfPages(longTexts(), { size: 12 }));
  writeFileSync(join(library, 'Main', SCAN), await scanPdf(2));
  writeFileSync(join(library, 'Main', DAMAGED), DAMAGED_BYTES);
  writeFileSync(join(library, OTHER), pdfOfPages(['cartography meridian']));
}

// What the program says of each file's text, by path, on the library the page shows:
// 'read', 'no_text', 'failed', or nothing while unread. Empty while the program's
// library is not the page's.
async function textsByPath(page) {
  const shown = await answerOnPage(page, '/text_status');
  const known = {};
  for (const outcome of ['read', 'no_text', 'failed']) {
    for (const index of shown?.answer[outcome] ?? []) {
      known[shown.paths[index]] = outcome;
    }
  }
  return known;
}

// Waits until the page holds the details of the program's library, the text states with them.
async function textsShown(page) {
  await page.waitForFunction(async () => {
    const { currentDetails } = await import('/static/file_details.js');
    return currentDetails()?.textsKnown === true;
  }, null, { timeout: 20000 });
}

async function passDone(page, count, timeout = 60000) {
  await waitFor(async () => Object.keys(await textsByPath(page)).length === count, timeout, 'the text pass');
}

async function search(query) {
  const answer = await (await fetch(`${ADDRESS}search_text?q=${encodeURIComponent(query)}&limit=100`)).json();
  return answer.matches.map((match) => ({ path: match.path, page: match.page }));
}

// Each reading of a file the page begins, by path: a first piece of its text, or the
// word that it has none or could not be read.
function countReadings(context) {
  const readings = new Map();
  context.on('request', (request) => {
    if (!request.url().endsWith('/save_file_text')) {
      return;
    }
    const body = JSON.parse(request.postData());
    if (body.first_page === 0 || body.outcome !== 'read') {
      readings.set(body.path, (readings.get(body.path) ?? 0) + 1);
    }
  });
  return readings;
}

async function newContext(browser, { paused = null, stallMs = null, idleWorkers = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
  await context.addInitScript(({ key, paused, stallMs, idleWorkers }) => {
    if (paused !== null && localStorage.getItem(key) === null) {
      localStorage.setItem(key, JSON.stringify({ textsPaused: paused }));
    }
    if (stallMs !== null) {
      localStorage.setItem('quillmere.stallLimitMs', String(stallMs));
    }
    if (idleWorkers !== null) {
      localStorage.setItem('quillmere.idleWorkers', String(idleWorkers));
    }
  }, { key: PAUSED_KEY, paused, stallMs, idleWorkers });
  return context;
}

async function openIn(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  await page.goto(ADDRESS);
  await libraryReady(page);
  return page;
}

// Every text the progress line showed, in turn, from the page's first moment.
async function followProgressLine(context) {
  await context.addInitScript(() => {
    window.progressLines = [];
    addEventListener('DOMContentLoaded', () => {
      const line = document.getElementById('text-pass');
      const note = () => {
        const shown = line.hidden ? '' : document.getElementById('text-pass-count').textContent;
        if (window.progressLines.at(-1) !== shown) {
          window.progressLines.push(shown);
        }
      };
      new MutationObserver(note).observe(line, { attributes: true, childList: true, subtree: true, characterData: true });
    });
  });
}

// The names and reasons the list of files whose text could not be read shows, and
// the page's accessibility faults while it does.
async function unreadListed(page) {
  await page.click('#text-pass-unread');
  await page.locator('#unread-dialog[open]').waitFor();
  const listed = await page.$$eval('#unread-list li', (items) => items.map((item) =>
    [item.querySelector('.name').textContent, item.querySelector('.unread-why').textContent]));
  const violations = await accessibilityViolations(page);
  await page.keyboard.press('Escape');
  await page.locator('#unread-dialog').waitFor({ state: 'hidden' });
  return { listed, violations };
}

async function rescan(page) {
  await page.click('#rescan-button');
  await page.locator('#progress').waitFor({ state: 'hidden' });
}

describe('the text pass', () => {
  const setup = useProgram({ before, after }, {
    files: [HEBREW, LONG, SCAN, DAMAGED].map((file) => `Main/${file}`).concat([OTHER]),
    roots: ['Main', 'Elsewhere'],
  });
  const mainPath = (file) => setup.path(`Main/${file}`);
  before(async () => {
    await writeFixture(setup.library);
  });

  it('waits while paused, as remembered, and reads every file once resumed, its progress shown', async () => {
    const context = await newContext(setup.browser, { paused: true, idleWorkers: 3 });
    await followProgressLine(context);
    const readings = countReadings(context);
    const page = await openIn(context);
    const line = page.locator('#text-pass-count');
    await line.filter({ hasText: /מושהית · נקראו 0 מתוך 5 קבצים$/ }).waitFor();
    assert.equal(await page.locator('#text-pass-toggle').textContent(), 'המשך');
    // Covers go on while paused, every file's drawn by the pass left alone; no text is read.
    await waitFor(async () => (await page.locator('#grid .tile, #tree .row.file').count()) > 0, 5000, 'the rows');
    await waitFor(async () => ((await answerOnPage(page, '/file_details'))?.answer.known.length ?? 0) === 5, 30000, 'the covers');
    await passIdle(page, 3);
    await page.reload();
    await libraryReady(page);
    await line.filter({ hasText: 'מושהית' }).waitFor();
    await passIdle(page, 3);
    assert.deepEqual([...readings.keys()], []);
    assert.deepEqual(await textsByPath(page), {});

    await page.click('#text-pass-toggle');
    await passDone(page, 5);
    assert.deepEqual(await textsByPath(page), {
      [mainPath(HEBREW)]: 'read', [mainPath(LONG)]: 'read', [setup.path(OTHER)]: 'read',
      [mainPath(SCAN)]: 'no_text', [mainPath(DAMAGED)]: 'failed',
    });
    await line.filter({ hasText: /^קריאת הטקסט הסתיימה$/ }).waitFor();
    const lines = await page.evaluate(() => window.progressLines);
    assert.ok(lines.some((text) => /^נקראו [\d,]+ מתוך 5 קבצים$/.test(text)), `the line while reading: ${lines}`);
    assert.equal(await page.locator('#text-pass-toggle').isHidden(), true, 'nothing left to pause');
    assert.equal(await page.locator('#text-pass-unread').textContent(), 'קובץ אחד לא נקרא');
    assert.deepEqual(await unreadListed(page), {
      // The cover pass has told why it is unreadable, and the list says that.
      listed: [['Damaged', UNREADABLE_WORDS[Unreadable.Damaged].means]], violations: [],
    });
    assert.deepEqual([...readings.values()], [1, 1, 1, 1, 1], 'each file read once');
    await page.reload();
    await libraryReady(page);
    await line.filter({ hasText: /^קריאת הטקסט הסתיימה$/ }).waitFor();
    assert.equal(await page.locator('#text-pass-unread').textContent(), 'קובץ אחד לא נקרא');
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  it('finds the words read on their pages', async () => {
    const cases = [
      { query: 'ירושלים', found: [{ file: HEBREW, page: 2 }] },
      { query: 'שלום עולם', found: [{ file: HEBREW, page: 1 }] },
      { query: 'emile', found: [{ file: HEBREW, page: 1 }] },
      { query: 'quillmere', found: [{ file: HEBREW, page: 2 }] },
      { query: 'marker1', found: [{ file: LONG, page: 1 }] },
      { query: 'marker200', found: [{ file: LONG, page: 200 }] },
      { query: 'marker201', found: [{ file: LONG, page: 201 }] },
      { query: `marker${LONG_PAGES}`, found: [{ file: LONG, page: LONG_PAGES }] },
      { query: 'meridian', found: [{ path: OTHER, page: 1 }] },
    ];
    for (const c of cases) {
      const wanted = c.found.map((f) => ({ path: f.file ? mainPath(f.file) : setup.path(f.path), page: f.page }));
      assert.deepEqual(await search(c.query), wanted, c.query);
    }
  });

  it('marks the file without text and shows only it when asked', async () => {
    const context = await newContext(setup.browser);
    const page = await openIn(context);
    const scanName = 'Scanned letter';
    await page.click('#tab-list');
    const marked = page.locator('#list .row:has(.text-mark:not([hidden])) .name');
    await waitFor(async () => (await marked.count()) === 1, 10000, 'the mark');
    assert.equal(await marked.textContent(), scanName);
    assert.equal(await page.locator('#list .row:not([hidden])', { hasText: scanName }).getAttribute('aria-description'),
      'ללא שכבת טקסט');

    await page.check('#no-text-only');
    const views = [
      { tab: '#tab-list', rows: () => rowTexts(page, '#list') },
      { tab: '#tab-tree', rows: () => page.$$eval('#tree .row.file:not([hidden]) .name', (names) => names.map((name) => name.textContent)) },
      { tab: '#tab-grid', rows: () => page.$$eval('#grid .tile:not([hidden]) .name', (names) => names.map((name) => name.textContent)) },
    ];
    for (const view of views) {
      await page.click(view.tab);
      await waitFor(async () => (await view.rows()).length === 1, 5000, `${view.tab} filtered`);
      assert.deepEqual(await view.rows(), [scanName], view.tab);
    }
    assert.equal(await page.locator('#match-count').textContent(), 'תוצאה אחת');
    // With the search, a name that is not the scan's finds nothing.
    await page.click('#tab-list');
    await page.fill('#search', 'Long');
    await page.locator('#library-note:not([hidden])').waitFor();
    await page.fill('#search', 'letter');
    await waitFor(async () => (await rowTexts(page, '#list')).length === 1, 5000, 'the scan found');

    await page.click('#details-toggle');
    await page.locator('#list .row:not([hidden])', { hasText: scanName }).click();
    assert.equal(await page.locator('#details [data-field="text"]').textContent(), 'ללא שכבת טקסט');
    await page.fill('#search', '');
    await page.uncheck('#no-text-only');
    await waitFor(async () => (await rowTexts(page, '#list')).length === 5, 5000, 'every file again');
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  it('reads a changed file again after a rescan', async () => {
    const context = await newContext(setup.browser);
    const readings = countReadings(context);
    const page = await openIn(context);
    writeFileSync(join(setup.library, 'Main', HEBREW), await hebrewPdf([['תל אביב', 'changed harbour'], ['ים']]));
    await rescan(page);
    await waitFor(async () => (await search('harbour')).length === 1, 30000, 'the changed file read');
    assert.deepEqual(await search('harbour'), [{ path: mainPath(HEBREW), page: 1 }]);
    assert.deepEqual(await search('ירושלים'), []);
    await passDone(page, 5);
    assert.deepEqual(Object.fromEntries(readings), { [mainPath(HEBREW)]: 1 });
    await context.close();
  });

  it('forgets the text of a root taken out of the library', async () => {
    assert.equal((await search('meridian')).length, 1);
    const context = await newContext(setup.browser);
    const page = await openIn(context);
    await page.evaluate((roots) => fetch('/update_paths', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ paths: roots }),
    }), [setup.path('Main')]);
    await rescan(page);
    await waitFor(async () => (await search('meridian')).length === 0, 10000, 'the root\'s text gone');
    assert.equal((await search('marker7')).length, 1, 'the other root\'s text stays');
    await context.close();
  });
});

// A program killed while the pass runs keeps every file it committed, and the pass
// goes on from there with the next program.
describe('the text pass through a crash', () => {
  const BOOKS = Array.from({ length: 24 }, (_, i) => `Shelf/Book ${String(i + 1).padStart(2, '0')}.pdf`);
  const setup = useProgram({ before, after }, { files: BOOKS });
  before(() => {
    BOOKS.forEach((book, i) => {
      const texts = Array.from({ length: 120 }, (_, p) => `volume${i + 1} leaf${p + 1}`);
      writeFileSync(join(setup.library, book), pdfOfPages(texts, { size: 12 }));
    });
  });

  it('resumes where it stopped, nothing committed lost and no committed file read again', async () => {
    const context = await newContext(setup.browser);
    const readings = countReadings(context);
    const committed = new Set();
    context.on('response', async (response) => {
      if (response.url().endsWith('/save_file_text') && response.ok()) {
        const body = JSON.parse(response.request().postData());
        if ((await response.json().catch(() => null))?.status === 'saved') {
          committed.add(body.path);
        }
      }
    });
    const page = await openIn(context);
    await waitFor(() => committed.size >= 3, 60000, 'some files committed');
    await setup.program.kill();
    const before = new Set(committed);
    assert.ok(before.size < BOOKS.length, 'killed while the pass ran');

    setup.program = await startProgram({ appdata: setup.program.appdata });
    await page.reload();
    await libraryReady(page);
    await textsShown(page);
    const kept = await textsByPath(page);
    for (const path of before) {
      assert.equal(kept[path], 'read', `${path} kept`);
    }
    await passDone(page, BOOKS.length);
    for (const [path, times] of readings) {
      assert.equal(times, kept[path] === 'read' ? 1 : times, `${path} read again though kept`);
      assert.ok(times <= 2, `${path} read ${times} times`);
    }
    assert.deepEqual((await search('volume24 leaf120')).length, 1);
    await context.close();
  });
});

// A file that hangs its worker costs the worker and is marked failed; the pass goes on.
describe('the text pass and a file that hangs', () => {
  const HANGS = 'Hangs.pdf';
  const FINE = 'Fine.pdf';
  const setup = useProgram({ before, after }, { files: [HANGS, FINE] });
  before(() => {
    writeFileSync(join(setup.library, FINE), pdfOfPages(['steady lighthouse']));
  });

  it('ends the worker after the limit without progress and marks the file failed', async () => {
    const context = await newContext(setup.browser, { stallMs: 1500 });
    const hung = [];
    await context.route((url) => url.pathname === '/open_pdf' && url.searchParams.get('path') === setup.path(HANGS), (route) => {
      hung.push(route.request().url());
    });
    const page = await openIn(context);
    await passDone(page, 2, 30000);
    assert.ok(hung.length > 0, 'the worker\'s fetch was held');
    assert.deepEqual(await textsByPath(page), { [setup.path(HANGS)]: 'failed', [setup.path(FINE)]: 'read' });
    assert.deepEqual((await search('lighthouse')).map((match) => match.path), [setup.path(FINE)]);
    assert.deepEqual(page.problems, []);
    await context.close();
  });
});

// A file the pass had open for its cover alone when it was resumed is still read,
// though no row shows it: the line counts every file read after the pause and says
// when all are, and so it does after a reload.
describe('the text pass paused and resumed', () => {
  const BOOKS = Array.from({ length: 30 }, (_, i) => `Shelf/Book ${String(i + 1).padStart(2, '0')}.pdf`);
  const LAST = BOOKS.at(-1);
  const setup = useProgram({ before, after }, { files: BOOKS });

  it('reads the file it was drawing the cover of, reaches the full count and says it has finished', async () => {
    const context = await newContext(setup.browser, { paused: true, idleWorkers: 3 });
    const asked = signal();
    const released = signal();
    await context.route((url) => url.pathname === '/open_pdf' && url.searchParams.get('path') === setup.path(LAST), async (route) => {
      asked.fire();
      await released.fired;
      await route.continue().catch(() => {});
    });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 360 });
    await page.goto(ADDRESS);
    await libraryReady(page);
    assert.equal(await page.locator('#tree .row.file:not([hidden])', { hasText: 'Book 30' }).isVisible(), false, 'no row shows the last file');
    // Paused, the pass left alone draws every cover, the last one's held.
    await asked.fired;
    // The page's own button, pressed without the pointer, which would keep the pass narrow.
    await page.evaluate(() => document.getElementById('text-pass-toggle').click());
    const line = page.locator('#text-pass-count');
    await line.filter({ hasText: /^נקראו 29 מתוך 30 קבצים$/ }).waitFor({ timeout: 60000 });
    released.fire();
    await passDone(page, BOOKS.length);
    await line.filter({ hasText: /^כל הקבצים נקראו$/ }).waitFor();
    assert.equal(await page.locator('#text-pass-unread').isHidden(), true);
    assert.equal(await page.locator('#text-pass-toggle').isHidden(), true);
    await page.reload();
    await libraryReady(page);
    await line.filter({ hasText: /^כל הקבצים נקראו$/ }).waitFor();
    await context.close();
  });
});

// The pass reads with the cores the machine spares while the user leaves the page
// alone, and with two from the user's first input on; the workers paused go on later,
// so every file is still read once.
describe('the text pass and the user', () => {
  const BOOKS = Array.from({ length: 16 }, (_, i) => `Shelf/Tome ${String(i + 1).padStart(2, '0')}.pdf`);
  const IDLE_WORKERS = 4;
  const setup = useProgram({ before, after }, { files: BOOKS });
  before(() => {
    BOOKS.forEach((book, i) => {
      const texts = Array.from({ length: 200 }, (_, p) => `tome${i + 1} folio${p + 1}`);
      writeFileSync(join(setup.library, book), pdfOfPages(texts, { size: 12 }));
    });
  });

  // Every change of what the page tells of its workers, [reading, limit], from its first moment.
  async function followWorkers(context) {
    await context.addInitScript(() => {
      window.passStates = [];
      addEventListener('DOMContentLoaded', () => {
        new MutationObserver(() => {
          const { passWorkers, passLimit } = document.documentElement.dataset;
          window.passStates.push([Number(passWorkers), Number(passLimit)]);
        }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-pass-workers', 'data-pass-limit'] });
      });
    });
  }

  const told = (page, test, arg = null) => page.waitForFunction(test, arg, { timeout: 60000, polling: 50 });

  it('reads with the idle cores, drops to two on input before the next file begins, and reads each file once', async () => {
    // Paused until the page is left alone, so that the pass begins wide.
    const context = await newContext(setup.browser, { paused: true, idleWorkers: IDLE_WORKERS });
    await followWorkers(context);
    const readings = countReadings(context);
    const begun = new Set();
    context.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/open_pdf') {
        begun.add(url.searchParams.get('path'));
      }
    });
    const page = await openIn(context);
    await told(page, (idle) => document.documentElement.dataset.passLimit === String(idle), IDLE_WORKERS);
    // The page's own button, pressed without the pointer, which would be the user's input;
    // the files opened for their covers meanwhile are not begun for their text.
    begun.clear();
    await page.evaluate(() => document.getElementById('text-pass-toggle').click());
    await told(page, () => Number(document.documentElement.dataset.passWorkers) > 2);

    // The user works (the pointer moving) until the wider workers have ended their
    // files: on a slow machine that outlasts the time after which the page counts
    // as left alone again.
    let step = 0;
    await waitFor(async () => {
      await page.mouse.move(400 + (++step % 2) * 20, 300);
      return page.evaluate(() => document.documentElement.dataset.passLimit === '2' &&
        Number(document.documentElement.dataset.passWorkers) <= 2);
    }, 60000, 'the pass down to two workers while the user works');
    const from = await page.evaluate(() => window.passStates.length);
    const begunBefore = begun.size;
    assert.ok(begunBefore < BOOKS.length, 'files left to begin while the user works');
    // The user goes on working until another file is begun.
    await waitFor(async () => {
      await page.mouse.move(400 + (++step % 2) * 20, 300);
      return begun.size > begunBefore;
    }, 60000, 'a file begun while the user works');
    const busy = (await page.evaluate(() => window.passStates)).slice(from);
    assert.ok(busy.every(([reading, limit]) => reading <= 2 && limit === 2), `while the user works: ${JSON.stringify(busy)}`);

    // Left alone again, the page reads with the idle cores, the paused files among them.
    await told(page, (idle) => document.documentElement.dataset.passLimit === String(idle), IDLE_WORKERS);
    await passDone(page, BOOKS.length, 120000);
    assert.deepEqual([...readings.values()], BOOKS.map(() => 1), 'each file read once');
    assert.equal((await search('tome16 folio200')).length, 1);
    assert.deepEqual(page.problems, []);
    await context.close();
  });
});

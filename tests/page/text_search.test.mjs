// The search inside the files: the search box also asks the program for the pages
// whose text holds the query's words and lists them under the view's name matches,
// each with its file, folder, page and an excerpt with the words marked; only the
// answer to the query in the box is shown; a match opens the reader at its page with
// the words found by the reader's find, by mouse or keyboard, or in a tab of its own.
// The files' texts are saved through "/save_file_text" as the page's pass would save
// them, and are the same as the fixture documents' own.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { tallTextPdf } from './pdf_files.mjs';
import {
  accessibilityViolations, ADDRESS, answerOnPage, libraryReady, openPage, positionsSentBy, programPath, readerShown, readerState,
  rowTexts, screenshot, setDark, useProgram, waitFor,
} from './support.mjs';

// Lines of each page. No file's text holds another's name, except where a case wants it.
const BOOKS = [
  {
    path: 'ספרים/מדריך הגינה.pdf',
    pages: [['פרק ראשון: האדמה'], ['השקיה נכונה של העצים'], ['והספר הזה מסביר על זרעים'], ['סוף הדרך']],
  },
  {
    path: 'English/Orchard notes.pdf',
    pages: [['Apples and pears'], ['Pruning the orchard in winter'], ['Harvest: apples again'], ['The end']],
  },
  { path: 'English/Sea stories.pdf', pages: [['Waves'], ['The old lighthouse keeper'], ['Storm at night']] },
  { path: 'Lighthouse.pdf', pages: [['Beacon manual'], ['Lamps and lenses']] },
  // More pages holding one word than an answer lists.
  { path: 'Almanac.pdf', pages: Array.from({ length: 70 }, (_, k) => [`High tide at hour ${k + 1}`]) },
];

// Screens of the search's answers, in the build's folder beside the page's artifacts.
async function screens(page, name) {
  const folder = join(dirname(process.env.QM_ARTIFACTS ?? join(process.cwd(), 'page-artifacts')), 'screens', 'search');
  mkdirSync(folder, { recursive: true });
  for (const [width, height] of [[683, 800], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    for (const dark of [false, true]) {
      await setDark(page, dark);
      await page.screenshot({ path: join(folder, `${name}-${width}x${height}-${dark ? 'dark' : 'light'}.png`) });
    }
  }
  await setDark(page, false);
  await page.setViewportSize({ width: 1280, height: 800 });
}

const listedCount = (page) => page.locator('#text-matches .text-match').count();

function send(route, body) {
  return fetch(`${ADDRESS}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

async function post(route, body) {
  const response = await send(route, body);
  const text = await response.text();
  assert.equal(response.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

// Saves each book's text as the page's pass would, with the details of the library the
// page shows; should the program replace that library meanwhile (its details are then
// refused), it is done again with the new one's.
async function saveTexts(page, setup) {
  await waitFor(async () => {
    const shown = await answerOnPage(page, '/file_details');
    if (shown !== null) {
      const bodies = BOOKS.map((book) => {
        const path = setup.path(book.path);
        const index = shown.paths.indexOf(path);
        return {
          path, size: shown.answer.size[index], modified: shown.answer.modified[index], outcome: 'read', first_page: 0,
          pages: book.pages.map((lines) => lines.join('\n')), last: true,
        };
      });
      const answers = await Promise.all(bodies.map((body) => send('save_file_text', body)));
      return answers.every((answer) => answer.ok);
    }
    return false;
  }, 30000, 'the texts taken');
}

// What the region lists, in order.
async function listed(page) {
  return page.$$eval('#text-matches .text-match', (links) => links.map((link) => ({
    name: link.querySelector('.name').textContent,
    folder: link.querySelector('.sub').textContent,
    page: link.querySelector('.text-match-page').textContent,
    excerpt: link.querySelector('.excerpt').textContent,
    marks: [...link.querySelectorAll('.excerpt mark')].map((mark) => mark.textContent),
  })));
}

// Types `query` into the search box and waits for its text matches to be written.
async function search(page, query) {
  await page.fill('#search', query);
  await page.locator(`#text-matches[data-query="${query.replaceAll('"', '\\"')}"]`).waitFor({ state: 'attached' });
}

async function findTotal(page) {
  await page.locator('#viewer-doc .pdf-find-count:not([data-total=""])').waitFor();
  return Number(await page.locator('#viewer-doc .pdf-find-count').getAttribute('data-total'));
}

describe('search inside the files', () => {
  const setup = useProgram({ before, after }, { files: BOOKS.map((book) => book.path) });
  before(async () => {
    for (const book of BOOKS) {
      writeFileSync(join(setup.library, book.path), await tallTextPdf(book.pages));
    }
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await saveTexts(page, setup);
    await page.context().close();
  });

  async function libraryPage() {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    return page;
  }

  it('lists the pages found inside files under the files found by name, and keeps the box\'s exact value', async () => {
    const page = await libraryPage();
    await search(page, 'lighthouse');
    assert.deepEqual(await rowTexts(page), ['Lighthouse']);
    assert.deepEqual(await listed(page), [
      { name: 'Sea stories', folder: 'English', page: 'עמוד 2', excerpt: 'The old lighthouse keeper', marks: ['lighthouse'] },
    ]);
    assert.match(await page.locator('#text-matches h2').textContent(), /בתוך הקבצים\s*1/);
    const tree = await page.locator('#tree').boundingBox();
    const region = await page.locator('#text-matches').boundingBox();
    assert.ok(region.y >= tree.y + tree.height - 1, `the text matches (top ${region.y}) are below the view (bottom ${tree.y + tree.height})`);
    // Blanks around the query ask nothing new, and the region says which value it shows.
    await search(page, '  lighthouse ');
    assert.equal((await listed(page)).length, 1);
    await screenshot(page, 'text-matches-light');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('answers with the pages found inside the files in the view\'s place when no name matches, and counts both', async () => {
    const page = await libraryPage();
    await search(page, 'winter');
    assert.deepEqual(await rowTexts(page), []);
    assert.equal(await page.locator('#match-count').textContent(), 'עמוד אחד בתוך הקבצים');
    assert.match(await page.locator('#library-note').textContent(), /אבל המילים נמצאו בעמוד אחד בתוך הקבצים/);
    assert.deepEqual((await listed(page)).map((match) => match.name), ['Orchard notes']);
    // Under the note, down to the foot of the library, where the rows would be.
    const note = await page.locator('#library-note').boundingBox();
    const region = await page.locator('#text-matches').boundingBox();
    const library = await page.locator('.library').boundingBox();
    assert.ok(region.y >= note.y + note.height - 1, `the pages (top ${region.y}) are under the note (bottom ${note.y + note.height})`);
    // The foot is the text pass's line when it shows, under everything else.
    const pass = await page.locator('#text-pass').boundingBox();
    const foot = pass !== null && pass.y >= region.y ? pass.y : library.y + library.height;
    assert.ok(Math.abs(region.y + region.height - foot) <= 2, `the pages (bottom ${region.y + region.height}) reach the foot of the library (${foot})`);
    assert.equal(await page.locator('#tree').isVisible(), false);
    assert.deepEqual(await accessibilityViolations(page), []);
    await screens(page, 'found-inside-only');

    await search(page, 'lighthouse');
    assert.equal(await page.locator('#match-count').textContent(), 'תוצאה אחת · עמוד אחד');
    assert.equal(await page.locator('#tree').isVisible(), true);
    assert.equal(await page.locator('#library-note').isVisible(), false);
    await screens(page, 'found-by-name-and-inside');

    await search(page, 'zzqqxx');
    assert.equal(await page.locator('#match-count').textContent(), 'אין תוצאות');
    assert.match(await page.locator('#library-note').textContent(), /ואף לא עמוד/);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('counts the pages a common word is on, and lists more of them on asking, each once', async () => {
    const page = await libraryPage();
    const asked = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/search_text') {
        asked.push({ after: url.searchParams.get('after'), limit: Number(url.searchParams.get('limit')) });
      }
    });
    await search(page, 'tide');
    assert.equal(await listedCount(page), 30);
    assert.equal(await page.locator('#match-count').textContent(), '70 עמודים בתוך הקבצים');
    assert.match(await page.locator('#text-matches h2').textContent(), /בתוך הקבצים\s*70/);
    assert.match(await page.locator('#text-matches-note').textContent(), /מוצגים 30 מתוך 70 עמודים/);
    assert.deepEqual(await accessibilityViolations(page), []);
    await screens(page, 'more-pages');
    const more = page.locator('#text-matches-more');
    for (const count of [60, 70]) {
      await more.click();
      await page.waitForFunction((wanted) => document.querySelectorAll('#text-matches .text-match').length === wanted, count);
    }
    await page.locator('#text-matches-more-line').waitFor({ state: 'hidden' });
    const pages = (await listed(page)).map((match) => match.page);
    assert.equal(new Set(pages).size, 70, 'every page once');
    assert.equal(await page.locator('#text-matches-note').isVisible(), false, 'nothing left to say once all are listed');
    assert.equal(await page.locator('#match-count').textContent(), '70 עמודים בתוך הקבצים');
    assert.equal(asked.length, 3);
    assert.deepEqual(asked[0], { after: null, limit: 30 });
    assert.equal(asked[1].after, '0', 'going on from the start of the index');
    assert.ok(asked.slice(1).every(({ after, limit }) => /^\d+$/.test(after) && limit <= 100), JSON.stringify(asked));

    // A count the program had no time to finish says only that there are more.
    const path = setup.path('Almanac.pdf');
    const index = await page.evaluate(async (wanted) => (await import('/static/state.js')).state.library.flatPaths.indexOf(wanted), path);
    await page.route('**/search_text?*', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        matches: [{ path, index, page: 1, excerpt: ['High ', 'tides', ''] }], next: '0', timed_out: false, total: 10000,
        total_exact: false, unranked: true,
      }),
    }));
    await search(page, 'tides');
    assert.equal(await page.locator('#match-count').textContent(), 'יותר מ־10,000 עמודים בתוך הקבצים');
    assert.match(await page.locator('#text-matches h2').textContent(), /בתוך הקבצים\s*10,000\+/);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('lists no more than 600 pages of a query, and then says to narrow it', async () => {
    const page = await libraryPage();
    const path = setup.path('Almanac.pdf');
    const index = await page.evaluate(async (wanted) => (await import('/static/state.js')).state.library.flatPaths.indexOf(wanted), path);
    // Pages without end: the first 30 ranked, then in the index's order, `limit` after `after`.
    await page.route('**/search_text?*', (route) => {
      const params = new URL(route.request().url()).searchParams;
      const from = params.get('after') === null ? 0 : Number(params.get('after'));
      const count = params.get('after') === null ? 30 : Number(params.get('limit'));
      const matches = Array.from({ length: count }, (_, k) => ({ path, index, page: from + k + 1, excerpt: ['', 'tide', ''] }));
      return route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ matches, next: String(params.get('after') === null ? 0 : from + count), timed_out: false, total: 10000, total_exact: false, unranked: false }),
      });
    });
    await search(page, 'tide');
    const line = page.locator('#text-matches-more-line');
    for (let clicks = 0; clicks < 40 && await line.isVisible(); clicks++) {
      const before = await listedCount(page);
      await page.locator('#text-matches-more').click();
      await page.waitForFunction((count) => document.querySelectorAll('#text-matches .text-match').length > count, before);
    }
    assert.equal(await listedCount(page), 600);
    assert.equal(await line.isVisible(), false);
    assert.match(await page.locator('#text-matches-note').textContent(), /מוצגים 600 מתוך יותר מ־10,000 עמודים.*הוסיפו מילים לחיפוש/);
    await page.context().close();
  });

  it('marks the word found with the Hebrew prefix letters written onto it', async () => {
    const page = await libraryPage();
    await search(page, 'ספר');
    const found = (await listed(page)).filter((match) => match.name === 'מדריך הגינה');
    assert.deepEqual(found.map(({ folder, page: at, marks }) => ({ folder, page: at, marks })), [
      { folder: 'ספרים', page: 'עמוד 3', marks: ['והספר'] },
    ]);
    await page.context().close();
  });

  it('shows nothing for a query without a word or without a match, without asking for the one without a word', async () => {
    const page = await libraryPage();
    const asked = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/search_text') {
        asked.push(new URL(request.url()).searchParams.get('q'));
      }
    });
    await search(page, 'apples');
    assert.equal(await page.locator('#text-matches').isVisible(), true);
    for (const query of ['... ,', 'zzqqxx', '']) {
      await search(page, query);
      assert.equal(await page.locator('#text-matches').isVisible(), false, `"${query}"`);
      assert.equal(await page.locator('#text-matches .text-match').count(), 0, `"${query}"`);
    }
    assert.deepEqual(asked, ['apples', 'zzqqxx']);
    await page.context().close();
  });

  it('never lets an older query\'s answer replace a newer one\'s', async () => {
    const page = await libraryPage();
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    let arrived;
    const firstAsked = new Promise((resolve) => {
      arrived = resolve;
    });
    await page.route('**/search_text?*', async (route) => {
      if (new URL(route.request().url()).searchParams.get('q') === 'apples') {
        arrived();
        await held;
      }
      // The page may have given the request up meanwhile.
      await route.continue().catch(() => {});
    });
    const isApples = (request) => new URL(request.url()).searchParams.get('q') === 'apples';
    // Once the older request has ended, given up by the page or answered, its answer can do no more.
    const applesEnded = Promise.race([
      page.waitForEvent('requestfailed', { predicate: isApples, timeout: 30000 }),
      page.waitForEvent('requestfinished', { predicate: isApples, timeout: 30000 }),
    ]);
    await page.fill('#search', 'apples');
    await firstAsked;
    await search(page, 'lighthouse');
    release();
    await applesEnded;
    assert.equal(await page.locator('#text-matches').getAttribute('data-query'), 'lighthouse');
    assert.deepEqual((await listed(page)).map((match) => match.name), ['Sea stories']);
    await page.context().close();
  });

  it('shows only files of the library on screen whose place is known, and the program\'s text as text', async () => {
    const page = await libraryPage();
    const path = setup.path('English/Sea stories.pdf');
    const index = await page.evaluate(async (wanted) => (await import('/static/state.js')).state.library.flatPaths.indexOf(wanted), path);
    const hostile = ' <img src=x onerror="window.injected=1"> ';
    await page.route('**/search_text?*', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        matches: [
          { path, index, page: 1, excerpt: ['<b>bold</b> ', 'waves', hostile] },
          { path: programPath('/elsewhere/Other.pdf'), index: 0, page: 1, excerpt: ['', 'waves', ''] },
          { path: setup.path('Lighthouse.pdf'), index: null, page: 1, excerpt: ['', 'waves', ''] },
        ],
        unranked: true,
      }),
    }));
    await search(page, 'waves');
    assert.deepEqual(await listed(page), [
      { name: 'Sea stories', folder: 'English', page: 'עמוד 1', excerpt: `<b>bold</b> waves${hostile}`, marks: ['waves'] },
    ]);
    assert.equal(await page.locator('#text-matches .excerpt b, #text-matches .excerpt img').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal(await page.locator('#text-matches-note').isVisible(), true, 'a quiet note says the matches are not ranked');
    await page.context().close();
  });

  it('says when a search took too long, shows what it found by then, and goes on where it stopped', async () => {
    const page = await libraryPage();
    const path = setup.path('English/Orchard notes.pdf');
    const index = await page.evaluate(async (wanted) => (await import('/static/state.js')).state.library.flatPaths.indexOf(wanted), path);
    const asked = [];
    // The first answer is the program's had it run out of time after the first page; going
    // on, the program itself answers from the start of the index.
    await page.route('**/search_text?*', async (route) => {
      const params = new URL(route.request().url()).searchParams;
      asked.push({ q: params.get('q'), after: params.get('after') });
      if (params.get('after') === null) {
        await route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({
            after: '0', matches: [{ path, index, page: 1, excerpt: ['', 'Apples', ' and pears'] }], timed_out: true, unranked: true,
          }),
        });
      } else {
        await route.continue();
      }
    });
    await search(page, 'apples');
    assert.deepEqual((await listed(page)).map((match) => match.page), ['עמוד 1']);
    const slow = page.locator('#text-matches-slow');
    assert.equal(await slow.isVisible(), true);
    assert.match(await slow.textContent(), /ארך זמן רב מדי/);
    assert.equal(await page.locator('#text-matches-note').isVisible(), false, 'the line replaces the note on ranking');
    assert.deepEqual(await accessibilityViolations(page), []);
    await screenshot(page, 'text-matches-slow');

    await page.locator('#text-matches-go-on').click();
    await slow.waitFor({ state: 'hidden' });
    assert.deepEqual(asked, [{ q: 'apples', after: null }, { q: 'apples', after: '0' }]);
    // The page found again is not listed twice; the new one comes under it.
    assert.deepEqual((await listed(page)).map((match) => match.page), ['עמוד 1', 'עמוד 3']);
    assert.match(await page.locator('#text-matches h2').textContent(), /בתוך הקבצים\s*2/);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.text-match')?.dataset.page), '3',
      'the keyboard goes on at the page added');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('says a search took too long even when it found nothing by then, and a position it cannot use is not sent back', async () => {
    const page = await libraryPage();
    const asked = [];
    // Answers every search as timed out with nothing found, stopped at `after`.
    const timedOutAt = (after) => page.route('**/search_text?*', async (route) => {
      asked.push(new URL(route.request().url()).searchParams.get('after'));
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ after, matches: [], timed_out: true, unranked: true }),
      });
    });
    await timedOutAt('7');
    await search(page, 'winter');
    assert.equal(await page.locator('#text-matches').isVisible(), true);
    assert.equal(await page.locator('#text-matches-slow').isVisible(), true);
    assert.equal(await page.locator('#text-matches .text-match').count(), 0);
    await page.unroute('**/search_text?*');
    await timedOutAt('1e3');
    await search(page, 'pruning');
    assert.equal(await page.locator('#text-matches-slow').isVisible(), false, 'no way to go on from a position that is not one');
    assert.deepEqual(asked, [null, null]);
    await page.context().close();
  });

  it('opens a match at its page rather than where the file was left, the words found there, and keeps the position as usual', async () => {
    const path = setup.path('English/Orchard notes.pdf');
    await post('save_positions', { positions: [{ path, page: 4, pages: 4, zoom: 'auto', top: 0, rotation: 0 }] });
    const page = await libraryPage();
    await search(page, 'winter');
    const sent = await positionsSentBy(page, async () => {
      await page.locator('#text-matches .text-match', { hasText: 'Orchard notes' }).click();
      await readerShown(page);
    }, (positions) => positions.some((position) => position.path === path));
    assert.equal((await readerState(page)).page, 2);
    assert.equal(await page.locator('#viewer-doc .pdf-find-input').inputValue(), 'winter');
    assert.ok(await findTotal(page) > 0);
    await page.locator('#viewer-doc .pdf-page[data-page="2"] mark.pdf-match.current').waitFor();
    assert.deepEqual(sent.filter((position) => position.path === path).map((position) => position.page), [2]);
    assert.equal((await readerState(page)).page, 2, 'the view stays on the page');
    await screenshot(page, 'text-match-opened');
    await page.context().close();
  });

  it('is reached and opened by keyboard, and folds away', async () => {
    const page = await libraryPage();
    await page.focus('#search');
    await page.keyboard.type('apples');
    await page.locator('#text-matches[data-query="apples"]').waitFor({ state: 'attached' });
    assert.equal((await listed(page)).length, 2, 'both pages holding the word');
    // No name matches: the arrow goes from the box to the text matches.
    await page.keyboard.press('ArrowDown');
    const focused = () => page.evaluate(() => document.activeElement.closest('.text-match')?.dataset.page ?? document.activeElement.id);
    const first = await focused();
    await page.keyboard.press('ArrowDown');
    const second = await focused();
    assert.deepEqual([first, second].sort(), ['1', '3']);
    // One stop for Tab: after the toggle, the match last focused.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'text-matches-toggle');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), second);
    await page.keyboard.press('Enter');
    await readerShown(page);
    assert.equal((await readerState(page)).page, Number(second));
    assert.ok(await findTotal(page) > 0);

    await page.focus('#text-matches-toggle');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#text-matches-toggle').getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#text-matches-list').isVisible(), false);
    assert.equal(await page.locator('#text-matches h2').isVisible(), true, 'the heading and count stay');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#text-matches-list').isVisible(), true);
    await page.context().close();
  });

  it('opens a match in a tab of its own at its page with the words found', async () => {
    const page = await libraryPage();
    await search(page, 'winter');
    const [tab] = await Promise.all([
      page.context().waitForEvent('page'),
      page.locator('#text-matches .text-match').first().click({ modifiers: ['Control'] }),
    ]);
    await readerShown(tab);
    assert.equal((await readerState(tab)).page, 2);
    assert.equal(await tab.locator('.pdf-find-input').inputValue(), 'winter');
    assert.ok(await findTotal(tab) > 0);
    assert.equal(await page.locator('#viewer-doc').getAttribute('data-state'), null, 'the reader beside the library stays closed');
    await page.context().close();
  });

  it('meets WCAG 2.1 AA with matches shown, light and dark', async () => {
    const page = await libraryPage();
    await search(page, 'apples');
    for (const dark of [false, true]) {
      await setDark(page, dark);
      assert.deepEqual(await accessibilityViolations(page), [], dark ? 'dark' : 'light');
    }
    await screenshot(page, 'text-matches-dark');
    await page.context().close();
  });
});

// Pages of the program that another site opens: a page of another origin (a server
// of the suite's own on another loopback port) that sends its window to the
// library's page or to the reader's gets a short page that runs nothing and asks
// for a click here; the click opens the page itself. The reader's own tab records
// a file (its position, the file read last, the history) only when the user opened
// it from the library, and then across reloads.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import {
  accessibilityViolations, ADDRESS, libraryReady, openInReader, openPage, positionsSentBy, readerShown, screenshot,
  useProgram,
} from './support.mjs';

const CONTINUE_TITLE = 'המשך ב־Quillmere';
const NOT_KEPT = 'הקובץ לא נפתח מהספרייה, ולכן מקום הקריאה בו לא יישמר.';

// A server of another origin whose page sends its own window to `?to=`.
async function foreignServer() {
  const server = createServer((request, response) => {
    const to = new URL(request.url, 'http://elsewhere').searchParams.get('to') ?? '';
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!DOCTYPE html><title>elsewhere</title><script>location.href = ${JSON.stringify(to)};</script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// What the program keeps of what was read, as it would tell a page.
async function recorded(setup) {
  const history = await (await fetch(`${ADDRESS}get_history`)).json();
  return { lastRead: setup.program.settings().last_read, history: history.history };
}

// The paths of the requests of `context` to the program.
function watchRequests(context) {
  const seen = [];
  context.on('request', (request) => {
    if (request.url().startsWith(ADDRESS)) {
      seen.push(new URL(request.url()).pathname);
    }
  });
  return seen;
}

const RECORDING = ['/save_positions', '/set_last_read'];

describe('pages opened by another site', () => {
  const setup = useProgram({ before, after });
  let foreign = null;

  before(async () => {
    foreign = await foreignServer();
  });

  after(() => foreign?.close());

  const readerOf = (relative) => `${ADDRESS}static/read.html?path=${encodeURIComponent(setup.path(relative))}`;

  // localhost is another site than 127.0.0.1; another port of 127.0.0.1 is the same site.
  const cases = [
    { name: 'the reader, from another site', host: 'localhost', target: () => readerOf('readme first.pdf') },
    { name: 'the reader, from another port', host: '127.0.0.1', target: () => readerOf('readme first.pdf') },
    { name: 'the library, from another site', host: 'localhost', target: () => ADDRESS },
  ];
  for (const { name, host, target } of cases) {
    it(`${name}: asks first, records nothing, and opens on the user's click`, async () => {
      const kept = await recorded(setup);
      const context = await setup.browser.newContext({ locale: 'he-IL' });
      const seen = watchRequests(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(`http://${host}:${foreign.address().port}/?to=${encodeURIComponent(target())}`);
      await page.waitForURL(target());
      const button = page.locator('#continue-here');
      await button.waitFor();
      assert.equal(await page.title(), CONTINUE_TITLE);
      assert.equal(await button.textContent(), 'פתח ב־Quillmere');
      assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
      // The page's style and icon, and no script at all.
      const allowed = [new URL(target()).pathname, '/favicon.ico', '/static/app.css'];
      assert.deepEqual(seen.filter((path) => !allowed.includes(path)), []);
      assert.deepEqual(await accessibilityViolations(page), []);
      await screenshot(page, `continue-here-${host}`);
      assert.deepEqual(await recorded(setup), kept);

      await button.click();
      if (target() === ADDRESS) {
        await libraryReady(page);
      } else {
        await readerShown(page);
        // A window another site sent here is not the user's opening: it is read, not recorded.
        await page.locator('#save-notice', { hasText: NOT_KEPT }).waitFor();
        assert.deepEqual(seen.filter((path) => RECORDING.includes(path)), []);
        assert.deepEqual(await recorded(setup), kept);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it('records the reader\'s tab the user opened from the library, after a reload too, and no forged one', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'The Hobbit');
    const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#open-tab')]);
    const path = setup.path('Fiction/Tolkien/The Hobbit.pdf');
    const lastRead = tab.waitForRequest((request) => request.url().endsWith('/set_last_read'));
    await readerShown(tab);
    assert.equal(JSON.parse((await lastRead).postData()).path, path);
    const turned = () => tab.click('.pdf-toolbar [aria-label="סיבוב בכיוון השעון"]');
    const ofTheFile = (positions) => positions.some((position) => position.path === path);
    assert.ok(ofTheFile(await positionsSentBy(tab, turned, ofTheFile)));
    assert.equal(await tab.locator('#save-notice').textContent(), '');

    await tab.reload();
    await readerShown(tab);
    assert.ok(ofTheFile(await positionsSentBy(tab, turned, ofTheFile)), 'a reload of the tab records still');
    await tab.close();

    // An address typed into another tab of the same origin has no mark of the library's.
    const forgedPath = setup.path('Fiction/Émile Zola - Germinal.pdf');
    const forged = await page.context().newPage();
    const seen = [];
    forged.on('request', (request) => seen.push(new URL(request.url()).pathname));
    await forged.goto(`${ADDRESS}static/read.html?path=${encodeURIComponent(forgedPath)}`);
    await readerShown(forged);
    await forged.locator('#save-notice', { hasText: NOT_KEPT }).waitFor();
    await forged.click('.pdf-toolbar [aria-label="סיבוב בכיוון השעון"]');
    await forged.close();
    assert.deepEqual(seen.filter((at) => RECORDING.includes(at)), []);
    const { lastRead: now, history } = await recorded(setup);
    assert.notEqual(now, forgedPath);
    assert.equal(history.some((entry) => entry.path === forgedPath), false);
    await page.context().close();
  });
});

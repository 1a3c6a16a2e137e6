// Saves the program answers it cannot keep (HTTP 503, {"status": "unavailable"}, as
// its database stores answer when they cannot write): the page keeps what it sent and
// sends it again, says quietly meanwhile that such saves fail, and stops saying so
// once a save succeeds.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibilityViolations, ADDRESS, libraryReady, openInReader, openPage, useProgram, waitFor } from './support.mjs';

const POSITIONS_FAIL = 'מיקומי הקריאה אינם נשמרים כרגע; ננסה שוב.';
const TEXTS_FAIL = 'טקסט הקבצים אינו נשמר כרגע; ננסה שוב.';
const UNAVAILABLE = { status: 503, contentType: 'application/json', body: '{"status":"unavailable"}\n' };

// Answers the requests to `route` of `where` (a page, or a context with its workers)
// as unavailable while `gate.failing`, and lets them through to the program after;
// `gate.sent` gathers their bodies.
async function gateRoute(where, route) {
  const gate = { failing: true, sent: [] };
  await where.route(`${ADDRESS}${route}`, async (request) => {
    gate.sent.push(JSON.parse(request.request().postData()));
    if (gate.failing) {
      await request.fulfill(UNAVAILABLE);
    } else {
      await request.fallback();
    }
  });
  return gate;
}

describe('saves the program cannot keep', () => {
  const setup = useProgram({ before, after });

  it('reads a file\'s text again once its text could be kept', async () => {
    const context = await setup.browser.newContext({ locale: 'he-IL' });
    const page = await context.newPage();
    const gate = await gateRoute(context, 'save_file_text');
    await page.goto(ADDRESS);
    await libraryReady(page);
    const notice = page.locator('#save-notice', { hasText: TEXTS_FAIL });
    await notice.waitFor({ timeout: 30000 });
    assert.ok(gate.sent.length > 0);
    gate.failing = false;
    // The pass waits a while before it takes the files up again.
    await notice.waitFor({ state: 'detached', timeout: 60000 });
    const status = await (await fetch(`${ADDRESS}text_status`)).json();
    assert.ok(status.read.length > 0, 'a text was kept');
    await context.close();
  });

  it('keeps positions it could not save, also those sent as a file closes, and sends them again', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'readme first');
    const path = setup.path('readme first.pdf');
    const gate = await gateRoute(page, 'save_positions');
    const turnedIn = (positions) => positions.some((position) => position.path === path && position.rotation === 90);
    const sentTurned = () => gate.sent.filter((body) => turnedIn(body.positions)).length;

    const refused = page.waitForResponse((response) => response.url().endsWith('/save_positions') && response.status() === 503);
    await page.click('.pdf-toolbar [aria-label="סיבוב בכיוון השעון"]');
    await refused;
    const notice = page.locator('#save-notice[role="status"]', { hasText: POSITIONS_FAIL });
    await notice.waitFor();
    assert.deepEqual(await accessibilityViolations(page), []);
    // Another file opened meanwhile: what waits goes as the first closes, and fails too.
    await openInReader(page, 'The Hobbit');
    await waitFor(() => sentTurned() >= 2, 30000, 'the refused position to be sent again');
    assert.equal(await notice.isVisible(), true);

    gate.failing = false;
    const kept = page.waitForResponse(async (response) => response.url().endsWith('/save_positions') && response.ok() &&
      turnedIn(JSON.parse(response.request().postData()).positions), { timeout: 30000 });
    await kept;
    await page.locator('#save-notice').filter({ hasText: POSITIONS_FAIL }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('#save-notice').textContent(), '');
    const saved = await (await fetch(`${ADDRESS}get_position?path=${encodeURIComponent(path)}`)).json();
    assert.equal(saved.position.rotation, 90);
    await page.context().close();
  });
});

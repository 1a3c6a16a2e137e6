// Saves the program answers it cannot keep (HTTP 503, {"status": "unavailable"}, as
// its database stores answer when they cannot write): the page keeps what it sent and
// sends it again, says quietly meanwhile that such saves fail, and stops saying so
// once a save succeeds.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibilityViolations, ADDRESS, libraryReady, openInReader, openPage, screenshot, useProgram,
  waitFor } from './support.mjs';

const POSITIONS_FAIL = 'מיקומי הקריאה אינם נשמרים כרגע; ננסה שוב.';
const TEXTS_FAIL = 'טקסט הקבצים אינו נשמר כרגע; ננסה שוב.';
const DETAILS_FAIL = 'פרטי הקבצים אינם נשמרים כרגע; ננסה שוב.';
const UNAVAILABLE = { status: 503, contentType: 'application/json', body: '{"status":"unavailable"}\n' };

// Answers the requests to `route` of `where` (a page, or a context with its workers)
// as unavailable while `gate.failing`, and passes them on to the program after;
// `gate.refused` and `gate.kept` gather the bodies of each, `kept` those the
// program answered 200.
async function gateRoute(where, route) {
  const gate = { failing: true, refused: [], kept: [] };
  await where.route(`${ADDRESS}${route}`, async (request) => {
    const body = JSON.parse(request.request().postData());
    if (gate.failing) {
      gate.refused.push(body);
      await request.fulfill(UNAVAILABLE);
      return;
    }
    const answer = await request.fetch();
    if (answer.ok()) {
      gate.kept.push(body);
    }
    await request.fulfill({ response: answer });
  });
  return gate;
}

describe('saves the program cannot keep', () => {
  const setup = useProgram({ before, after });

  it('sends a cover again and reads a file\'s text again once they can be kept', async () => {
    const context = await setup.browser.newContext({ locale: 'he-IL' });
    const page = await context.newPage();
    const texts = await gateRoute(context, 'save_file_text');
    const covers = await gateRoute(context, 'save_file_details');
    await page.goto(ADDRESS);
    await libraryReady(page);
    const notice = page.locator('#save-notice[role="status"]');
    await notice.filter({ hasText: TEXTS_FAIL }).filter({ hasText: DETAILS_FAIL }).waitFor({ timeout: 30000 });
    assert.deepEqual(await accessibilityViolations(page), []);
    await screenshot(page, 'saves-unkept');
    const [first] = covers.refused;
    texts.failing = false;
    covers.failing = false;
    // The pass waits a while before it takes its files up again.
    await notice.filter({ hasText: /./ }).waitFor({ state: 'detached', timeout: 60000 });
    assert.ok(covers.kept.some((body) => body.path === first.path && body.cover === first.cover),
      'the cover refused is sent again as it was');
    assert.ok(texts.kept.length > 0, 'texts are kept');
    await context.unrouteAll({ behavior: 'ignoreErrors' });
    await context.close();
  });

  it('keeps positions it could not save, also those sent as a file closes, and sends them again', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await openInReader(page, 'readme first');
    const path = setup.path('readme first.pdf');
    const gate = await gateRoute(page, 'save_positions');
    const turnedIn = (positions) => positions.some((position) => position.path === path && position.rotation === 90);
    const sentTurned = () => gate.refused.filter((body) => turnedIn(body.positions)).length;

    const refused = page.waitForResponse((response) => response.url().endsWith('/save_positions') && response.status() === 503);
    await page.click('.pdf-toolbar [aria-label="סיבוב בכיוון השעון"]');
    await refused;
    const notice = page.locator('#save-notice[role="status"]', { hasText: POSITIONS_FAIL });
    await notice.waitFor();
    assert.deepEqual(await accessibilityViolations(page), []);
    await screenshot(page, 'positions-unkept');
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
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await page.context().close();
  });
});

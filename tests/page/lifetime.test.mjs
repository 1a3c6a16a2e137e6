// The program lives as long as the page: heartbeats from the page's worker keep
// it alive past its start-up grace, a lost program is announced by a banner,
// and the quit action, once confirmed, ends the process (status 0) and says so.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ADDRESS, libraryReady, openPage, screenshot, sleep, useProgram, waitFor } from './support.mjs';

describe('life of the program', () => {
  const setup = useProgram({ before, after }, { keepAlive: false });

  it('sends a heartbeat every 2 seconds from a dedicated worker', async () => {
    const context = await setup.browser.newContext();
    // The page's own fetch is watched: no heartbeat may come from it.
    await context.addInitScript(() => {
      const fetch = window.fetch;
      window.pageHeartbeats = 0;
      window.fetch = (resource, options) => {
        if (String(resource).includes('/heartbeat')) {
          window.pageHeartbeats++;
        }
        return fetch(resource, options);
      };
    });
    // When each beat left the browser, by the browser's own clock, once answered.
    const beats = [];
    context.on('requestfinished', (request) => {
      if (request.url().endsWith('/heartbeat')) {
        beats.push(request.timing().startTime);
      }
    });
    const page = await context.newPage();
    await page.goto(ADDRESS);
    await libraryReady(page);
    await waitFor(() => page.workers().some((worker) => worker.url().endsWith('/static/heartbeat_worker.js')), 3000, 'the heartbeat worker');
    await waitFor(() => beats.length >= 4, 30000, 'four heartbeats');
    beats.sort((a, b) => a - b);
    for (let i = 1; i < beats.length; i++) {
      const gap = beats[i] - beats[i - 1];
      assert.ok(gap > 1500 && gap < 2600, `a gap of ${gap} ms`);
    }
    assert.equal(await page.evaluate(() => window.pageHeartbeats), 0);
    await context.close();
  });

  it('keeps the program alive past its start-up grace while the page is open', async () => {
    const page = await openPage(setup.browser);
    // The grace ends 20 to 22 seconds after start; the heartbeats carry it on. Beats
    // come two seconds apart at the least: the thirteenth answered is past 24 seconds
    // of this page, and the program's start was before it.
    let answered = 0;
    page.context().on('requestfinished', (request) => {
      if (request.url().endsWith('/heartbeat')) {
        answered++;
      }
    });
    await libraryReady(page);
    await waitFor(() => answered >= 13 || setup.program.hasEnded(), 120000, 'thirteen heartbeats answered');
    assert.equal(setup.program.hasEnded(), false);
    await page.close();
  });

  it('shows a banner when the program stops answering', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    assert.equal(await page.locator('#server-banner').isHidden(), true);
    await setup.program.kill();
    await page.locator('#server-banner').waitFor({ timeout: 5000 });
    assert.match(await page.locator('#server-banner').textContent(), /אינה עונה/);
    await screenshot(page, 'server-lost-light');
    await page.close();
  });
});

describe('quit', () => {
  const setup = useProgram({ before, after }, { rooted: false, keepAlive: false });

  // Each way of saying no leaves the program running and the focus where it was.
  const REFUSALS = [
    { way: 'Escape', refuse: (page) => page.keyboard.press('Escape') },
    { way: 'the cancel button', refuse: (page) => page.click('#quit-cancel') },
  ];
  for (const { way, refuse } of REFUSALS) {
    it(`asks first, naming the program, and stays on ${way}`, async () => {
      const page = await openPage(setup.browser);
      await page.locator('#welcome').waitFor();
      await page.focus('#quit-button');
      await page.keyboard.press('Enter');
      const dialog = page.locator('#quit-dialog');
      await dialog.locator('#quit-confirm').waitFor();
      assert.match(await page.locator('#quit-title').textContent(), /^לסגור את Quillmere\?$/);
      // The harmless answer is the one Enter would give.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'quit-cancel');
      await refuse(page);
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'quit-button');
      // A heartbeat sent after the refusal is answered: the program did not go.
      const answered = await page.context().waitForEvent('requestfinished', { predicate: (request) => request.url().endsWith('/heartbeat'), timeout: 20000 });
      assert.equal((await answered.response()).status(), 200);
      assert.equal(setup.program.hasEnded(), false);
      assert.equal(await page.locator('#ended').isHidden(), true);
      await page.context().close();
    });
  }

  it('ends the program with status 0 once confirmed and tells the user it has ended', async () => {
    const page = await openPage(setup.browser);
    await page.locator('#welcome').waitFor();
    await page.click('#quit-button');
    await screenshot(page, 'quit-question-light');
    const heartbeatWorker = () => page.workers().find((worker) => worker.url().endsWith('/static/heartbeat_worker.js'));
    await waitFor(() => heartbeatWorker() !== undefined, 10000, 'the heartbeat worker');
    const heartbeats = heartbeatWorker();
    const beatsEnded = heartbeats.waitForEvent('close', { timeout: 20000 });
    await page.click('#quit-confirm');
    const status = await Promise.race([setup.program.exited, sleep(20000).then(() => null)]);
    assert.deepEqual(status, { code: 0, signal: null });
    await page.locator('#ended').waitFor();
    assert.match(await page.locator('#ended').textContent(), /נסגרה/);
    // The end is expected: no banner about a lost program, once no heartbeat can fail.
    await beatsEnded;
    assert.equal(await page.locator('#server-banner').isHidden(), true);
    await screenshot(page, 'ended-light');
  });
});

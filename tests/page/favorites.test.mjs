// What the page keeps in the program's settings and shows again after a
// reload: favourites (pinned, and marked when their file has left the
// library) and the dark theme.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, programPath, screenshot, useProgram, waitFor } from './support.mjs';

const GONE = programPath('/nowhere/Lost Book.pdf');

describe('favourites and dark mode', () => {
  const setup = useProgram({ before, after }, { settings: { favorites: [GONE] } });

  it('pins a starred file, keeps it after a reload, and unpins it again', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const hobbit = setup.path('Fiction/Tolkien/The Hobbit.pdf');
    const row = page.locator('#tree .row', { hasText: 'The Hobbit' });
    await row.hover();
    await row.locator('[data-star]').click();
    assert.equal(await row.locator('[data-star]').getAttribute('data-pressed'), 'true');
    await waitFor(() => setup.program.settings().favorites.includes(hobbit), 3000, 'the favourite to be saved');

    await page.reload();
    await libraryReady(page);
    const pinned = page.locator('#favorites-list li');
    assert.deepEqual(await pinned.locator('.name').allTextContents(), ['Lost Book', 'The Hobbit']);
    assert.equal(await page.locator('#tree .row', { hasText: 'The Hobbit' }).locator('[data-star]').getAttribute('data-pressed'), 'true');
    await screenshot(page, 'favorites-light');

    await pinned.nth(1).locator('[data-unfavorite]').click();
    assert.deepEqual(await pinned.locator('.name').allTextContents(), ['Lost Book']);
    await waitFor(() => !setup.program.settings().favorites.includes(hobbit), 3000, 'the removal to be saved');
  });

  it('shows a favourite whose file has left the library as gone, not hidden', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const lost = page.locator('#favorites-list li', { hasText: 'Lost Book' });
    assert.equal(await lost.getAttribute('class'), 'gone');
    assert.equal(await lost.locator('.sub').textContent(), 'לא נמצא בספרייה');
  });

  it('keeps the dark theme across a reload, over every part of the page', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.click('#theme-button');
    await waitFor(() => setup.program.settings().dark_mode === true, 3000, 'dark mode to be saved');
    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    assert.equal(await page.locator('#theme-button').getAttribute('aria-pressed'), 'true');
    const parts = await page.evaluate(() =>
      ['body', '.topbar', '.sidebar', '.viewer', '#search'].map((selector) => getComputedStyle(document.querySelector(selector)).color));
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(background, light);
    // Light text everywhere: each part's colour is brighter than mid-grey.
    for (const colour of parts) {
      const [r, g, b] = colour.match(/\d+/g).map(Number);
      assert.ok(r + g + b > 3 * 128, `${colour} is a light text colour`);
    }
    await screenshot(page, 'favorites-dark');
    await page.click('#theme-button');
    await waitFor(() => setup.program.settings().dark_mode === false, 3000, 'light mode to be saved');
  });
});

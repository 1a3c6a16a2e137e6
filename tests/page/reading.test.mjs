// Reading: a chosen file goes to the viewer pane as application/pdf through
// "/open_pdf" and becomes the file read last ("continue reading"); a file that
// left the disk after the scan gets the page's own message.

import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ADDRESS, libraryReady, openPage, screenshot, setDark, useProgram, waitFor } from './support.mjs';

describe('reading', () => {
  const setup = useProgram({ before, after });

  it('shows the chosen file in the viewer, records it as read last and offers it again after a reload', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const path = setup.path('ספרות/שִׁירָה עִבְרִית.pdf');
    const delivered = page.waitForResponse((response) =>
      response.url().includes('/open_pdf') && response.request().method() === 'GET' && response.request().frame() !== page.mainFrame());
    await page.locator('#tree .row', { hasText: 'שִׁירָה עִבְרִית' }).click();
    const response = await delivered;
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^application\/pdf/);
    assert.equal(new URL(response.url()).searchParams.get('path'), path);
    assert.equal(await page.locator('#viewer-frame').getAttribute('src'), `/open_pdf?path=${encodeURIComponent(path)}`);
    assert.equal(await page.locator('#open-tab').getAttribute('href'), `/open_pdf?path=${encodeURIComponent(path)}`);
    assert.equal(await page.locator('#open-tab').getAttribute('target'), '_blank');
    assert.equal(await page.locator('#viewer-name').textContent(), 'שִׁירָה עִבְרִית.pdf');
    await waitFor(() => setup.program.settings().last_read === path, 3000, 'the file read last to be saved');
    await page.waitForTimeout(500);
    await screenshot(page, 'reading-light');
    await setDark(page, true);
    await screenshot(page, 'reading-dark');
    await setDark(page, false);

    await page.reload();
    await libraryReady(page);
    assert.equal(await page.locator('#continue-name').textContent(), 'שִׁירָה עִבְרִית');
    assert.equal(await page.locator('#continue-folder').textContent(), 'ספרות');
    const again = page.waitForResponse((r) => r.url().endsWith(`/open_pdf?path=${encodeURIComponent(path)}`) && r.request().method() === 'GET');
    await page.click('#continue-button');
    assert.equal((await again).status(), 200);
  });

  it('opens a file in a tab of its own', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    await page.locator('#tree .row', { hasText: 'readme first' }).click();
    await page.locator('#viewer-frame:not([hidden])').waitFor();
    const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#open-tab')]);
    // A new tab starts on about:blank; the address it was opened at follows.
    await tab.waitForURL(`${ADDRESS}open_pdf?path=${encodeURIComponent(setup.path('readme first.pdf'))}`);
    await tab.close();
  });

  it('says so in its own words when a file has gone since the scan, and leaves the file read last alone', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const before = setup.program.settings().last_read;
    rmSync(join(setup.library, 'Science/Physics/Feynman Lectures.pdf'));
    await page.locator('#tree .row', { hasText: 'Feynman Lectures' }).click();
    const message = page.locator('#viewer-missing');
    await message.waitFor();
    assert.equal(await page.locator('#missing-title').textContent(), 'הקובץ לא נמצא');
    assert.match(await page.locator('#missing-text').textContent(), /Feynman Lectures\.pdf/);
    assert.equal(await page.locator('#viewer-frame').isHidden(), true);
    assert.equal(await page.locator('#open-tab').isHidden(), true);
    assert.equal(await page.locator('body').textContent().then((text) => text.includes('File not found')), false);
    await screenshot(page, 'missing-light');
    assert.equal(setup.program.settings().last_read, before);

    // A new scan takes the file out of the library, and the message says so.
    await page.click('#missing-rescan');
    await page.locator('#tree .row', { hasText: 'Feynman Lectures' }).waitFor({ state: 'detached' });
    await page.locator('#missing-title', { hasText: 'הקובץ כבר אינו בספרייה' }).waitFor();
    assert.equal(await page.locator('#missing-rescan').isHidden(), true);
  });

  it('reads a file that is back by the time of the rescan it offered', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const file = join(setup.library, 'Fiction/Tolkien/The Silmarillion.pdf');
    const path = setup.path('Fiction/Tolkien/The Silmarillion.pdf');
    const bytes = readFileSync(file);
    rmSync(file);
    await page.locator('#tree .row', { hasText: 'The Silmarillion' }).click();
    await page.locator('#viewer-missing').waitFor();
    writeFileSync(file, bytes);
    await page.click('#missing-rescan');
    await page.locator('#viewer-frame:not([hidden])').waitFor();
    assert.equal(await page.locator('#viewer-missing').isHidden(), true);
    assert.equal(await page.locator('#viewer-frame').getAttribute('src'), `/open_pdf?path=${encodeURIComponent(path)}`);
    await waitFor(() => setup.program.settings().last_read === path, 3000, 'the file read last to be saved');
  });
});

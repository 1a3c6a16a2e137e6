// The page under its content security policy: its main screens run without a
// single violation (no inline script or style, no foreign source), and a page of
// another origin cannot frame it, while the page still reads its own PDFs.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { ADDRESS, libraryReady, readerShown, setDark, useProgram } from './support.mjs';

// Collects the violations the page's documents report, frames included, and the
// policy errors the browser writes to the console.
async function watchPolicy(page) {
  const found = [];
  await page.exposeFunction('reportViolation', (text) => found.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportViolation(`${event.violatedDirective} blocked ${event.blockedURI} at ${event.sourceFile}:${event.lineNumber}`);
    });
  });
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy|Refused to/i.test(message.text())) {
      found.push(message.text());
    }
  });
  return found;
}

describe('security policy', () => {
  const setup = useProgram({ before, after });

  it('runs the library, the list, search, the roots dialog and a file without a violation', async () => {
    const context = await setup.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
    const page = await context.newPage();
    const violations = await watchPolicy(page);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const home = await page.goto(ADDRESS);
    const policy = home.headers()['content-security-policy'];
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /frame-ancestors 'self'/);
    assert.equal(home.headers()['x-frame-options'], 'SAMEORIGIN');

    await libraryReady(page);
    await setDark(page, true);
    await setDark(page, false);
    await page.click('#tab-list');
    await page.locator('#list .row').first().waitFor();
    await page.fill('#search', 'tolkien');
    await page.locator('#list .row:not([hidden])', { hasText: 'The Hobbit' }).waitFor();
    await page.press('#search', 'Escape');
    await page.click('#tab-tree');

    await page.click('#roots-button');
    const dialog = page.locator('#roots-dialog');
    await dialog.waitFor();
    await dialog.locator('#roots-list li').first().waitFor();
    // Both of its forms: a typed path (refused, being relative) and the closing button.
    const typed = dialog.locator('input[name="path"]');
    await typed.fill('not/absolute');
    await typed.press('Enter');
    await dialog.locator('[data-add-hint][data-tone="refused"]:not([hidden])').waitFor();
    await dialog.locator('.dialog-head button[type="submit"]').click();
    await dialog.waitFor({ state: 'hidden' });

    const opened = page.waitForResponse((response) => response.url().includes('/open_pdf'));
    await page.locator('#tree .row', { hasText: 'readme first' }).click();
    const pdf = await opened;
    assert.equal(pdf.status(), 200);
    assert.equal(pdf.headers()['x-frame-options'], 'SAMEORIGIN');
    await readerShown(page);

    assert.deepEqual(violations, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('cannot be framed by a page of another origin', async () => {
    const foreign = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(`<!DOCTYPE html><title>elsewhere</title><iframe id="framed" src="${ADDRESS}"></iframe>`);
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const context = await setup.browser.newContext();
    try {
      // Anything beyond the refused document itself would mean the page ran.
      const reached = [];
      context.on('request', (request) => {
        if (request.url().startsWith(ADDRESS) && request.url() !== ADDRESS) {
          reached.push(request.url());
        }
      });
      const page = await context.newPage();
      const refusals = [];
      page.on('console', (message) => {
        if (/frame-ancestors|Refused to (display|frame)/i.test(message.text())) {
          refusals.push(message.text());
        }
      });
      // The refusal is the browser's word on the framed document, before anything of it could run.
      const refused = page.waitForEvent('console', {
        predicate: (message) => /frame-ancestors|Refused to (display|frame)/i.test(message.text()), timeout: 20000,
      });
      await page.goto(`http://localhost:${foreign.address().port}/`);
      await refused;
      assert.deepEqual(reached, []);
      const frame = page.frames().find((candidate) => candidate !== page.mainFrame());
      const framedTitle = await frame?.evaluate(() => document.title).catch(() => '');
      assert.notEqual(framedTitle, 'Quillmere');
      assert.ok(refusals.length > 0, 'the browser says it refused to frame the page');
    } finally {
      await context.close();
      foreign.close();
    }
  });
});

// The reader's view of a page: zoomed past the view's width, a page shows the
// edge its lines start from (the right one for Hebrew) on opening, on turning
// pages and on zooming; a page that fits stands in the middle, also once the view
// widens (full screen); the page number typed goes to the nearest page and the box
// shows the current page after it; and a file's name in the bar reads as written.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromiumPdf } from './hebrew_lines.mjs';
import { pdfOfPages, scanPdf } from './pdf_files.mjs';
import {
  ADDRESS, libraryReady, openInReader, openPage, readerShown, setDark, useProgram, waitFor,
} from './support.mjs';

// The space the reader leaves around a page (viewer_layout.js's GAP).
const GAP = 12;
const PAGES = 12;
const HEBREW_LINES = Array.from({ length: PAGES }, (_, i) =>
  `בראשית ברא אלהים את השמים ואת הארץ, והארץ היתה תהו ובהו. עמוד ${i + 1}`);
// Screens of the reader as a user sees them, at the sizes and themes the page is checked in.
const SCREENS = process.env.QM_ARTIFACTS ? join(process.env.QM_ARTIFACTS, '..', 'screens', 'reader') : null;
const SIZES = [{ width: 683, height: 800 }, { width: 1440, height: 900 }];

// Where the current page stands against the view: the room from the view's left
// edge to the page's and from the page's right edge to the view's (negative when
// that edge is cut off), and the right end of the page's rightmost line of text.
function standing(page) {
  return page.locator('#viewer-doc').evaluate((host) => {
    const scroller = host.querySelector('.pdf-scroll');
    const view = scroller.getBoundingClientRect();
    const viewRight = view.left + scroller.clientWidth;
    const box = host.querySelector(`.pdf-page[data-page="${host.dataset.page}"]`).getBoundingClientRect();
    const spans = [...host.querySelectorAll(`.pdf-page[data-page="${host.dataset.page}"] .textLayer span`)];
    const textRight = spans.length === 0 ? null : Math.max(...spans.map((span) => span.getBoundingClientRect().right));
    return { left: box.left - view.left, right: viewRight - box.right, lineStartShown: textRight === null || textRight <= viewRight };
  });
}

async function openAlone(browser, path, viewport = { width: 640, height: 720 }) {
  const page = await openPage(browser, { viewport });
  await page.goto(`${ADDRESS}static/read.html?path=${encodeURIComponent(path)}`);
  await readerShown(page);
  return page;
}

async function zoomTo(page, value) {
  await page.selectOption('.pdf-zoom', value);
  await page.locator(`#viewer-doc[data-scale="${value}"]`).waitFor();
}

async function saveScreens(page, name, themes) {
  if (SCREENS === null) {
    return;
  }
  mkdirSync(SCREENS, { recursive: true });
  for (const theme of themes) {
    await theme.apply(page);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.locator('#viewer-doc .pdf-page[data-drawn="true"]').first().waitFor();
      await page.screenshot({ path: join(SCREENS, `${name}-${size.width}x${size.height}-${theme.name}.png`) });
    }
  }
}

describe('reader view', () => {
  const setup = useProgram({ before, after });
  before(async () => {
    writeFileSync(join(setup.library, 'ספר עברי.pdf'), await chromiumPdf(setup.browser, HEBREW_LINES));
    writeFileSync(join(setup.library, 'Latin pages.pdf'), pdfOfPages(Array.from({ length: PAGES }, (_, i) => `Page ${i + 1} of the Latin book`),
      { width: 420, height: 120, size: 14 }));
    writeFileSync(join(setup.library, 'סריקה.pdf'), await scanPdf(4));
    for (const name of NAMES.map((c) => c.name)) {
      writeFileSync(join(setup.library, name), pdfOfPages(['Named']));
    }
  });

  // The direction is the page's text's when it has text, the page's own (right to left) when not.
  const ZOOMED = [
    { name: 'a Hebrew document shows its right edge', file: 'ספר עברי.pdf', edge: 'right' },
    { name: 'a Latin document shows its left edge', file: 'Latin pages.pdf', edge: 'left' },
    { name: 'a scan without text follows the page: its right edge', file: 'סריקה.pdf', edge: 'right' },
  ];
  for (const c of ZOOMED) {
    it(`zoomed past the view's width, ${c.name}, on turning pages and zooming too`, async () => {
      const page = await openAlone(setup.browser, setup.path(c.file));
      const cut = c.edge === 'right' ? 'left' : 'right';
      const atLineStart = async (when) => {
        await page.locator('.pdf-page[data-page="1"][data-text="true"]').waitFor();
        // Moving to the page's own direction follows its text, which comes after its drawing.
        await waitFor(async () => Math.abs((await standing(page))[c.edge] - GAP) <= 1, 10000, `the ${c.edge} edge ${when}`);
        const now = await standing(page);
        assert.ok(now[cut] < 0, `${when}: the page is wider than the view (${JSON.stringify(now)})`);
        assert.ok(now.lineStartShown || c.edge === 'left', `${when}: the lines' start is in view`);
      };
      await zoomTo(page, '2');
      await atLineStart('at 200%');
      if (c.file === 'ספר עברי.pdf') {
        await saveScreens(page, 'zoomed', [
          { name: 'light', apply: (p) => p.evaluate(() => { document.documentElement.dataset.theme = 'light'; }) },
          { name: 'dark', apply: (p) => p.evaluate(() => { document.documentElement.dataset.theme = 'dark'; }) },
        ]);
        await page.setViewportSize({ width: 640, height: 720 });
        await atLineStart('after the view changed size');
      }
      await page.locator('.pdf-scroll').focus();
      const before = Number(await page.locator('#viewer-doc').getAttribute('data-page'));
      await page.keyboard.press('PageDown');
      await page.locator(`#viewer-doc[data-page="${before + 1}"]`).waitFor();
      await atLineStart('after turning a page');
      await page.keyboard.press('+');
      await page.locator('#viewer-doc[data-scale="2.5"]').waitFor();
      await atLineStart('after zooming in');
      await page.context().close();
    });
  }

  it('centres a page that fits, also once the view widens as full screen makes it', async () => {
    const page = await openAlone(setup.browser, setup.path('ספר עברי.pdf'));
    await zoomTo(page, '1');
    const centred = async (when) => {
      const now = await standing(page);
      assert.ok(now.left > 0 && Math.abs(now.left - now.right) <= 1, `${when}: ${JSON.stringify(now)}`);
    };
    await centred('in the view');
    await page.setViewportSize({ width: 1400, height: 720 });
    await waitFor(async () => (await page.locator('.pdf-scroll').evaluate((s) => s.clientWidth)) > 1300, 5000, 'the view to widen');
    await centred('in the wider view');
    await page.context().close();

    // Beside the library, full screen gives the reader the whole width.
    const beside = await openPage(setup.browser);
    await libraryReady(beside);
    await openInReader(beside, 'ספר עברי');
    const standingBeside = () => standing(beside);
    await zoomTo(beside, '1');
    const narrow = await beside.locator('.pdf-scroll').evaluate((s) => s.clientWidth);
    await beside.click('.pdf-viewer [title="מסך מלא"]');
    await beside.waitForFunction((before) => document.fullscreenElement !== null &&
      document.querySelector('.pdf-scroll').clientWidth > before, narrow, { timeout: 5000 });
    const full = await standingBeside();
    assert.ok(full.left > 0 && Math.abs(full.left - full.right) <= 1, `in full screen: ${JSON.stringify(full)}`);
    await beside.context().close();
  });

  it('goes to the page typed, the nearest one when there is none such, and shows the page it is at', async () => {
    const page = await openAlone(setup.browser, setup.path('ספר עברי.pdf'));
    await zoomTo(page, '2');
    // In turn, each from where the one before left the reader.
    const typings = [
      { typed: '3', page: 3 },
      { typed: '9999', page: PAGES },
      { typed: 'abc', page: PAGES },
      { typed: '0', page: 1 },
      { typed: ' 5 ', page: 5 },
      { typed: '', page: 5 },
      { typed: '2a', page: 5 },
    ];
    for (const { typed, page: wanted } of typings) {
      await page.fill('.pdf-page-number', typed);
      await page.press('.pdf-page-number', 'Enter');
      await page.locator(`#viewer-doc[data-page="${wanted}"]`).waitFor({ timeout: 5000 }).catch(async () => {
        assert.fail(`"${typed}": at page ${await page.locator('#viewer-doc').getAttribute('data-page')}, not ${wanted}`);
      });
      assert.equal(await page.inputValue('.pdf-page-number'), String(wanted), `the box after "${typed}"`);
    }
    await page.context().close();
  });

  // Each name's pieces in the order they stand on screen from left to right; a
  // Latin piece must read left to right within itself too.
  const NAMES = [
    { name: 'מוגן בסיסמה (password).pdf', seen: ['(password).pdf', 'בסיסמה', 'מוגן'] },
    { name: 'תשלום 1.pdf', seen: ['1.pdf', 'תשלום'] },
    { name: 'דוח Q3 סופי.pdf', seen: ['.pdf', 'סופי', 'Q3', 'דוח'] },
    { name: 'Report דוח 2.pdf', seen: ['Report', '2', 'דוח', '.pdf'] },
  ];
  for (const c of NAMES) {
    it(`shows the name "${c.name}" in the reader's bar as it is written`, async () => {
      const page = await openPage(setup.browser);
      await libraryReady(page);
      await openInReader(page, c.name.replace(/\.pdf$/, ''));
      assert.equal(await page.locator('#viewer-name').textContent(), c.name);
      const pieces = await page.locator('#viewer-name').evaluate((box, seen) => {
        const text = box.textContent;
        // Each character's box, by its place in the name.
        const boxes = [];
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          for (let at = 0; at < node.data.length; at++) {
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + 1);
            boxes.push(range.getBoundingClientRect());
          }
        }
        return seen.map((piece) => {
          const from = text.indexOf(piece);
          const own = boxes.slice(from, from + piece.length);
          const lefts = own.map((rect) => rect.left);
          return { piece, left: Math.min(...lefts), rightwards: lefts.every((x, i) => i === 0 || x > lefts[i - 1]) };
        });
      }, c.seen);
      const order = [...pieces].sort((a, b) => a.left - b.left).map((p) => p.piece);
      assert.deepEqual(order, c.seen, 'the pieces from left to right');
      for (const piece of pieces.filter((p) => /^[\x20-\x7e]+$/.test(p.piece) && p.piece.length > 1)) {
        assert.ok(piece.rightwards, `"${piece.piece}" reads left to right`);
      }
      if (c.name.includes('password')) {
        await saveScreens(page, 'name', [
          { name: 'light', apply: (p) => setDark(p, false) },
          { name: 'dark', apply: (p) => setDark(p, true) },
        ]);
        await setDark(page, false);
      }
      await page.context().close();
    });
  }
});

// The page at every window size: nothing scrolls sideways or sticks out, every
// action stays in reach, and the reader gets the room. From 760 px up the
// library and the reader sit side by side, with a separator that sets the
// library's width (dragged, or by keys, right to left) and a button that folds
// the library away; below it they are two screens with a way back (the
// reader's button, the browser's Back, Escape). Width and fold survive a reload.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, screenshot, setDark, useProgram } from './support.mjs';

const HEIGHT = 800;
const MIN_WIDTH = 260;
const FILE = 'readme first';

// Visible elements whose painted part (after the clipping of their scrolling or
// clipping ancestors) reaches past the viewport's sides.
function outsideViewport(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const found = [];
    for (const element of document.body.querySelectorAll('*')) {
      if (!element.checkVisibility({ visibilityProperty: true })) {
        continue;
      }
      let { left, right } = element.getBoundingClientRect();
      for (let above = element.parentElement; above !== null && above !== document.body; above = above.parentElement) {
        if (getComputedStyle(above).overflowX !== 'visible') {
          const box = above.getBoundingClientRect();
          left = Math.max(left, box.left);
          right = Math.min(right, box.right);
        }
      }
      if (right - left > 0 && (left < -0.5 || right > width + 0.5)) {
        found.push(`${element.tagName.toLowerCase()}#${element.id}.${element.getAttribute('class')} ${left}..${right}`);
      }
    }
    return { found, scrollWidth: document.documentElement.scrollWidth, clientWidth: width };
  });
}

async function assertNothingSticksOut(page, where) {
  const { found, scrollWidth, clientWidth } = await outsideViewport(page);
  assert.deepEqual(found, [], `${where}: outside the viewport`);
  assert.ok(scrollWidth <= clientWidth, `${where}: the page is ${scrollWidth} px wide in ${clientWidth}`);
}

// Why `selector` could not be clicked where it is (null when it can): hidden,
// outside the viewport, too small to hit, or under something else.
function unreachable(page, selector, minSize = 24) {
  return page.evaluate(([selector, minSize]) => {
    const element = document.querySelector(selector);
    if (element === null || !element.checkVisibility({ visibilityProperty: true })) {
      return `${selector} is not visible`;
    }
    const box = element.getBoundingClientRect();
    const { clientWidth, clientHeight } = document.documentElement;
    if (box.left < 0 || box.top < 0 || box.right > clientWidth || box.bottom > clientHeight) {
      return `${selector} lies at ${box.left}..${box.right} × ${box.top}..${box.bottom}`;
    }
    if (box.width < minSize || box.height < minSize) {
      return `${selector} is ${box.width} × ${box.height} px`;
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return element.contains(hit) ? null : `${selector} is under ${hit?.tagName}#${hit?.id}.${hit?.className}`;
  }, [selector, minSize]);
}

async function assertReachable(page, selectors, where) {
  for (const selector of selectors) {
    assert.equal(await unreachable(page, selector), null, where);
  }
}

function shown(page, selector) {
  return page.evaluate((selector) => document.querySelector(selector).checkVisibility({ visibilityProperty: true }), selector);
}

function widthOf(page, selector) {
  return page.evaluate((selector) => document.querySelector(selector).getBoundingClientRect().width, selector);
}

async function separatorValues(page) {
  const values = await page.$eval('#sidebar-separator', (element) =>
    ['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((name) => Number(element.getAttribute(name))));
  const [now, min, max] = values;
  return { now, min, max };
}

// The library's start has settled; its rows may be out of sight (folded away).
async function settled(page) {
  await page.locator('body[data-screen="library"]').waitFor();
  await page.locator('#progress').waitFor({ state: 'hidden' });
  await page.locator('#tree .row').first().waitFor({ state: 'attached' });
}

async function openTheFile(page) {
  await page.locator('#tree .row', { hasText: FILE }).click();
  await page.locator('#viewer-doc[data-state="open"]').waitFor();
}

// Library shown and reader out of sight, or the other way round. The way back
// may go through the browser's history, which answers a moment later.
async function assertScreen(page, screen) {
  await page.waitForFunction((screen) => {
    const seen = (id) => document.getElementById(id).checkVisibility({ visibilityProperty: true });
    return seen('sidebar') === (screen === 'library') && seen('viewer') === (screen === 'reader');
  }, screen, { timeout: 3000 });
}

const TOP_BAR = ['#search', '#roots-button', '#rescan-button', '#theme-button', '#quit-button'];
const LIBRARY_BAR = ['#tab-tree', '#tab-list', '#expand-all', '#collapse-all'];
const READER_BAR = ['#viewer-star', '#open-tab', '#viewer-close'];

const WIDTHS = [
  { width: 360, narrow: true, pictures: false },
  { width: 683, narrow: true, pictures: true },
  { width: 1024, narrow: false, pictures: false },
  { width: 1440, narrow: false, pictures: true },
];

describe('layout at every width', () => {
  const setup = useProgram({ before, after });

  for (const { width, narrow, pictures } of WIDTHS) {
    it(`fits ${width} px, keeps every action in reach and gives the reader ${narrow ? 'the whole width' : 'most of it'}`, async () => {
      const page = await openPage(setup.browser, { viewport: { width, height: HEIGHT } });
      await libraryReady(page);
      const where = `${width} px`;
      await assertNothingSticksOut(page, `${where}, library`);
      await assertReachable(page, [...TOP_BAR, ...LIBRARY_BAR, ...(narrow ? [] : ['#sidebar-toggle'])], where);
      assert.equal(await shown(page, '#sidebar-separator'), !narrow);
      assert.equal(await shown(page, '#sidebar-toggle'), !narrow);

      await page.click('#tab-list');
      await page.locator('#list .row').first().waitFor();
      await assertNothingSticksOut(page, `${where}, list`);
      await assertReachable(page, ['#tab-tree', '#sort', '#list .row .star'], `${where}, list`);
      await page.click('#tab-tree');

      await page.click('#quit-button');
      await page.locator('#quit-dialog[open]').waitFor();
      await assertNothingSticksOut(page, `${where}, quit dialog`);
      await assertReachable(page, ['#quit-cancel', '#quit-confirm'], `${where}, quit dialog`);
      await page.keyboard.press('Escape');
      await page.locator('#quit-dialog[open]').waitFor({ state: 'detached' });

      if (pictures) {
        await screenshot(page, `layout-${width}-library-light`);
        await setDark(page, true);
        await screenshot(page, `layout-${width}-library-dark`);
        await setDark(page, false);
      }

      await openTheFile(page);
      await assertNothingSticksOut(page, `${where}, reading`);
      await assertReachable(page, [...TOP_BAR, ...READER_BAR, ...(narrow ? ['#viewer-back'] : [])], `${where}, reading`);
      const reader = await widthOf(page, '#viewer');
      if (narrow) {
        await assertScreen(page, 'reader');
        assert.ok(Math.abs(reader - width) <= 1, `the reader is ${reader} px wide`);
      } else {
        assert.ok(reader >= 0.6 * width, `the reader is ${reader} px wide`);
        assert.equal(await shown(page, '#sidebar'), true);
        assert.equal(await shown(page, '#viewer-back'), false);
      }

      if (pictures) {
        // The reader draws the page a moment after the file arrives.
        await page.locator('#viewer-doc .pdf-page[data-drawn="true"]').first().waitFor({ timeout: 20000 });
        await screenshot(page, `layout-${width}-reading-light`);
        await setDark(page, true);
        await screenshot(page, `layout-${width}-reading-dark`);
        await setDark(page, false);
      }

      if (narrow) {
        await page.click('#viewer-back');
        await assertScreen(page, 'library');
        await assertNothingSticksOut(page, `${where}, back in the library`);
        await assertReachable(page, [...TOP_BAR, ...LIBRARY_BAR], `${where}, back in the library`);
      }
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

describe('separator and fold', () => {
  const setup = useProgram({ before, after });
  const WIDTH = 1024;
  const MAX = Math.floor(WIDTH * 0.4);
  let page;

  before(async () => {
    page = await openPage(setup.browser, { viewport: { width: WIDTH, height: HEIGHT } });
    await libraryReady(page);
    await openTheFile(page);
  });

  after(() => page.context().close());

  async function assertWidth(expected, what) {
    const sidebar = await widthOf(page, '#sidebar');
    assert.ok(Math.abs(sidebar - expected) <= 1, `${what}: the library is ${sidebar} px wide, not ${expected}`);
    assert.equal((await separatorValues(page)).now, Math.round(sidebar), what);
    const reader = await widthOf(page, '#viewer');
    assert.ok(Math.abs(sidebar + reader - WIDTH) <= 1, `${what}: the reader is ${reader} px wide`);
  }

  async function drag(by) {
    const box = await page.locator('#sidebar-separator').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // In steps, and across the reader's frame on the way.
    await page.mouse.move(x + by, y, { steps: 8 });
    await page.mouse.up();
  }

  it('states its bounds and moves with a drag, leftwards being wider on a right-to-left page', async () => {
    const start = await separatorValues(page);
    assert.deepEqual({ min: start.min, max: start.max }, { min: MIN_WIDTH, max: MAX });
    await assertWidth(start.now, 'at first');
    await page.focus('#sidebar-separator');
    await page.keyboard.press('Home');
    const cases = [
      { by: -60, expected: MIN_WIDTH + 60 },
      { by: 30, expected: MIN_WIDTH + 30 },
      { by: -600, expected: MAX },
      { by: 600, expected: MIN_WIDTH },
    ];
    for (const { by, expected } of cases) {
      await drag(by);
      await assertWidth(expected, `after a drag by ${by}`);
    }
  });

  it('moves with the arrow keys (left wider, right narrower), Home and End, within its bounds', async () => {
    await page.focus('#sidebar-separator');
    const cases = [
      { key: 'End', expected: MAX },
      { key: 'ArrowLeft', expected: MAX },
      { key: 'ArrowRight', expected: MAX - 16 },
      { key: 'Home', expected: MIN_WIDTH },
      { key: 'ArrowRight', expected: MIN_WIDTH },
      { key: 'ArrowLeft', expected: MIN_WIDTH + 16 },
    ];
    for (const { key, expected } of cases) {
      await page.keyboard.press(key);
      await assertWidth(expected, `after ${key}`);
    }
  });

  it('folds the library away for reading at full width and brings it back at its width', async () => {
    const before = await widthOf(page, '#sidebar');
    await page.click('#sidebar-toggle');
    assert.equal(await shown(page, '#sidebar'), false);
    assert.equal(await shown(page, '#sidebar-separator'), false);
    assert.equal(await page.getAttribute('#sidebar-toggle', 'aria-expanded'), 'false');
    assert.equal(await widthOf(page, '#viewer'), WIDTH);
    await assertNothingSticksOut(page, 'folded');
    await assertReachable(page, [...TOP_BAR, ...READER_BAR, '#sidebar-toggle'], 'folded');
    await page.click('#sidebar-toggle');
    assert.equal(await page.getAttribute('#sidebar-toggle', 'aria-expanded'), 'true');
    await assertWidth(before, 'unfolded');
  });

  it('folds by the keyboard, and unfolds for a search, whose answers are in the library', async () => {
    await page.focus('#sidebar-toggle');
    await page.keyboard.press('Enter');
    assert.equal(await shown(page, '#sidebar'), false);
    await page.fill('#search', 'hobbit');
    assert.equal(await shown(page, '#sidebar'), true);
    await page.locator('#tree .row', { hasText: 'The Hobbit' }).waitFor();
    await page.fill('#search', '');
  });

  it('remembers the width and the fold through a reload', async () => {
    await page.focus('#sidebar-separator');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.reload();
    await libraryReady(page);
    await assertWidth(MIN_WIDTH + 32, 'after a reload');
    await page.click('#sidebar-toggle');
    await page.reload();
    await settled(page);
    assert.equal(await shown(page, '#sidebar'), false);
    assert.equal(await page.getAttribute('#sidebar-toggle', 'aria-expanded'), 'false');
    await page.click('#sidebar-toggle');
    await assertWidth(MIN_WIDTH + 32, 'unfolded after a reload');
  });

  it('keeps the remembered width within the bounds of a smaller window', async () => {
    await page.focus('#sidebar-separator');
    await page.keyboard.press('End');
    await page.setViewportSize({ width: 800, height: HEIGHT });
    await page.waitForFunction(() => document.getElementById('sidebar-separator').getAttribute('aria-valuemax') === '320');
    assert.equal(await widthOf(page, '#sidebar'), 320);
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await page.waitForFunction((max) => document.getElementById('sidebar-separator').getAttribute('aria-valuemax') === String(max), MAX);
    await assertWidth(MAX, 'back at full size');
  });
});

describe('two screens in a narrow window', () => {
  const setup = useProgram({ before, after });
  let page;

  before(async () => {
    page = await openPage(setup.browser, { viewport: { width: 683, height: HEIGHT } });
    await libraryReady(page);
  });

  after(() => page.context().close());

  const focused = () => page.evaluate(() => document.activeElement.id);

  it('shows the library alone, and the reader alone once a file is opened, with the focus on its way back', async () => {
    await assertScreen(page, 'library');
    await openTheFile(page);
    await assertScreen(page, 'reader');
    assert.equal(await focused(), 'viewer-back');
  });

  // Each way back starts from the reader's screen.
  const WAYS_BACK = [
    { way: 'the back button', go: () => page.click('#viewer-back') },
    { way: "the browser's Back", go: () => page.goBack() },
    { way: 'Escape', go: () => page.keyboard.press('Escape') },
    { way: 'a search', go: () => page.fill('#search', 'zola') },
    { way: 'closing the file', go: () => page.click('#viewer-close') },
  ];
  for (const { way, go } of WAYS_BACK) {
    it(`goes back to the library by ${way}`, async () => {
      if (!(await shown(page, '#viewer'))) {
        await openTheFile(page);
      }
      await assertScreen(page, 'reader');
      await go();
      await assertScreen(page, 'library');
      assert.ok(['tree', 'search'].includes(await focused()), `the focus is on #${await focused()}`);
      await page.fill('#search', '');
    });
  }

  it("returns to the open file by the browser's Forward", async () => {
    await openTheFile(page);
    await page.goBack();
    await assertScreen(page, 'library');
    await page.goForward();
    await assertScreen(page, 'reader');
  });

  it('shows both side by side when the window widens, and the open file alone when it narrows again', async () => {
    await page.setViewportSize({ width: 1200, height: HEIGHT });
    await page.waitForFunction(() => document.body.dataset.layout === 'split');
    assert.equal(await shown(page, '#sidebar'), true);
    assert.equal(await shown(page, '#viewer'), true);
    await page.setViewportSize({ width: 683, height: HEIGHT });
    await assertScreen(page, 'reader');
    await page.click('#viewer-back');
    await assertScreen(page, 'library');
    assert.deepEqual(page.problems, []);
  });
});

// Accessibility: each main screen of the page, in the light and the dark theme,
// has no violation of WCAG 2.1 levels A and AA that axe-core can find (contrast,
// names, roles, landmarks).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibilityViolations, libraryReady, openPage, setDark, useProgram } from './support.mjs';

// Brings a fresh page to the screen in each theme and reports the violations of
// both themes at once. The theme is chosen before the screen is reached, since a
// modal dialog keeps the theme's button out of reach.
async function assertAccessible(setup, { ready, reach }) {
  const found = {};
  for (const theme of ['light', 'dark']) {
    const page = await openPage(setup.browser);
    await ready(page);
    await setDark(page, theme === 'dark');
    await reach(page);
    // Colours are measured once the screen has been drawn.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    found[theme] = await accessibilityViolations(page);
    await page.context().close();
  }
  assert.deepEqual(found, { light: [], dark: [] });
}

describe('accessibility without roots', () => {
  const setup = useProgram({ before, after }, { rooted: false });

  it('the welcome screen', async () => {
    await assertAccessible(setup, { ready: (page) => page.locator('#welcome').waitFor(), reach: async () => {} });
  });
});

describe('accessibility of the library', () => {
  const setup = useProgram({ before, after });

  const SCREENS = [
    { name: 'the library tree', reach: async () => {} },
    { name: 'the flat list', reach: async (page) => {
      await page.click('#tab-list');
      await page.locator('#list .row').first().waitFor();
    } },
    { name: 'the grid of covers, drawn and not yet', reach: async (page) => {
      await page.click('#tab-grid');
      await page.locator('#grid .tile .cover[data-cover="drawn"]').first().waitFor({ timeout: 20000 });
    } },
    { name: 'a search with results', reach: async (page) => {
      await page.fill('#search', 'tolkien');
      await page.locator('#tree .row mark').first().waitFor();
    } },
    { name: 'the roots dialog', reach: async (page) => {
      await page.click('#roots-button');
      await page.locator('#roots-dialog[open] #roots-list li').first().waitFor();
    } },
    { name: 'a file in the reader', reach: async (page) => {
      await page.locator('#tree .row', { hasText: 'readme first' }).click();
      await page.locator('#viewer-doc[data-state="open"]').waitFor();
    } },
  ];

  for (const screen of SCREENS) {
    it(screen.name, async () => {
      await assertAccessible(setup, { ready: libraryReady, reach: screen.reach });
    });
  }
});

// The keyboard: a key to the search box, arrows through the tree (right to
// left: the left arrow goes into a folder, the right arrow out of it) and the
// list, Enter to read, Space to star, with the focused row visible to the eye
// and to assistive technology.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, rowTexts, screenshot, useProgram, waitFor } from './support.mjs';

async function activeRow(page, view = '#tree') {
  return page.evaluate((selector) => {
    const container = document.querySelector(selector);
    const id = container.getAttribute('aria-activedescendant');
    const row = id ? document.getElementById(id) : null;
    return row && {
      name: row.querySelector('.name').textContent,
      expanded: row.getAttribute('aria-expanded'),
      selected: row.getAttribute('aria-selected'),
      outline: getComputedStyle(row).outlineStyle,
      focused: document.activeElement === container,
    };
  }, view);
}

describe('keyboard', () => {
  const setup = useProgram({ before, after });
  let page;

  before(async () => {
    page = await openPage(setup.browser);
    await libraryReady(page);
  });

  it('focuses the search box with "/" and with Control+K, and leaves it with Escape', async () => {
    await page.locator('body').press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    await page.keyboard.type('hobbit');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#search'), '');
    await page.keyboard.press('Escape');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search');
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  });

  it('walks the tree with the arrows, mindful of right to left', async () => {
    await page.focus('#search');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await activeRow(page), { name: 'Fiction', expanded: 'true', selected: 'true', outline: 'solid', focused: true });
    // Each step: the key, then what the focused row must show.
    const steps = [
      ['ArrowRight', { name: 'Fiction', expanded: 'false' }],
      ['ArrowLeft', { name: 'Fiction', expanded: 'true' }],
      ['ArrowLeft', { name: 'Tolkien', expanded: 'true' }],
      ['ArrowRight', { name: 'Tolkien', expanded: 'false' }],
      ['ArrowRight', { name: 'Fiction', expanded: 'true' }],
      ['ArrowDown', { name: 'Tolkien', expanded: 'false' }],
      ['ArrowDown', { name: 'Émile Zola - Germinal', expanded: null }],
      ['ArrowLeft', { name: 'Émile Zola - Germinal', expanded: null }],
      ['ArrowUp', { name: 'Tolkien', expanded: 'false' }],
      ['End', { name: 'readme first', expanded: null }],
      ['Home', { name: 'Fiction', expanded: 'true' }],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      const { name, expanded } = await activeRow(page);
      assert.deepEqual({ name, expanded }, expected, `after ${key}`);
    }
    assert.deepEqual((await rowTexts(page)).slice(0, 3), ['Fiction', 'Tolkien', 'Émile Zola - Germinal']);
    await screenshot(page, 'keyboard-light');
  });

  it('reads the focused file with Enter and stars it with Space', async () => {
    await page.click('#tab-list');
    await page.focus('#list');
    await page.keyboard.press('End');
    const last = await activeRow(page, '#list');
    assert.equal(last.focused, true);
    await page.keyboard.press('Enter');
    await page.locator('#viewer-doc[data-state="open"]').waitFor();
    assert.equal(await page.locator('#viewer-name').textContent(), `${last.name}.pdf`);
    await page.keyboard.press('Space');
    await waitFor(() => setup.program.settings().favorites.some((path) => path.endsWith(`/${last.name}.pdf`)), 3000, 'the favourite to be saved');
    await page.keyboard.press('Space');
    await waitFor(() => setup.program.settings().favorites.length === 0, 3000, 'the favourite to be removed');
    await page.keyboard.press('Home');
    const first = await activeRow(page, '#list');
    await page.keyboard.press('ArrowDown');
    assert.notEqual((await activeRow(page, '#list')).name, first.name);
    assert.ok(setup.program.settings().last_read.endsWith(`/${last.name}.pdf`));
  });

  it('moves between the views with the arrows on their tabs, in the reading direction', async () => {
    await page.focus('#tab-list');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-tree');
    assert.equal(await page.locator('#tree').isVisible(), true);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-grid');
    assert.equal(await page.locator('#grid').isVisible(), true);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-tree');
  });
});

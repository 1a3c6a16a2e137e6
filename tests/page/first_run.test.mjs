// First run: no roots yet, the welcome screen, adding a root by its typed path
// (the folder dialog has no desktop here and answers "cancelled"), and removing
// the last root again.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, rowTexts, screenshot, setDark, useProgram, waitFor } from './support.mjs';

describe('first run', () => {
  const setup = useProgram({ before, after }, { rooted: false });

  it('offers a folder through the dialog or a typed path, scans it, and returns to the welcome screen without roots', async () => {
    const page = await openPage(setup.browser);
    const welcome = page.locator('#welcome');
    await welcome.waitFor();
    assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
    assert.equal(await page.locator('html').getAttribute('lang'), 'he');
    assert.equal(await page.title(), 'Quillmere');
    assert.equal(await page.locator('#workspace').isHidden(), true);
    await screenshot(page, 'welcome-light');
    await setDark(page, true);
    await screenshot(page, 'welcome-dark');
    await setDark(page, false);

    // Without a desktop the dialog cannot open: the page says so and offers the field.
    await welcome.locator('[data-browse]').click();
    const hint = welcome.locator('[data-add-hint]');
    await hint.filter({ hasText: 'לא נבחרה תיקייה' }).waitFor();
    await waitFor(() => welcome.locator('input[name="path"]').evaluate((input) => input === document.activeElement), 2000, 'the path field to take focus');

    await welcome.locator('input[name="path"]').fill(setup.path());
    await welcome.locator('input[name="path"]').press('Enter');
    await libraryReady(page);
    assert.deepEqual(setup.program.settings().root_paths, [setup.path()]);
    assert.deepEqual(await rowTexts(page), [
      'Fiction', 'Tolkien', 'The Hobbit', 'The Silmarillion', 'Émile Zola - Germinal',
      'Science', 'Physics', 'Feynman Lectures',
      'ספרות', 'נובלות', 'עגנון - תהילה', 'ביאליק - שירים', 'שִׁירָה עִבְרִית',
      'readme first',
    ]);

    await page.click('#roots-button');
    const roots = page.locator('#roots-list li');
    assert.equal(await roots.count(), 1);
    assert.match(await roots.first().textContent(), new RegExp(setup.path().replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    await screenshot(page, 'roots-dialog-light');
    await roots.first().locator('[data-remove]').click();
    await welcome.waitFor();
    await waitFor(() => setup.program.settings().root_paths.length === 0, 3000, 'the empty root list to be saved');
    assert.deepEqual(page.problems, []);
  });

  it('refuses a root that is already in the library, with a word to the user', async () => {
    const page = await openPage(setup.browser);
    const welcome = page.locator('#welcome');
    await welcome.locator('input[name="path"]').fill(setup.path());
    await welcome.locator('input[name="path"]').press('Enter');
    await libraryReady(page);
    await page.click('#roots-button');
    const dialog = page.locator('#roots-dialog');
    await dialog.locator('input[name="path"]').fill(setup.path());
    await dialog.locator('input[name="path"]').press('Enter');
    await dialog.locator('[data-add-hint]').filter({ hasText: 'כבר נמצאת' }).waitFor();
    assert.equal(await page.locator('#roots-list li').count(), 1);
    assert.deepEqual(setup.program.settings().root_paths, [setup.path()]);
  });
});

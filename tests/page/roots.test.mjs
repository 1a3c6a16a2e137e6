// The roots dialog in Chromium: a folder that is already a root (however it is
// written), lies inside one or holds some is not added as it stands; a typed path
// that is missing, a file or relative is refused before anything is saved; each
// root shows its files, and a root gone from the disk shows as missing.

import assert from 'node:assert/strict';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { libraryReady, openPage, programPath, rowTexts, screenshot, useProgram, waitFor } from './support.mjs';

// base/one (a.pdf, Sub/b.pdf, Sub/c.pdf) and base/two (d.pdf) are the roots;
// base/one2 (e.pdf) only shares a prefix with one of them.
function useRoots({ favorites = [] } = {}) {
  const setup = useProgram({ before, after }, {
    files: ['one/a.pdf', 'one/Sub/b.pdf', 'one/Sub/c.pdf', 'two/d.pdf', 'one2/e.pdf'],
    roots: ['one', 'two'],
    settings: (base) => ({ favorites: favorites.map((relative) => programPath(join(base, relative))) }),
  });
  return setup;
}

async function openRoots(page) {
  await page.click('#roots-button');
  const dialog = page.locator('#roots-dialog');
  await dialog.waitFor();
  return dialog;
}

async function typeRoot(dialog, path) {
  const input = dialog.locator('input[name="path"]');
  await input.fill(path);
  await input.press('Enter');
}

// Each root's path and the state line under it, as the dialog shows them.
async function rootRows(dialog) {
  return dialog.locator('#roots-list li').evaluateAll((rows) =>
    rows.map((row) => ({
      path: row.querySelector('.sub').textContent,
      state: row.querySelector('.root-state').textContent,
      missing: row.classList.contains('missing'),
    })),
  );
}

describe('adding roots', () => {
  const setup = useRoots();
  const at = (relative) => setup.path(relative);

  it('refuses, with the reason, every path that would list files twice or is no folder', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const dialog = await openRoots(page);
    const hint = dialog.locator('[data-add-hint]');
    const cases = [
      { name: 'the same root', path: at('one'), says: 'כבר נמצאת בספרייה.' },
      { name: 'a trailing slash', path: `${at('one')}/`, says: `כבר נמצאת בספרייה, בשם ${at('one')}.` },
      { name: 'dot segments and repeated slashes', path: `${at('two')}/..//one/.`, says: `כבר נמצאת בספרייה, בשם ${at('one')}.` },
      { name: 'backslashes', path: at('one').replaceAll('/', '\\'), says: `כבר נמצאת בספרייה, בשם ${at('one')}.` },
      { name: 'inside a root', path: at('one/Sub'), says: `נמצאת בתוך ${at('one')}, שכבר בספרייה` },
      { name: 'a missing folder', path: at('nothing'), says: `התיקייה ${at('nothing')} לא נמצאה` },
      { name: 'a file', path: at('one/a.pdf'), says: 'יש קובץ ולא תיקייה' },
      { name: 'a relative path', path: 'one/Sub', says: 'יש לכתוב את הנתיב המלא' },
    ];
    for (const c of cases) {
      await typeRoot(dialog, c.path);
      await hint.filter({ hasText: c.says }).waitFor({ timeout: 5000 }).catch(async () => {
        assert.fail(`${c.name}: the hint says "${await hint.textContent()}"`);
      });
      assert.equal(await hint.getAttribute('data-tone'), 'refused', c.name);
    }
    await screenshot(page, 'roots-refused');
    assert.deepEqual(setup.program.settings().root_paths, [at('one'), at('two')]);
    assert.equal(await dialog.locator('#roots-list li').count(), 2);
    assert.deepEqual(page.problems, []);
  });

  it('shows how many files each root holds, and adds a folder that only shares a prefix', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const dialog = await openRoots(page);
    assert.deepEqual(await rootRows(dialog), [
      { path: at('one'), state: '3 קבצים', missing: false },
      { path: at('two'), state: 'קובץ אחד', missing: false },
    ]);
    await typeRoot(dialog, `${at('one2')}/`);
    await waitFor(() => setup.program.settings().root_paths.length === 3, 5000, 'the third root to be saved');
    assert.deepEqual(setup.program.settings().root_paths, [at('one'), at('two'), at('one2')]);
    // The roots are saved before the page hears the answer and empties the field.
    await waitFor(async () => (await dialog.locator('input[name="path"]').inputValue()) === '', 5000, 'the field to be emptied');
    await libraryReady(page);
    await waitFor(async () => (await rootRows(dialog))[2]?.state === 'קובץ אחד', 5000, 'the new root to be counted');
  });

  it('offers a folder that holds roots in their place, and replaces them only when asked', async () => {
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const dialog = await openRoots(page);
    const offer = dialog.locator('[data-add-offer]');
    await typeRoot(dialog, setup.path());
    await offer.waitFor();
    assert.match(await offer.textContent(), /מכילה 3 תיקיות שכבר בספרייה/);
    await screenshot(page, 'roots-offer');
    await offer.locator('[data-offer-cancel]').click();
    await offer.waitFor({ state: 'hidden' });
    assert.equal(setup.program.settings().root_paths.length, 3);

    await typeRoot(dialog, setup.path());
    await offer.locator('[data-offer-accept]').click();
    await waitFor(() => setup.program.settings().root_paths.length === 1, 5000, 'the outer root to be saved');
    assert.deepEqual(setup.program.settings().root_paths, [setup.path()]);
    await libraryReady(page);
    await waitFor(async () => (await rootRows(dialog))[0]?.state === '5 קבצים', 5000, 'the outer root to be counted');
    await dialog.locator('.dialog-head button').click();
    await page.click('#tab-list');
    assert.deepEqual((await rowTexts(page, '#list')).sort(), ['a', 'b', 'c', 'd', 'e']);
    assert.deepEqual(page.problems, []);
  });
});

describe('a root gone from the disk', () => {
  const setup = useRoots({ favorites: ['two/d.pdf'] });

  it('is shown as missing above the library and in the dialog until it is back', async () => {
    const two = join(setup.library, 'two');
    const page = await openPage(setup.browser);
    await libraryReady(page);
    const note = page.locator('#library-note .roots-note');
    assert.equal(await note.count(), 0);

    renameSync(two, `${two}-away`);
    await page.click('#rescan-button');
    await note.waitFor();
    assert.equal(await note.locator('span').textContent(), 'תיקייה אחת לא נמצאה');
    await page.locator('#favorites-list li.gone').waitFor();
    await screenshot(page, 'roots-missing-note');

    await note.locator('button').click();
    const dialog = page.locator('#roots-dialog');
    await dialog.waitFor();
    const rows = await rootRows(dialog);
    assert.deepEqual(rows.map((row) => row.missing), [false, true]);
    assert.match(rows[1].state, /^לא נמצאה/);
    assert.deepEqual(setup.program.settings().root_paths, [setup.path('one'), setup.path('two')]);
    await screenshot(page, 'roots-missing-dialog');
    await dialog.locator('.dialog-head button').click();

    renameSync(`${two}-away`, two);
    await page.click('#rescan-button');
    await note.waitFor({ state: 'detached' });
    await page.locator('#favorites-list li:not(.gone)').waitFor();
    assert.deepEqual(page.problems, []);
  });
});

// Every way of opening or starring a file acts on the file its row, card or
// entry shows, in every state of the tree that rebuilds its rows: a library
// too large to open unfolded, folders closed and opened, a rescan, a search.
// The rows on screen are drawn from the page's list of rows; if that list
// changes behind them (the idle-time search warm-up once wrote into it), a
// click reads another file than the one it landed on, and the next redraw
// shows rows that no folder's state explains. Each case therefore checks the
// file by its full path, as the reader and the settings routes receive it, and
// that the rows stayed as they were.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  ADDRESS,
  configWith,
  launchBrowser,
  libraryReady,
  openPage,
  programPath,
  rowTexts,
  startProgram,
  tempFolder,
  waitFor,
  writeLibrary,
} from './support.mjs';

const REQUEST_MS = 5000;
const VIEWPORT = { width: 1280, height: 1000 };
const SEARCH = 'ספר';

// Two roots whose folders merge where their names agree (Books), with Latin,
// Hebrew and mixed names, and files directly in each root so that a tree of
// closed folders still shows files. Every name is unique, also without its
// ".pdf", so a row's name tells its path.
const ROOT_NAMES = ['Main library', 'ספרייה שנייה'];
const PER_FOLDER = 45;
const FOLDERS = [
  { root: 0, folder: 'Archive/2019', name: (i) => `Archive report ${i}` },
  { root: 0, folder: 'Archive/2020', name: (i) => `דוח ארכיון ${i}` },
  { root: 0, folder: 'Books', name: (i) => `Book ${i} ספר` },
  { root: 1, folder: 'Books', name: (i) => `ספר ${i} Book` },
  { root: 0, folder: 'ספרים/שירה', name: (i) => `שיר ${i}` },
  { root: 1, folder: 'מאמרים', name: (i) => `מאמר ${i} Paper` },
  { root: 1, folder: 'Notes', name: (i) => `Notes ${i} הערות` },
  { root: 0, folder: '', count: 5, name: (i) => `Readme ${i}` },
  { root: 1, folder: '', count: 5, name: (i) => `קרא אותי ${i}` },
];

class Fixture {
  constructor() {
    this.base = tempFolder('qm-clicks-');
    this.roots = ROOT_NAMES.map((name) => join(this.base, name));
    // Shown name (without ".pdf") to full path.
    this.paths = new Map();
    this.added = 0;
    for (const { root, folder, count = PER_FOLDER, name } of FOLDERS) {
      for (let i = 1; i <= count; i++) {
        this.add(root, folder, `${name(i)}.pdf`);
      }
    }
  }

  add(root, folder, file) {
    const relative = folder === '' ? file : `${folder}/${file}`;
    writeLibrary(this.roots[root], [relative]);
    this.paths.set(file.replace(/\.pdf$/i, ''), programPath(`${this.roots[root]}/${relative}`));
  }

  // A new file in the first folder of the tree, so that every row after it
  // stands at another place in the next scan's library.
  addFileAhead() {
    this.added += 1;
    this.add(0, 'Archive', `נוסף ${this.added} Added.pdf`);
  }

  pathOf(shown) {
    const path = this.paths.get(shown.replace(/\.pdf$/i, ''));
    assert.ok(path !== undefined, `"${shown}" is the name of no file of the library`);
    return path;
  }

  get size() {
    return this.paths.size;
  }
}

// ------------------------------------------------------------------ the page

// Until the search keys are built and the warm-up has run after the library reached
// the screen, as the page tells.
async function settle(page) {
  await page.locator('#progress').waitFor({ state: 'hidden' });
  await page.locator('html[data-search-ready]').waitFor({ state: 'attached', timeout: 20000 });
}

// Until the program knows every file's cover: the cases are about what a click acts
// on, so none of them competes with the cover pass that the first page starts.
async function coversKnown(page) {
  await waitFor(
    () => page.evaluate(async () => {
      const answer = await (await fetch('/file_details')).json();
      return answer.state === 'ready' && answer.known.length === answer.files;
    }),
    120000,
    'the covers of every file',
  );
}

async function ready(page) {
  await libraryReady(page);
  await page.locator('#tree .row, #list .row').first().waitFor();
  await settle(page);
}

async function showView(page, view) {
  if (view === 'list') {
    await page.click('#tab-list');
  }
}

// The rows of a view as the page draws them, in display order.
async function shownRows(page, view) {
  return page.$$eval(`#${view} .row:not([hidden])`, (rows, container) => {
    const box = document.getElementById(container).getBoundingClientRect();
    return rows
      .filter((row) => row.dataset.index !== '')
      .map((row) => {
        const star = row.querySelector('[data-star]');
        const place = row.getBoundingClientRect();
        return {
          at: Number(row.dataset.index),
          name: row.querySelector('.name').textContent,
          file: row.classList.contains('file'),
          selected: row.getAttribute('aria-selected') === 'true',
          onScreen: place.top >= box.top && place.bottom <= box.bottom,
          // A row's star keeps its state in aria-pressed, or in data-pressed
          // where the row itself tells it to assistive technology.
          starred: star?.getAttribute('aria-pressed') ?? star?.dataset.pressed ?? null,
        };
      })
      .sort((a, b) => a.at - b.at);
  }, view);
}

async function firstFileOnScreen(page, view) {
  const row = (await shownRows(page, view)).find((r) => r.file && r.onScreen);
  assert.ok(row, `the ${view} shows a file`);
  return { row, element: page.locator(`#${view} .row[data-index="${row.at}"]`) };
}

async function selectedRow(page) {
  return (await shownRows(page, 'tree')).find((r) => r.selected) ?? null;
}

// Moves the tree's selection with the arrows, from the selected row (or from
// the top when none is shown) down to the first file, and answers that row.
async function selectFirstFile(page) {
  await page.focus('#tree');
  if ((await selectedRow(page)) === null) {
    await page.keyboard.press('Home');
  }
  for (let step = 0; step < 40; step++) {
    const row = await selectedRow(page);
    if (row?.file) {
      return row;
    }
    await page.keyboard.press('ArrowDown');
  }
  assert.fail('the arrows reach no file in the tree');
}

// Opens the tree's folder at `position` among the folders on screen with a
// click on its row, which is itself one of the clicks that must hit its row.
async function openFolder(page, position) {
  const folder = (await shownRows(page, 'tree')).filter((r) => !r.file)[position];
  await page.locator(`#tree .row[data-index="${folder.at}"] .name`).click();
  try {
    await page.locator(`#tree .row[data-index="${folder.at}"][aria-expanded="true"]`).waitFor({ timeout: REQUEST_MS });
  } catch {
    assert.fail(`the folder "${folder.name}" opens when its row is clicked`);
  }
}

async function collapseAll(page) {
  await page.click('#expand-all');
  await page.click('#collapse-all');
}

// A rescan has settled once its progress said it was done and the page, which
// keeps the progress bar up until the new library is on screen, took it down.
async function rescan(page) {
  const done = page.waitForResponse(async (response) =>
    new URL(response.url()).pathname === '/progress' && (await response.json()).done === true);
  await page.click('#rescan-button');
  await done;
  await settle(page);
}

// The JSON body of the request to `route` that `act` makes the page send.
async function bodySentBy(page, route, act) {
  const sent = page.waitForRequest((request) => new URL(request.url()).pathname === route, { timeout: REQUEST_MS });
  await act();
  let request;
  try {
    request = await sent;
  } catch {
    assert.fail(`no request to ${route} followed`);
  }
  return JSON.parse(request.postData());
}

// ------------------------------------------------------------------ the table

const Outcome = Object.freeze({ Opened: 'opened', Starred: 'starred' });

// A way aims at a file by what the page shows (`shown`, a file's name) and
// answers how it acts on it.
function clickOnRow(view) {
  return async (page) => {
    const { row, element } = await firstFileOnScreen(page, view);
    return { shown: row.name, act: () => element.locator('.name').click() };
  };
}

function keyOnSelectedRow(key) {
  return async (page) => {
    const row = await selectFirstFile(page);
    return { shown: row.name, act: () => page.keyboard.press(key) };
  };
}

const WAYS = [
  { name: 'a click on a tree row', view: 'tree', outcome: Outcome.Opened, aim: clickOnRow('tree') },
  { name: 'a click on a list row', view: 'list', outcome: Outcome.Opened, aim: clickOnRow('list') },
  {
    name: 'a click on a favourite',
    view: 'tree',
    outcome: Outcome.Opened,
    async aim(page) {
      const entry = page.locator('#favorites-list [data-favorite]').first();
      return { shown: await entry.locator('.name').textContent(), act: () => entry.click() };
    },
  },
  {
    name: 'a click on "continue reading"',
    view: 'tree',
    outcome: Outcome.Opened,
    async aim(page) {
      const card = page.locator('#continue-list .continue-card').first();
      return { shown: await card.locator('.name').textContent(), act: () => card.click() };
    },
  },
  {
    name: "a click on a tree row's star",
    view: 'tree',
    outcome: Outcome.Starred,
    async aim(page) {
      const { row, element } = await firstFileOnScreen(page, 'tree');
      const act = async () => {
        await element.hover();
        await element.locator('[data-star]').click();
      };
      return { shown: row.name, act };
    },
  },
  { name: 'Enter on the selected tree row', view: 'tree', keys: true, outcome: Outcome.Opened, aim: keyOnSelectedRow('Enter') },
  { name: 'Space on the selected tree row', view: 'tree', keys: true, outcome: Outcome.Starred, aim: keyOnSelectedRow(' ') },
];

// Each state is reached from a freshly loaded page, whose folders are all
// closed; `show(page)` brings the way's view to the screen at the point where
// the state can be reached in it.
const STATES = [
  {
    name: 'as the page opens',
    async reach(page, { show }) {
      await show(page);
    },
  },
  {
    name: 'after collapse all',
    async reach(page, { show }) {
      await collapseAll(page);
      await show(page);
    },
  },
  {
    name: 'after opening one folder',
    async reach(page, { show }) {
      await openFolder(page, 1);
      await show(page);
    },
  },
  {
    name: 'after a rescan',
    async reach(page, { show, fixture }) {
      await collapseAll(page);
      await openFolder(page, 1);
      await show(page);
      fixture.addFileAhead();
      await rescan(page);
    },
  },
  {
    name: 'after a search',
    async reach(page, { show }) {
      await show(page);
      await page.fill('#search', SEARCH);
      await settle(page);
    },
  },
  {
    name: 'after a rescan while a row is selected',
    only: (way) => way.keys === true,
    async reach(page, { fixture }) {
      await collapseAll(page);
      await openFolder(page, 1);
      const chosen = await selectFirstFile(page);
      fixture.addFileAhead();
      await rescan(page);
      const now = await selectedRow(page);
      assert.equal(now?.name, chosen.name, 'the selection stays on the same file across the rescan');
      await page.focus('#tree');
    },
  },
];

async function assertOpened(page, target) {
  const sent = await bodySentBy(page, '/set_last_read', target.act);
  assert.equal(sent.path, target.path, `the file recorded as read is "${target.shown}"`);
  await page.locator('#viewer-doc[data-address]').waitFor();
  const address = new URL(await page.locator('#viewer-doc').getAttribute('data-address'), ADDRESS);
  assert.equal(address.pathname, '/open_pdf');
  assert.equal(address.searchParams.get('path'), target.path, `the reader shows "${target.shown}"`);
}

async function assertStarred(page, view, target) {
  const starredNow = async () => (await shownRows(page, view)).find((r) => r.name === target.shown)?.starred;
  const was = await starredNow();
  assert.ok(was === 'true' || was === 'false', `the row of "${target.shown}" shows its star`);
  const sent = await bodySentBy(page, '/toggle_favorite', target.act);
  assert.equal(sent.path, target.path, `the file starred is "${target.shown}"`);
  assert.equal(await starredNow(), String(was !== 'true'), `the star of "${target.shown}" changed`);
}

// The cases share the program and its library but not their pages, and each
// page judges by what it shows itself, so they may run side by side.
describe('every click acts on the file it shows', { concurrency: 4 }, () => {
  let browser;
  let program;
  let fixture;
  let keeper;

  before(async () => {
    fixture = new Fixture();
    assert.ok(fixture.size > 300, 'a library that opens with its folders closed');
    const favorites = [fixture.pathOf('מאמר 7 Paper'), fixture.pathOf('Notes 30 הערות')];
    program = await startProgram({
      config: configWith(fixture.roots.map(programPath), { favorites, last_read: fixture.pathOf('שיר 12') }),
    });
    browser = await launchBrowser();
    // The first page scans; the cases start from the library it leaves. It stays open
    // until the end: the program ends 5 seconds after the last heartbeat, and the
    // cases' pages, closed and opened together, can leave longer than that between
    // the last beat of one and the first of the next when the machine is busy.
    keeper = await openPage(browser, { viewport: VIEWPORT });
    await ready(keeper);
    await coversKnown(keeper);
  });

  after(async () => {
    await keeper?.context().close();
    await browser?.close();
    await program?.stop();
    if (fixture) {
      rmSync(fixture.base, { recursive: true, force: true });
    }
  });

  for (const state of STATES) {
    for (const way of WAYS.filter((w) => state.only?.(w) ?? true)) {
      it(`${way.name}, ${state.name}`, async () => {
        const page = await openPage(browser, { viewport: VIEWPORT });
        try {
          await ready(page);
          await state.reach(page, { fixture, show: (p) => showView(p, way.view) });
          const target = await way.aim(page);
          target.path = fixture.pathOf(target.shown);
          const rowsBefore = await rowTexts(page, `#${way.view}`);
          if (way.outcome === Outcome.Opened) {
            await assertOpened(page, target);
          } else {
            await assertStarred(page, way.view, target);
          }
          // The sidebar may grow or shrink around the rows (a card goes, a
          // favourite comes): the rows both drawings hold must be the same.
          const rowsAfter = await rowTexts(page, `#${way.view}`);
          const common = Math.min(rowsBefore.length, rowsAfter.length);
          assert.deepEqual(rowsAfter.slice(0, common), rowsBefore.slice(0, common), 'the rows on screen stay as they were');
          assert.deepEqual(page.problems, []);
        } finally {
          await page.context().close();
        }
      });
    }
  }
});

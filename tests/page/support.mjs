// What the page's browser tests share: a fixture library of small valid PDF
// files, the real program started with a data folder of its own, and Chromium.

import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join } from 'node:path';
import { Worker } from 'node:worker_threads';
import { chromium } from 'playwright-core';
import { pdfOfPages } from './pdf_files.mjs';

export const ADDRESS = 'http://127.0.0.1:5000/';
export const PORT = 5000;

// ------------------------------------------------------------------ files

// A one-page PDF that a viewer can show: catalog, page tree, page, content, font.
export function pdfBytes(text = 'Quillmere test page') {
  return pdfOfPages([text]);
}

export function tempFolder(prefix = 'qm-page-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Writes each relative path below `root` as a PDF file (or, for names not
// ending in .pdf, as a small text file), creating the folders on the way.
export function writeLibrary(root, relativePaths) {
  for (const relative of relativePaths) {
    const file = join(root, relative);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, relative.toLowerCase().endsWith('.pdf') ? pdfBytes() : 'not a pdf');
  }
  return root;
}

// The fixture most tests use: Hebrew and Latin names, accents and points,
// nested folders and a file directly in the root.
export const FIXTURE = [
  'Fiction/Tolkien/The Hobbit.pdf',
  'Fiction/Tolkien/The Silmarillion.pdf',
  'Fiction/Émile Zola - Germinal.pdf',
  'ספרות/שִׁירָה עִבְרִית.pdf',
  'ספרות/ביאליק - שירים.pdf',
  'ספרות/נובלות/עגנון - תהילה.pdf',
  'Science/Physics/Feynman Lectures.pdf',
  'Science/notes.txt',
  'Empty/Nothing here.txt',
  'readme first.pdf',
];

// ------------------------------------------------------------------ program

// The Windows build runs under Wine (tests/windows/wine-run, named by QM_WINE_RUN,
// in the build's prefix QM_WINE_PREFIX), which shows the Linux file system as
// drive Z:.
const WINE = process.env.QM_WINE_RUN ? { run: process.env.QM_WINE_RUN, prefix: process.env.QM_WINE_PREFIX } : null;

// A Linux path as the program names it: its own form under Wine, with the forward
// slashes the program gives paths it reads from the disk.
export function programPath(path) {
  return WINE ? `Z:${path}` : path;
}

function portIsOpen() {
  return new Promise((resolve) => {
    const socket = connect(PORT, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await condition()) {
      return;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The real program with a fresh APPDATA. `config` (an object) is written as its
// settings file before it starts. Its desktop is taken away and a stand-in
// xdg-open (which Wine's browser launcher calls too) takes the browser's place,
// so the browser it opens at start and its folder dialog do nothing.
// With `appdata`, the folder of a program that ran before, it starts on that one's data.
// With `keepAlive` the suite beats the program's heartbeat itself every two seconds,
// as long as it runs: suites close one page and open the next, and on a busy machine
// the next may take longer to send its first heartbeat than the program waits before
// it ends. Only the suites about the program's life do without.
export async function startProgram({ config, appdata = tempFolder('qm-appdata-'), keepAlive = true } = {}) {
  const executable = process.env.QUILLMERE_EXE;
  if (!executable || !existsSync(executable)) {
    throw new Error(`QUILLMERE_EXE must name the built program (got ${executable})`);
  }
  const dataDir = join(appdata, 'Quillmere_Data');
  if (config) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, 'config.json'), JSON.stringify(config));
  }
  // Another run of the program (a test outside this ctest run, say) may hold
  // the port for a while: the start is tried again while it does.
  let failure = '';
  for (let attempt = 0; attempt < 5; attempt++) {
    await waitFor(async () => !(await portIsOpen()), 60000, 'port 5000 to be free');
    const started = await launch(executable, appdata);
    if (started.running) {
      return program(started, appdata, dataDir, keepAlive);
    }
    failure = started.failure;
    await sleep(1000);
  }
  rmSync(appdata, { recursive: true, force: true });
  throw new Error(`the program did not start: ${failure}`);
}

// Wine takes APPDATA and LOCALAPPDATA from its own profile, whatever the environment
// says: they are set inside the Windows process, by cmd, to the folder it starts in
// (the cache folder beside the data folder, as every test's). The program is
// found on WINEPATH, so neither path is ever quoted for cmd. Under Wine the program
// is a group of processes with a wineserver of their own (wine-run --own-server),
// ended together.
function command(executable, appdata) {
  if (!WINE) {
    return { file: executable, args: [], env: { APPDATA: appdata, LOCALAPPDATA: join(appdata, 'Local') }, detached: false };
  }
  return {
    file: WINE.run,
    args: ['--own-server', WINE.prefix, 'cmd', '/c', `set APPDATA=%CD%&& set LOCALAPPDATA=%CD%\\Local&& ${basename(executable)}`],
    env: { WINEPATH: programPath(dirname(executable)).replaceAll('/', '\\') },
    detached: true,
  };
}

function writeOpener(folder) {
  const opener = join(folder, 'bin', 'xdg-open');
  mkdirSync(dirname(opener), { recursive: true });
  writeFileSync(opener, '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$(dirname "$0")/opened"\n');
  chmodSync(opener, 0o755);
  return dirname(opener);
}

async function launch(executable, appdata) {
  const { file, args, env: own, detached } = command(executable, appdata);
  const opener = writeOpener(appdata);
  // Diagnostics stay on stderr, where the tests read them, rather than in the data folder's log.
  const env = { ...process.env, ...own, PATH: `${opener}${delimiter}${process.env.PATH ?? ''}`, QUILLMERE_DIAGNOSTICS: 'stderr' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(file, args, { env, cwd: appdata, detached, stdio: ['ignore', 'ignore', 'pipe'] });
  const started = { child, detached, stderr: '', ended: null, killed: false, running: false, failure: '' };
  child.stderr.on('data', (chunk) => {
    started.stderr += chunk;
  });
  started.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  started.exited.then((status) => {
    started.ended = status;
  });
  await waitFor(async () => started.ended !== null || (await portIsOpen()), WINE ? 60000 : 10000, 'the program to listen');
  // The port may have been opened by someone else while ours failed to bind it.
  await sleep(200);
  started.running = started.ended === null;
  started.failure = `${JSON.stringify(started.ended)} ${started.stderr}`;
  return started;
}

const HEARTBEAT_MS = 2000;

// The suite's heartbeat beats on a thread of its own: work on the suite's thread (a
// PDF made with its font on a busy machine) could otherwise hold it up past the
// program's wait.
function heartbeatKeeper() {
  const keeper = new Worker(
    `const { get } = require('node:http');
const { address, every } = require('node:worker_threads').workerData;
setInterval(() => get(address, (answer) => answer.resume()).on('error', () => {}), every);`,
    { eval: true, workerData: { address: `${ADDRESS}heartbeat`, every: HEARTBEAT_MS } },
  );
  keeper.unref();
  return keeper;
}

function program(started, appdata, dataDir, keepAlive) {
  const beating = keepAlive ? heartbeatKeeper() : null;
  const running = {
    child: started.child,
    appdata,
    dataDir,
    exited: started.exited,
    hasEnded: () => started.ended !== null,
    stderr: () => started.stderr,
    settings: () => JSON.parse(readFileSync(join(dataDir, 'config.json'), 'utf8')),
    // Ends the program at once, as a crash would. Wine's processes end on SIGTERM,
    // after which wine-run ends their server.
    async kill() {
      await beating?.terminate();
      if (started.ended === null) {
        started.killed = true;
        if (started.detached) {
          process.kill(-started.child.pid, 'SIGTERM');
        } else {
          started.child.kill('SIGKILL');
        }
        await started.exited;
      }
    },
    // A program that ended by itself leaves its status and diagnostics in the
    // suite's output, for the failures that follow from its end.
    async stop() {
      if (started.ended !== null && !started.killed) {
        process.stderr.write(`the program had ended by itself: ${JSON.stringify(started.ended)} ${started.stderr}\n`);
      }
      await running.kill();
      rmSync(appdata, { recursive: true, force: true });
    },
  };
  return running;
}

export function configWith(roots, extra = {}) {
  return { root_paths: roots, favorites: [], last_read: '', dark_mode: false, ...extra };
}

// ------------------------------------------------------------------ browser

function onPath(name) {
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(folder, name);
    if (folder && existsSync(candidate)) {
      return candidate;
    }
  }
  throw new Error(`${name} is not on PATH`);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: onPath('chromium'),
    headless: true,
    // Playwright runs Chromium without its sandbox by default (--no-sandbox),
    // which running as root requires.
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A page with a fresh profile on the program's address, once the page's own
// start (settings, library, scan) has settled.
export async function openPage(browser, { viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, locale: 'he-IL' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.problems = problems;
  await page.goto(ADDRESS);
  return page;
}

export async function screenshot(page, name) {
  const folder = process.env.QM_ARTIFACTS ?? join(tmpdir(), 'qm-page-artifacts');
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

export async function setDark(page, dark) {
  const now = await page.locator('html').getAttribute('data-theme');
  if ((now === 'dark') !== dark) {
    await page.click('#theme-button');
  }
}

// Waits until the library shows and no scan is running.
export async function libraryReady(page) {
  await page.locator('body[data-screen="library"]').waitFor();
  await page.locator('#progress').waitFor({ state: 'hidden' });
  await page.locator('#tree .row, #list .row, #grid .tile, #library-note:not([hidden])').first().waitFor();
}

// The program's answer at `route` ("/file_details", "/text_status") with the flat
// paths of the library the page shows, which its indices count; null while the
// program's library is not that one (a rescan's details gathered, or the page still
// showing the library before it).
export async function answerOnPage(page, route) {
  return page.evaluate(async (route) => {
    const { state } = await import('/static/state.js');
    const { currentDetails } = await import('/static/file_details.js');
    const answer = await (await fetch(route)).json();
    const shown = answer.state === 'ready' && answer.library === currentDetails()?.token;
    return shown ? { answer, paths: state.library.flatPaths } : null;
  }, route);
}

// Until the page has been left alone long enough for the cover and text pass to read
// with `idle` workers (the suite's own count, which a page sets through its storage
// as 'quillmere.idleWorkers'; two is the count while the user works), and no job the
// pass began is still open: whatever it was going to begin with the files it has, it
// has begun and done.
export async function passIdle(page, idle) {
  await page.waitForFunction((idle) => {
    const { passLimit, passJobs } = document.documentElement.dataset;
    return passLimit === String(idle) && passJobs === '0';
  }, idle, { timeout: 60000 });
}

// Texts of the rows of the view on screen, in order, from the top.
export async function rowTexts(page, view = '#tree') {
  return page.$$eval(`${view} .row:not([hidden])`, (rows) =>
    rows
      .map((row) => ({ at: Number(row.dataset.index), text: row.querySelector('.name').textContent }))
      .sort((a, b) => a.at - b.at)
      .map((row) => row.text),
  );
}

export { waitFor, sleep };

// A promise and the function that settles it, for a test to hold a request until it lets it go.
export function signal() {
  let fire;
  const fired = new Promise((resolve) => {
    fire = resolve;
  });
  return { fire, fired };
}

// Registers, in the calling suite, a browser and a program for its tests: the
// fixture library is written to a temporary folder, and with `rooted` the
// program starts with its `roots` (folders below it; by default the folder
// itself) as roots. `settings`, an object or a function of the folder, adds to
// its settings file. `setup.path(relative)` is a path in it as the program names it.
export function useProgram(
  { before, after },
  { rooted = true, files = FIXTURE, settings = {}, roots = ['.'], keepAlive = true } = {},
) {
  const setup = { browser: null, program: null, library: null };
  // A path below the fixture library as the program names it.
  setup.path = (relative = '.') => programPath(join(setup.library, relative));
  before(async () => {
    setup.browser = await launchBrowser();
    setup.library = writeLibrary(tempFolder(), files);
    const extra = typeof settings === 'function' ? settings(setup.library) : settings;
    const rootPaths = roots.map((root) => setup.path(root));
    setup.program = await startProgram({ config: rooted ? configWith(rootPaths, extra) : undefined, keepAlive });
  });
  after(async () => {
    await setup.browser?.close();
    await setup.program?.stop();
    if (setup.library) {
      rmSync(setup.library, { recursive: true, force: true });
    }
  });
  return setup;
}

// ------------------------------------------------------------------ accessibility

const AXE_SOURCE = readFileSync(new URL('../../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
const WCAG_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The page's violations of WCAG 2.1 levels A and AA, one entry per rule, as
// axe-core finds them on the page as it stands. The viewer's frame holds a PDF,
// not the page's own markup, so axe stays out of frames. Axe is evaluated
// through the debugging protocol, which no content security policy stops.
export async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.evaluate(AXE_SOURCE);
  }
  const violations = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, iframes: false, resultTypes: ['violations'] })
      .then((result) => result.violations),
    WCAG_AA,
  );
  return violations.map((violation) => ({
    rule: violation.id,
    impact: violation.impact,
    summary: violation.help,
    targets: violation.nodes.map((node) => {
      const why = (node.failureSummary ?? '').split('\n').map((line) => line.trim())
        .filter((line) => line && !/^Fix (any|all) of the following:$/.test(line)).join('; ');
      return why ? `${node.target.join(' ')}: ${why}` : node.target.join(' ');
    }),
  }));
}

// ------------------------------------------------------------------ reader

// Opens the library's file whose row shows `name`, found through the search so
// that its row is on screen, and waits for its first page drawn.
export async function openInReader(page, name, view = '#tree') {
  await page.fill('#search', name);
  await page.locator(`${view} .row.file`, { hasText: name }).first().click();
  await readerShown(page);
  await page.fill('#search', '');
}

export async function readerShown(page) {
  await page.locator('#viewer-doc[data-state="open"]').waitFor({ timeout: 20000 });
  await page.locator('#viewer-doc .pdf-page[data-drawn="true"]').first().waitFor({ timeout: 20000 });
}

// The reader's page, zoom (as its select shows it) and scale.
export async function readerState(page) {
  return page.locator('#viewer-doc').evaluate((host) => ({
    page: Number(host.dataset.page),
    zoom: host.querySelector('.pdf-zoom').value,
    scale: Number(host.dataset.scale),
  }));
}

// Runs `act` and waits for the batch of positions it leads the reader to send.
// A batch noted before `act` may still be on its way when it starts: `wanted` tells
// the batch that `act` caused.
export async function positionsSentBy(page, act, wanted = () => true) {
  const positionsOf = (response) => JSON.parse(response.request().postData()).positions;
  const sent = page.waitForResponse(
    (response) => response.url().endsWith('/save_positions') && response.ok() && wanted(positionsOf(response)),
    { timeout: 10000 });
  await act();
  return positionsOf(await sent);
}

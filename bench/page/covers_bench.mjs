// Covers in Chromium: how fast the page's cover pass draws a few hundred real
// small PDF files while idle, with the longest main-thread task meanwhile; then,
// on the huge library with a cover saved for every file, the grid's first screen
// (from choosing the grid to the covers of the tiles on screen shown), the
// longest task while scrolling the grid from top to bottom, and the database's
// bytes per file.
//
// Usage: node bench/page/covers_bench.mjs [--files N] [--drawn N] [--runs N]
//   --files  entries of the synthetic library (default 200,000)
//   --drawn  real PDF files for the cover pass (default 300)
//   --runs   loads of the grid's first screen, the slowest counting (default 5)
//   QUILLMERE_EXE, QM_LIBRARY_GENERATOR as for page_bench.mjs

import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Library } from '../../static/library_model.js';
import { pageTexts, pdfOfPages } from '../../tests/page/pdf_files.mjs';
import { ADDRESS, configWith, launchBrowser, startProgram, tempFolder, waitFor } from '../../tests/page/support.mjs';

const TARGETS = { coversPerSecond: 20, longTaskMs: 50, firstScreenMs: 300, bytesPerFile: 8 * 1024 };
const SCROLL_STEP_PX = 10000;
const SAVERS = 16;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

const files = option('files', 200000);
const drawn = option('drawn', 300);
const runs = option('runs', 5);
const root = resolve(new URL('../..', import.meta.url).pathname);
process.env.QUILLMERE_EXE ??= join(root, 'build/quillmere');
const generator = process.env.QM_LIBRARY_GENERATOR ?? join(root, 'bench/library/make_library.py');

function verdict(value, target, atMost = true) {
  return (atMost ? value <= target : value >= target) ? 'within' : 'OVER';
}

function heartbeat() {
  return setInterval(() => fetch(`${ADDRESS}heartbeat`).catch(() => {}), 1000);
}

async function json(path, options) {
  const response = await fetch(`${ADDRESS}${path}`, options);
  if (!response.ok) {
    throw new Error(`${path}: ${response.status}`);
  }
  return response.json();
}

async function scanOnce() {
  await fetch(`${ADDRESS}start_scan?force=true`);
  await waitFor(async () => (await json('progress')).done, 600000, 'the scan');
}

async function readyDetails() {
  let details = null;
  await waitFor(async () => {
    details = await json('file_details');
    return details.state === 'ready';
  }, 120000, 'the details');
  return details;
}

// Installed before the page's script: long tasks, from when `window.watch` says.
function instrument() {
  window.bench = { longTasks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }
  }).observe({ type: 'longtask', buffered: true });
}

// A page on the library; with `settle`, once the details of its library are in
// and a second has passed without a long task, so that what is measured next is
// not the page's own start.
async function newPage(browser, { settle = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(ADDRESS);
  await page.locator('body[data-screen="library"]').waitFor({ timeout: 120000 });
  if (!settle) {
    return { context, page };
  }
  await page.locator('#progress').waitFor({ state: 'hidden', timeout: 120000 });
  await page.evaluate(async () => {
    const [details, { state }] = await Promise.all([import('/static/file_details.js'), import('/static/state.js')]);
    await new Promise((resolve) => {
      const check = () => (details.currentDetails()?.library === state.library ? resolve() : setTimeout(check, 20));
      check();
    });
    const quiet = () => window.bench.longTasks.every((task) => task.start + task.duration < performance.now() - 1000);
    await new Promise((resolve) => {
      const check = () => (quiet() ? resolve() : setTimeout(check, 100));
      check();
    });
  });
  return { context, page };
}

// The database's size once the program has ended and its write-ahead log has
// been folded into it (the log's own size is the checkpoints' business, not the
// covers').
async function databaseBytes(program) {
  await fetch(`${ADDRESS}shutdown`).catch(() => {});
  await program.exited;
  const file = join(program.appdata, 'Local', 'quillmere', 'cache.db');  // the covers and texts
  const fold = spawnSync('python3', ['-c',
    'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); c.close()', file]);
  if (fold.status !== 0) {
    throw new Error(`folding the log into ${file} failed: ${fold.stderr}`);
  }
  return statSync(file).size;
}

// The cover pass on `drawn` real files: from the details' arrival in the page to
// every file known, and the longest task meanwhile.
async function coverPass(browser) {
  const library = tempFolder('qm-bench-covers-');
  for (let i = 0; i < drawn; i++) {
    const folder = join(library, `Shelf ${i % 10}`);
    mkdirSync(folder, { recursive: true });
    const colour = [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256];
    writeFileSync(join(folder, `Book ${i}.pdf`), pdfOfPages(pageTexts(1 + (i % 12)), { fill: colour }));
  }
  const program = await startProgram({ config: configWith([library]) });
  const beat = heartbeat();
  try {
    const { context, page } = await newPage(browser, { settle: false });
    const figures = await page.evaluate(async (count) => {
      const details = await import('/static/file_details.js');
      const started = await new Promise((resolve) => {
        const now = details.currentDetails();
        if (now !== null) {
          resolve(performance.now());
          return;
        }
        details.onDetails((_, index) => {
          if (index === null) {
            resolve(performance.now());
          }
        });
      });
      await new Promise((resolve) => {
        const check = () => {
          const known = details.currentDetails();
          let done = 0;
          for (let i = 0; known !== null && i < known.count; i++) {
            done += known.drawn[i] !== details.Drawn.Unknown ? 1 : 0;
          }
          if (done >= count) {
            resolve();
          } else {
            setTimeout(check, 20);
          }
        };
        check();
      });
      const ended = performance.now();
      const longest = Math.max(0, ...window.bench.longTasks.filter((task) => task.start >= started).map((task) => task.duration));
      const known = details.currentDetails();
      let failed = 0;
      for (let i = 0; i < known.count; i++) {
        failed += known.drawn[i] === details.Drawn.Failed ? 1 : 0;
      }
      return { ms: ended - started, longest, failed };
    }, drawn);
    await context.close();
    const bytes = await databaseBytes(program);
    return { ...figures, perSecond: (drawn * 1000) / figures.ms, bytesPerFile: bytes / drawn };
  } finally {
    clearInterval(beat);
    await program.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

// A cover like the pass makes of a document's first page: a coloured band under
// its title and lines of text, drawn and encoded in Chromium as the cover worker
// encodes (the smaller of WebP and JPEG at the first of its qualities that takes
// at most 5 KiB).
async function sampleCover(browser) {
  const page = await browser.newPage();
  const cover = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(181, 256);
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, 181, 256);
    const band = context.createLinearGradient(0, 0, 181, 0);
    band.addColorStop(0, '#2d4a7a');
    band.addColorStop(1, '#c87d3a');
    context.fillStyle = band;
    context.fillRect(0, 0, 181, 56);
    context.fillStyle = '#ffffff';
    context.font = 'bold 15px serif';
    context.fillText('On the Origin of Things', 10, 34);
    context.fillStyle = '#222222';
    context.font = '6px serif';
    for (let line = 0; line < 24; line++) {
      context.fillText('The quick brown fox jumps over the lazy dog, again and again.'.slice(0, 40 + (line * 7) % 22), 10, 72 + line * 7.5);
    }
    let blob = null;
    for (const quality of [0.75, 0.6, 0.45, 0.3, 0.15]) {
      for (const type of ['image/webp', 'image/jpeg']) {
        const next = await canvas.convertToBlob({ type, quality });
        blob = blob === null || next.size < blob.size ? next : blob;
      }
      if (blob.size <= 5 * 1024) {
        break;
      }
    }
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (const byte of bytes) {
      text += String.fromCharCode(byte);
    }
    return btoa(text);
  });
  await page.close();
  return cover;
}

// Saves `cover` for every file the details could look at, SAVERS at a time.
async function fillCovers(details, cover) {
  const answer = await (await fetch(`${ADDRESS}get_library`)).arrayBuffer();
  const library = new Library(answer);
  let next = 0;
  let saved = 0;
  const saver = async () => {
    while (next < library.fileTotal) {
      const index = next++;
      if (details.size[index] < 0) {
        continue;
      }
      await json('save_file_details', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          path: library.flatPaths[index], size: details.size[index], modified: details.modified[index],
          pages: 1 + (index % 400), title: '', author: '', cover,
        }),
      });
      saved++;
    }
  };
  await Promise.all(Array.from({ length: SAVERS }, saver));
  return saved;
}

// From the click on the grid's tab to the frame after every tile on screen shows its cover.
async function firstScreen(browser) {
  const { context, page } = await newPage(browser);
  const loading = await page.evaluate(() => Math.max(0, ...window.bench.longTasks.map((task) => task.duration)));
  const ms = await page.evaluate(() => new Promise((resolve) => {
    const grid = document.getElementById('grid');
    const start = performance.now();
    document.getElementById('tab-grid').click();
    const check = () => {
      const box = grid.getBoundingClientRect();
      const tiles = [...grid.querySelectorAll('.tile:not([hidden])')].filter((tile) => {
        const at = tile.getBoundingClientRect();
        return at.bottom > box.top && at.top < box.bottom;
      });
      const shown = tiles.length > 0 && tiles.every((tile) => {
        const image = tile.querySelector('img');
        return !image.hidden && image.complete && image.naturalWidth > 0;
      });
      if (shown) {
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  }));
  return { context, page, ms, loading };
}

async function scrollGrid(page) {
  return page.evaluate(async (step) => {
    const grid = document.getElementById('grid');
    grid.scrollTop = 0;
    await new Promise((resolve) => setTimeout(resolve, 300));
    const from = performance.now();
    let longestFrame = 0;
    let last = performance.now();
    while (grid.scrollTop + grid.clientHeight < grid.scrollHeight - 1) {
      grid.scrollTop += step;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      longestFrame = Math.max(longestFrame, now - last);
      last = now;
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    const tasks = window.bench.longTasks.filter((task) => task.start >= from);
    return { longestTask: Math.max(0, ...tasks.map((task) => task.duration)), longTasks: tasks.length, longestFrame, height: grid.scrollHeight };
  }, SCROLL_STEP_PX);
}

async function hugeLibrary(browser) {
  const library = tempFolder('qm-bench-library-');
  let program = null;
  let beat = null;
  try {
    console.log(`generating ${files} entries…`);
    const run = spawnSync(generator, [library, '--files', String(files)], { stdio: 'inherit' });
    if (run.status !== 0) {
      throw new Error(`${generator} failed with status ${run.status}`);
    }
    program = await startProgram({ config: configWith([library]) });
    beat = heartbeat();
    await scanOnce();
    const details = await readyDetails();
    const cover = await sampleCover(browser);
    const coverBytes = Buffer.from(cover, 'base64').length;
    const fillStart = performance.now();
    const saved = await fillCovers(details, cover);
    console.log(`saved a cover of ${coverBytes} bytes for ${saved} files in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);
    const loads = [];
    let loading = 0;
    let last = null;
    for (let load = 0; load < runs; load++) {
      const shown = await firstScreen(browser);
      loads.push(shown.ms);
      loading = Math.max(loading, shown.loading);
      if (load < runs - 1) {
        await shown.context.close();
      } else {
        last = shown;
      }
    }
    const scrolled = await scrollGrid(last.page);
    await last.context.close();
    const bytes = await databaseBytes(program);
    return { saved, coverBytes, bytesPerFile: bytes / saved, loads, loading, scrolled };
  } finally {
    clearInterval(beat);
    await program?.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

async function main() {
  const browser = await launchBrowser();
  try {
    const pass = await coverPass(browser);
    console.log(`cover pass: ${drawn} files in ${pass.ms.toFixed(0)} ms, ${pass.perSecond.toFixed(1)} covers/s ` +
      `(target >= ${TARGETS.coversPerSecond}: ${verdict(pass.perSecond, TARGETS.coversPerSecond, false)}), ` +
      `${pass.failed} not drawable; longest main-thread task ${pass.longest.toFixed(0)} ms ` +
      `(target < ${TARGETS.longTaskMs}: ${verdict(pass.longest, TARGETS.longTaskMs - 1)}); ` +
      `database ${pass.bytesPerFile.toFixed(0)} bytes a file`);
    const huge = await hugeLibrary(browser);
    const slowest = Math.max(...huge.loads);
    console.log(`grid's first screen: ${huge.loads.map((ms) => ms.toFixed(0)).join(', ')} ms; slowest ${slowest.toFixed(0)} ms ` +
      `(target <= ${TARGETS.firstScreenMs}: ${verdict(slowest, TARGETS.firstScreenMs)})`);
    console.log(`longest task while the page loaded the library and its details twice: ${huge.loading.toFixed(0)} ms`);
    console.log(`scrolling the grid (${huge.scrolled.height} px): longest task ${huge.scrolled.longestTask.toFixed(0)} ms, ` +
      `${huge.scrolled.longTasks} tasks of 50 ms or more (target none: ${verdict(huge.scrolled.longTasks, 0)}); ` +
      `longest gap between frames ${huge.scrolled.longestFrame.toFixed(0)} ms`);
    console.log(`database with ${huge.saved} covers of ${huge.coverBytes} bytes: ${huge.bytesPerFile.toFixed(0)} bytes a file ` +
      `(target <= ${TARGETS.bytesPerFile}: ${verdict(huge.bytesPerFile, TARGETS.bytesPerFile)})`);
  } finally {
    await browser.close();
  }
}

await main();

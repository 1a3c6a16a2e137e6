// The page on a huge library, in Chromium: time from navigation to the first
// rows on screen (the library's fetch and parse included), time from one
// search keystroke to the updated view, the longest main-thread task while
// scrolling the tree and the list from top to bottom, time from the list shown
// to the files' details in its columns, and time from choosing each order of
// the list to its rows shown, with the longest main-thread task meanwhile.
//
// Usage: node bench/page/page_bench.mjs [--files N,N,...] [--runs N] [--restarts N]
//   --files              the libraries' sizes, each generated, measured and removed
//                        in turn (default: 20000,200000,1000000)
//   --restarts           loads each right after a restart of the program on the
//                        same data folder, so that the first request reads the
//                        index file (default: as many as --runs; 0 for none)
//   QUILLMERE_EXE        the program (default: build/quillmere)
//   QM_LIBRARY_GENERATOR the synthetic library's generator, called as
//                        `<generator> OUTPUT_DIR --files N`
//                        (default: bench/library/make_library.py)

import { spawn, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { ADDRESS, configWith, launchBrowser, startProgram, tempFolder, waitFor } from '../../tests/page/support.mjs';

// Up to 200,000 entries the first rows keep the targets they had; a million may
// take longer to fetch and lay out, but nothing else may.
const HUGE_LIBRARY = 1000000;
function targetsFor(files) {
  const huge = files >= HUGE_LIBRARY;
  return {
    firstRowsMs: huge ? 600 : 500,
    firstRowsAfterRestartMs: huge ? 1000 : 600,
    keystrokeMs: 50,
    longTaskMs: 50,
  };
}
// The first order by details sorts the names too (its tie-break); the ones after it reuse them.
const ORDERS = ['date', 'size', 'pages', 'name', 'folder', 'read', 'found'];
const QUERIES = ['document 1', 'שירה', 'emile'];
const SCROLL_STEP_PX = 10000;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

function sizesOption(fallback) {
  const at = process.argv.indexOf('--files');
  const sizes = (at === -1 ? fallback : process.argv[at + 1]).split(',').map(Number);
  if (sizes.some((size) => !(size > 0))) {
    throw new Error(`--files takes sizes separated by commas, not ${process.argv[at + 1]}`);
  }
  return sizes;
}

const sizes = sizesOption('20000,200000,1000000');
const runs = option('runs', 5);
const restarts = option('restarts', runs);
const root = resolve(new URL('../..', import.meta.url).pathname);
process.env.QUILLMERE_EXE ??= join(root, 'build/quillmere');
const generator = process.env.QM_LIBRARY_GENERATOR ?? join(root, 'bench/library/make_library.py');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function generateLibrary(folder, files) {
  const run = spawnSync(generator, [folder, '--files', String(files)], { stdio: 'inherit' });
  if (run.status !== 0) {
    throw new Error(`${generator} failed with status ${run.status}`);
  }
}

// Scans the library once, keeping the program alive meanwhile, so that every
// measured load reads the finished library as a user's next start would.
async function scanOnce() {
  const beat = setInterval(() => fetch(`${ADDRESS}heartbeat`).catch(() => {}), 1000);
  try {
    await fetch(`${ADDRESS}start_scan?force=true`);
    for (;;) {
      const progress = await (await fetch(`${ADDRESS}progress`)).json();
      if (progress.done) {
        return progress.total_files;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  } finally {
    clearInterval(beat);
  }
}

// Installed before the page's own script: notes when the first row enters the
// document and the frame after it is drawn, keystroke timings from the Event
// Timing API, and long tasks.
function instrument() {
  window.bench = { firstRows: null, longTasks: [], events: [] };
  new MutationObserver((changes, observer) => {
    if (document.querySelector('#tree .row:not([hidden]), #list .row:not([hidden])')) {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        window.bench.firstRows = performance.now();
      }, 0));
    }
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.bench.longTasks.push(entry.duration);
    }
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.bench.events.push({ name: entry.name, id: entry.interactionId, duration: entry.duration, start: entry.startTime });
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
}

// Ends the running program and starts it again on the same data folder, so
// that it holds no library until the page asks for one. Navigation follows as
// soon as it listens, which is sooner than its own opening of the browser.
async function restart(program, running) {
  running.kill('SIGKILL');
  await new Promise((resolve) => (running.exitCode !== null || running.signalCode !== null ? resolve() : running.once('exit', resolve)));
  const env = { ...process.env, APPDATA: program.appdata, LOCALAPPDATA: join(program.appdata, 'Local') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(process.env.QUILLMERE_EXE, [], { env, stdio: 'ignore' });
  const listening = async () => {
    try {
      return (await fetch(`${ADDRESS}heartbeat`)).ok;
    } catch {
      return false;
    }
  };
  await waitFor(listening, 10000, 'the restarted program to listen');
  if (child.exitCode !== null) {
    throw new Error(`the restarted program ended with status ${child.exitCode}`);
  }
  return child;
}

async function firstRows(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(ADDRESS);
  await page.waitForFunction(() => window.bench.firstRows !== null, null, { timeout: 60000 });
  const ms = await page.evaluate(() => window.bench.firstRows);
  return { page, context, ms };
}

// Each keystroke: from the input's event time to the end of the frame that
// shows the new rows, measured in the page; the Event Timing API's duration
// (to the next paint) is reported beside it.
async function keystrokes(page, query) {
  await page.fill('#search', '');
  await page.focus('#search');
  await page.waitForTimeout(300);
  const times = [];
  for (const key of query) {
    await page.evaluate(() => {
      const search = document.getElementById('search');
      window.bench.keystroke = new Promise((resolve) => {
        // beforeinput comes for typed keys and for text input alike (Hebrew
        // letters arrive as text input, without a key event).
        search.addEventListener('beforeinput', (event) => {
          const start = event.timeStamp;
          search.addEventListener('input', () => {
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
          }, { once: true });
        }, { once: true });
      });
    });
    await page.keyboard.type(key);
    times.push(await page.evaluate(() => window.bench.keystroke));
  }
  const events = await page.evaluate(() => window.bench.events.splice(0));
  const slowest = Math.max(0, ...events.filter((e) => e.name === 'keydown' || e.name === 'beforeinput' || e.name === 'input').map((e) => e.duration));
  return { times, slowestEventTiming: slowest };
}

async function scrollThrough(page, selector) {
  return page.evaluate(async ({ selector, step }) => {
    const rows = document.querySelector(selector);
    rows.scrollTop = 0;
    await new Promise((resolve) => setTimeout(resolve, 300));
    window.bench.longTasks.length = 0;
    let longestFrame = 0;
    let last = performance.now();
    while (rows.scrollTop + rows.clientHeight < rows.scrollHeight - 1) {
      rows.scrollTop += step;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      longestFrame = Math.max(longestFrame, now - last);
      last = now;
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { longestTask: Math.max(0, ...window.bench.longTasks), longTasks: window.bench.longTasks.length, longestFrame, height: rows.scrollHeight };
  }, { selector, step: SCROLL_STEP_PX });
}

// A page on the list, from navigation to the details in its columns, measured
// from the first rows shown; the longest task between the two beside it.
async function detailsShown(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => localStorage.setItem('quillmere.page.v1', JSON.stringify({ view: 'list' })));
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(ADDRESS);
  await page.waitForFunction(() => window.bench.firstRows !== null, null, { timeout: 60000 });
  await page.evaluate(() => {
    window.bench.longTasks.length = 0;
  });
  await page.waitForFunction(() => document.querySelector('#list .row .column.size')?.textContent, null, { polling: 'raf', timeout: 60000 });
  const ms = await page.evaluate(() => performance.now() - window.bench.firstRows);
  const longestTask = await page.evaluate(() => Math.max(0, ...window.bench.longTasks));
  return { page, context, ms, longestTask };
}

// Chooses `order` as the user would and waits for its rows on screen: the end
// of the frame after the sorting has ended and the list was drawn again.
async function chooseOrder(page, order) {
  return page.evaluate(async (order) => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    window.bench.longTasks.length = 0;
    const select = document.getElementById('sort');
    const start = performance.now();
    select.value = order;
    select.dispatchEvent(new Event('change'));
    if (document.body.classList.contains('sorting')) {
      await new Promise((resolve) => {
        new MutationObserver((changes, observer) => {
          if (!document.body.classList.contains('sorting')) {
            observer.disconnect();
            resolve();
          }
        }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
      });
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const ms = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { ms, longestTask: Math.max(0, ...window.bench.longTasks) };
  }, order);
}

async function benchSize(files) {
  const library = tempFolder('qm-bench-library-');
  let program = null;
  let browser = null;
  try {
    const loadAverage = loadavg();
    console.log(`generating ${files} files…`);
    generateLibrary(library, files);
    program = await startProgram({ config: configWith([library]) });
    const scanned = await scanOnce();
    console.log(`library scanned: ${scanned} files`);
    browser = await launchBrowser();
    // Keeps the program alive between the measured pages.
    const keeper = await browser.newPage();
    await keeper.goto(`${ADDRESS}static/app.css`);
    await keeper.evaluate(() => setInterval(() => fetch('/heartbeat'), 1000));

    const loads = [];
    let last = null;
    for (let run = 0; run < runs; run++) {
      const load = await firstRows(browser);
      loads.push(load.ms);
      if (run < runs - 1) {
        await load.context.close();
      } else {
        last = load;
      }
    }
    const page = last.page;
    await page.waitForTimeout(2000);
    const typing = {};
    for (const query of QUERIES) {
      typing[query] = await keystrokes(page, query);
    }
    await page.fill('#search', '');
    await page.click('#expand-all');
    const tree = await scrollThrough(page, '#tree');
    await page.click('#tab-list');
    const list = await scrollThrough(page, '#list');
    const details = await detailsShown(browser);
    const orders = {};
    for (const order of ORDERS) {
      orders[order] = await chooseOrder(details.page, order);
    }
    await details.context.close();
    // The program started here is ended by the first restart; the last one
    // started is ended at the end.
    await last.context.close();
    let running = program.child;
    const restartLoads = [];
    for (let run = 0; run < restarts; run++) {
      running = await restart(program, running);
      const load = await firstRows(browser);
      restartLoads.push(load.ms);
      await load.context.close();
    }
    if (running !== program.child) {
      program.child = running;
      program.stop = async () => {
        running.kill('SIGKILL');
        rmSync(program.appdata, { recursive: true, force: true });
      };
    }

    // The first letter of a query searches the whole library; the later ones
    // only narrow what it found.
    const firstLetters = Object.values(typing).map((t) => t.times[0]);
    const laterLetters = Object.values(typing).flatMap((t) => t.times.slice(1));
    const eventTiming = Math.max(...Object.values(typing).map((t) => t.slowestEventTiming));
    const report = {
      files: scanned,
      loadAverage: loadAverage.map((load) => Number(load.toFixed(1))),
      firstRowsMs: { median: Math.round(median(loads)), max: Math.round(Math.max(...loads)), runs: loads.map(Math.round) },
      firstRowsAfterRestartMs: restarts === 0 ? null : {
        median: Math.round(median(restartLoads)),
        max: Math.round(Math.max(...restartLoads)),
        runs: restartLoads.map(Math.round),
      },
      keystrokeMs: {
        firstLetterMax: Math.round(Math.max(...firstLetters)),
        laterLettersMax: Math.round(Math.max(...laterLetters)),
        laterLettersMedian: Math.round(median(laterLetters)),
        eventTimingMax: Math.round(eventTiming),
        byQuery: Object.fromEntries(Object.entries(typing).map(([q, t]) => [q, { times: t.times.map(Math.round), eventTimingMax: Math.round(t.slowestEventTiming) }])),
      },
      scroll: {
        tree: { longestTaskMs: Math.round(tree.longestTask), longTasks: tree.longTasks, longestFrameMs: Math.round(tree.longestFrame), heightPx: tree.height },
        list: { longestTaskMs: Math.round(list.longestTask), longTasks: list.longTasks, longestFrameMs: Math.round(list.longestFrame), heightPx: list.height },
      },
      detailsInColumnsMs: { afterFirstRows: Math.round(details.ms), longestTaskMs: Math.round(details.longestTask) },
      ordersMs: Object.fromEntries(Object.entries(orders).map(([order, o]) => [order, { rowsShown: Math.round(o.ms), longestTask: Math.round(o.longestTask) }])),
    };
    const targets = targetsFor(files);
    const verdicts = [
      ['first rows', report.firstRowsMs.max, targets.firstRowsMs],
      ...(restarts === 0 ? [] : [['first rows after a restart', report.firstRowsAfterRestartMs.max, targets.firstRowsAfterRestartMs]]),
      ['keystroke, first letter of a query', Math.max(...firstLetters), targets.keystrokeMs],
      ['keystroke, later letters', Math.max(...laterLetters), targets.keystrokeMs],
      ['keystroke, Event Timing to the next paint', eventTiming, targets.keystrokeMs],
      ['longest task while scrolling the tree', tree.longestTask, targets.longTaskMs],
      ['longest task while scrolling the list', list.longestTask, targets.longTaskMs],
      ...Object.entries(orders).map(([order, o]) => [`longest task while ordering by ${order}`, o.longestTask, targets.longTaskMs]),
    ];
    return { report, verdicts };
  } finally {
    await browser?.close();
    await program?.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

async function main() {
  const results = [];
  for (const files of sizes) {
    results.push({ files, ...(await benchSize(files)) });
  }
  console.log(JSON.stringify(results.map(({ report }) => report), null, 2));
  console.log(`load average ${loadavg().map((load) => load.toFixed(1)).join(' ')}`);
  for (const { files, report, verdicts } of results) {
    console.log(`${files} entries (${report.files} files):`);
    for (const [what, value, target] of verdicts) {
      console.log(`  ${value <= target ? 'within' : 'OVER'} target: ${what} ${Math.round(value)} ms (target ${target} ms)`);
    }
    for (const [order, o] of Object.entries(report.ordersMs)) {
      console.log(`  ordering by ${order}: rows shown after ${o.rowsShown} ms`);
    }
  }
}

await main();

// Texts in Chromium: how fast the page's text pass reads a corpus of real text PDF
// files, with the longest main-thread task meanwhile, and what the index takes
// against the text; pdftotext reading the same corpus as a yardstick; then 100
// queries typed into the search box, with the corpus beside the synthetic library,
// from the last keystroke to the frame after the text matches of the query show.
//
// Usage: node bench/page/texts_bench.mjs [--files N] [--library N] [--workers N] [--draw-covers]
//        [--input] [--pass-only] [--yardstick-only] [--pass-workers N] [--trace FILE]
//   --files    text PDF files of the corpus (default 20,000), cached between runs
//   --library  entries of the synthetic library beside the corpus for the queries
//              (default 200,000 less the corpus; 0 for none)
//   --workers  threads that generate the corpus (default: the cores less one)
//   --draw-covers  leave the corpus's covers to the page's pass too (by default a
//              cover is saved for every file first, so that the pass reads text alone)
//   --input    the mouse moved over the page once a second during the pass, as a user
//              would, with the pass's workers in use sampled each time
//   --pass-only  the text pass alone: no pdftotext yardstick, no queries
//   --yardstick-only  the yardsticks alone: no pass, no queries
//   --saves-only  the program's "/save_file_text" alone: each of 1,200 files' pdftotext
//              pages posted as one piece, one, two and as many as the pass's workers at
//              a time
//   --pass-workers  the pass's workers while the page is left alone (default the
//              page's own: the cores less one)
//   --trace    a Chromium trace of TRACE_MS of the pass, from TRACE_FROM_MS after its
//              start, written into FILE (chrome://tracing or Perfetto reads it)
//   QUILLMERE_EXE as for page_bench.mjs; QM_BENCH_CACHE, the corpus's folder's parent
//   (default the temporary folder); QM_LIBRARY_GENERATOR as for covers_bench.mjs

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';

const TARGETS = { pagesPerSecond: 100, longTaskMs: 50, indexPerText: 2, medianMs: 50, slowestMs: 150 };
const SEED = 20261221;
// Bumped whenever the corpus's making changes, so that a cached corpus of the old kind is not taken.
const CORPUS_VERSION = 1;
const FILES_PER_FOLDER = 100;
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const SAVERS = 16;
// pdftotext is given as many at a time as the page's pass reads with while the user works.
const PAGE_WORKERS = 2;
const INPUT_EVERY_MS = 1000;
// Past the page's first seconds, when the pass has widened to the idle cores.
const TRACE_FROM_MS = 8000;
const TRACE_MS = 8000;
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading', 'netlog', 'toplevel'];
const ROOT = resolve(new URL('../..', import.meta.url).pathname);

// ------------------------------------------------------------------ words

// A small fast generator, so that every file's text can be made again from its number.
function randomOf(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.below = (n) => Math.floor(next() * n);
  return next;
}

// Letters weighted roughly as Hebrew prose has them.
const HEBREW_LETTERS = 'ויהלאמרבתשנדכעחקפסזגטצ';
const HEBREW_WEIGHTS = [12, 11, 9, 7, 6, 6, 6, 5, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1];
const SYLLABLES = ['ka', 'ro', 'mi', 'ne', 'sta', 'lu', 'ber', 'tin', 'do', 'gra', 'pe', 'sol',
  'an', 'vi', 'que', 'tor', 'el', 'mar', 'is', 'cu', 'fen', 'dra', 'os', 'li'];
const PREFIXES = ['ו', 'ה', 'ב', 'ל', 'מ', 'ש', 'כ', 'וה', 'שה', 'וב', 'ול', 'מה', 'שב', 'וכש'];
const FINAL = { 'כ': 'ך', 'מ': 'ם', 'נ': 'ן', 'פ': 'ף', 'צ': 'ץ' };
const ACCENTED = { a: 'á', e: 'é', i: 'í', o: 'ö', u: 'ü' };

function weightedLetter(random) {
  let roll = random.below(HEBREW_WEIGHTS.reduce((a, b) => a + b, 0));
  for (let i = 0; i < HEBREW_WEIGHTS.length; i++) {
    roll -= HEBREW_WEIGHTS[i];
    if (roll < 0) {
      return HEBREW_LETTERS[i];
    }
  }
  return HEBREW_LETTERS[0];
}

function distinctWords(count, random, make) {
  const seen = new Set();
  while (seen.size < count) {
    seen.add(make());
  }
  return [...seen];
}

// Hebrew words of 2 to 7 letters and Latin ones of 1 to 4 syllables, the most common first.
function vocabulary() {
  const random = randomOf(SEED);
  const hebrew = distinctWords(40000, random, () => {
    let word = weightedLetter(random);
    for (let k = 1 + random.below(6); k > 0; k--) {
      word += weightedLetter(random);
    }
    return word;
  });
  const latin = distinctWords(20000, random, () => {
    let word = '';
    for (let k = 1 + random.below(4); k > 0; k--) {
      word += SYLLABLES[random.below(SYLLABLES.length)];
    }
    return word;
  });
  return { hebrew, latin };
}

// A Zipf-like rank: a few words very often, most rarely.
function zipf(random, n) {
  return Math.floor(n ** random()) - 1;
}

function finalForm(word) {
  const last = word.at(-1);
  return FINAL[last] ? word.slice(0, -1) + FINAL[last] : word;
}

// A word of the text, with what it is made of, so that queries can be drawn from it.
function hebrewWord(random, words) {
  const bare = words.hebrew[zipf(random, words.hebrew.length)];
  const prefix = random.below(3) === 0 ? PREFIXES[random.below(PREFIXES.length)] : '';
  const written = finalForm(prefix + bare);
  if (random.below(6) !== 0) {
    return { text: written, bare: finalForm(bare), prefixed: prefix !== '', pointed: false };
  }
  // Points after some letters, a cantillation mark now and then.
  let pointed = '';
  for (const letter of written) {
    pointed += letter;
    if (random.below(2) === 0) {
      pointed += String.fromCodePoint(0x05b0 + random.below(13));
    }
    if (random.below(20) === 0) {
      pointed += String.fromCodePoint(0x0591 + random.below(8));
    }
  }
  return { text: pointed, bare: finalForm(bare), prefixed: prefix !== '', pointed: true };
}

function latinWord(random, words) {
  let word = words.latin[zipf(random, words.latin.length)];
  const bare = word;
  if (random.below(12) === 0) {
    word = word.replace(/[aeiou]/, (vowel) => ACCENTED[vowel]);
  }
  if (random.below(10) === 0) {
    word = word[0].toUpperCase() + word.slice(1);
  }
  return { text: word, bare, prefixed: false, pointed: false };
}

const LINES_PER_PAGE = 24;

// A file's pages, each as lines of words, seven pages in ten Hebrew; the same for the same number.
function fileText(index, words) {
  const random = randomOf(SEED * 31 + index);
  const pageCount = 2 + random.below(11);
  const pages = [];
  for (let p = 0; p < pageCount; p++) {
    const hebrew = random.below(10) < 7;
    const lines = [];
    for (let l = 0; l < LINES_PER_PAGE; l++) {
      const line = [];
      for (let w = 7 + random.below(5); w > 0; w--) {
        line.push(hebrew ? hebrewWord(random, words) : latinWord(random, words));
      }
      lines.push(line);
    }
    pages.push({ hebrew, lines });
  }
  return pages;
}

function lineText(line) {
  return line.map((word) => word.text).join(' ');
}

function fileName(index, pages) {
  const first = pages[0].lines[0];
  return `${first[0].text.normalize('NFC').replace(/[\u0591-\u05c7]/g, '')} ${first[1].bare} ${index}.pdf`;
}

function relativePath(index, pages) {
  const shelf = Math.floor(index / (FILES_PER_FOLDER * 10));
  const box = Math.floor(index / FILES_PER_FOLDER) % 10;
  return join(shelf % 2 === 0 ? `מדף ${shelf}` : `Shelf ${shelf}`, `Box ${box}`, fileName(index, pages));
}

// ------------------------------------------------------------------ corpus

// In a worker thread: writes the files whose numbers it is given, reporting each.
async function writeFiles({ folder, indices }) {
  const { PDFDocument } = await import('pdf-lib');
  const fontkit = (await import('@pdf-lib/fontkit')).default;
  const font = readFileSync(FONT);
  const words = vocabulary();
  for (const index of indices) {
    const pages = fileText(index, words);
    const document = await PDFDocument.create();
    document.registerFontkit(fontkit);
    const embedded = await document.embedFont(font, { subset: true });
    for (const { lines } of pages) {
      const page = document.addPage([420, 595]);
      lines.forEach((line, i) => {
        page.drawText(lineText(line), { x: 24, y: 560 - i * 22, size: 10, font: embedded });
      });
    }
    const file = join(folder, relativePath(index, pages));
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, await document.save());
    parentPort.postMessage({ index, path: relativePath(index, pages), pages: pages.length });
  }
}

// The corpus's folder, made unless a complete one of the same making is cached: its
// list of files is written last, so a folder without one is made again.
async function corpus(files, workers) {
  const cache = process.env.QM_BENCH_CACHE ?? tmpdir();
  const folder = join(cache, `qm-texts-corpus-v${CORPUS_VERSION}-s${SEED}-f${files}`);
  const listFile = join(folder, 'files.json');
  if (existsSync(listFile)) {
    return { folder, list: JSON.parse(readFileSync(listFile, 'utf8')) };
  }
  rmSync(folder, { recursive: true, force: true });
  const library = join(folder, 'library');
  mkdirSync(library, { recursive: true });
  const list = new Array(files);
  const started = Date.now();
  let done = 0;
  await Promise.all(Array.from({ length: workers }, (_, w) => new Promise((resolveWorker, reject) => {
    const indices = [];
    for (let i = w; i < files; i += workers) {
      indices.push(i);
    }
    const worker = new Worker(new URL(import.meta.url), { workerData: { folder: library, indices } });
    worker.on('message', ({ index, path, pages }) => {
      list[index] = { path, pages };
      if (++done % 1000 === 0) {
        console.log(`  ${done} of ${files} files written`);
      }
    });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolveWorker() : reject(new Error(`a corpus worker ended with ${code}`))));
  })));
  writeFileSync(`${listFile}.part`, JSON.stringify(list));
  renameSync(`${listFile}.part`, listFile);
  console.log(`corpus of ${files} files written in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return { folder, list };
}

// ------------------------------------------------------------------ queries

// 100 queries drawn from the corpus's own text: Hebrew words bare, with prefixes and
// with points as written, bare words the text has only with a prefix, rare and common
// words, Latin ones with accents and capitals, two words, phrases, and words found nowhere.
function queryTable(files, words) {
  const random = randomOf(SEED + 7);
  const sample = [];
  for (let k = 0; k < 60; k++) {
    const index = random.below(files);
    for (const page of fileText(index, words)) {
      sample.push(page);
    }
  }
  const hebrew = sample.filter((page) => page.hebrew).flatMap((page) => page.lines.flat());
  const latin = sample.filter((page) => !page.hebrew).flatMap((page) => page.lines.flat());
  const rank = new Map(words.hebrew.map((word, i) => [finalForm(word), i]));
  const latinRank = new Map(words.latin.map((word, i) => [word, i]));
  const pick = (list, n, keep = () => true) => {
    const chosen = new Set();
    const kept = list.filter(keep);
    for (let tries = 0; chosen.size < n && tries < 100 * n; tries++) {
      chosen.add(kept[random.below(kept.length)].text);
    }
    return [...chosen];
  };
  const bareOnlyWithPrefix = () => {
    const bareSeen = new Set(hebrew.filter((word) => !word.prefixed).map((word) => word.bare));
    return [...new Set(hebrew.filter((word) => word.prefixed && !bareSeen.has(word.bare)).map((word) => word.bare))];
  };
  const phrase = (length) => {
    const page = sample[random.below(sample.length)];
    const line = page.lines[random.below(LINES_PER_PAGE)];
    const at = random.below(line.length - length + 1);
    return `"${line.slice(at, at + length).map((word) => word.text).join(' ')}"`;
  };
  const nowhere = ['זקזקזקז', 'פטפטצ', 'qwxzvy', 'zzqvx kaba', 'גגגטטט', 'xylophonique', 'ץץץ', 'שלוםעולםזה', 'Quixotry', 'טצטצגז'];
  const table = [
    ...words.hebrew.slice(0, 10).map((word) => ['Hebrew, most common', finalForm(word)]),
    ...pick(hebrew, 10, (word) => !word.prefixed && !word.pointed && rank.get(word.bare) > 100 && rank.get(word.bare) < 5000).map((q) => ['Hebrew, middling', q]),
    ...pick(hebrew, 10, (word) => !word.prefixed && !word.pointed && rank.get(word.bare) > 20000).map((q) => ['Hebrew, rare', q]),
    ...pick(hebrew, 10, (word) => word.prefixed && !word.pointed).map((q) => ['Hebrew with a prefix', q]),
    ...bareOnlyWithPrefix().slice(0, 5).map((q) => ['Hebrew, bare, seen with a prefix', q]),
    ...pick(hebrew, 10, (word) => word.pointed).map((q) => ['Hebrew with points', q]),
    ...words.latin.slice(0, 3).map((q) => ['Latin, most common', q]),
    ...pick(latin, 4, (word) => latinRank.get(word.bare) > 10000 && word.text === word.bare).map((q) => ['Latin, rare', q]),
    ...pick(latin, 4, (word) => /[áéíöü]/.test(word.text)).map((q) => ['Latin, accented', q]),
    ...pick(latin, 4, (word) => /^[A-Z]/.test(word.text)).map((q) => ['Latin, capital', q]),
  ];
  const pairs = (list, n, label) => {
    for (let k = 0; k < n; k++) {
      table.push([label, `${list[random.below(list.length)].bare} ${list[random.below(list.length)].bare}`]);
    }
  };
  pairs(hebrew, 6, 'two Hebrew words');
  pairs(latin, 3, 'two Latin words');
  for (let k = 0; k < 3; k++) {
    table.push(['a Hebrew and a Latin word, never on one page', `${hebrew[random.below(hebrew.length)].bare} ${latin[random.below(latin.length)].bare}`]);
  }
  while (table.length < 90) {
    table.push([table.length % 2 === 0 ? 'phrase of two words' : 'phrase of three words', phrase(2 + (table.length % 2))]);
  }
  table.push(...nowhere.map((q) => ['found nowhere', q]));
  if (table.length !== 100) {
    throw new Error(`the query table has ${table.length} queries`);
  }
  return table;
}

// ------------------------------------------------------------------ yardstick

// pdftotext over every file, `parallel` at a time: pages a second, and the text's bytes.
function pdftotext(library, list, parallel) {
  const started = Date.now();
  const run = spawnSync('sh', ['-c',
    `find . -name '*.pdf' -print0 | xargs -0 -I {} -P ${parallel} pdftotext -q -enc UTF-8 {} - | wc -c`],
  { cwd: library, encoding: 'utf8', maxBuffer: 1 << 20 });
  const seconds = (Date.now() - started) / 1000;
  if (run.status !== 0) {
    throw new Error(`pdftotext failed: ${run.stderr}`);
  }
  const pages = list.reduce((sum, file) => sum + file.pages, 0);
  return { parallel, seconds, pagesPerSecond: pages / seconds, bytes: Number(run.stdout.trim()) };
}

// The pipeline the pass stands for: pdftotext per file, `parallel` at a time, and each
// file's pages inserted into an FTS5 table (SQLite's own tokenizer, one row a page, one
// transaction a file, the write-ahead log and synchronous=NORMAL as the program has
// them) as soon as its text is out, from as many threads of one python3 process,
// whose SQLite calls release its lock. Pages a second, and the pages kept.
const PIPELINE = `
import concurrent.futures, os, sqlite3, subprocess, sys, threading
folder, parallel, database = sys.argv[1], int(sys.argv[2]), sys.argv[3]
setup = sqlite3.connect(database)
setup.executescript("PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE pages USING fts5(text, tokenize = 'unicode61 remove_diacritics 2');")
setup.close()
local = threading.local()
def insert(path):
    text = subprocess.run(["pdftotext", "-q", "-enc", "UTF-8", path, "-"], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    if not hasattr(local, "c"):
        local.c = sqlite3.connect(database, timeout=60, isolation_level=None)
        local.c.execute("PRAGMA synchronous=NORMAL")
    pages = [(page,) for page in text.split("\\f") if page.strip()]
    local.c.execute("BEGIN IMMEDIATE")
    local.c.executemany("INSERT INTO pages(text) VALUES (?)", pages)
    local.c.execute("COMMIT")
    return len(pages)
files = [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names if name.endswith(".pdf")]
with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
    print(sum(pool.map(insert, files)))
`;

function pipeline(library, list, parallel) {
  const scratch = support.tempFolder('qm-bench-pipeline-');
  try {
    const started = Date.now();
    const run = spawnSync('python3', ['-c', PIPELINE, library, String(parallel), join(scratch, 'pages.db')], { encoding: 'utf8' });
    const seconds = (Date.now() - started) / 1000;
    if (run.status !== 0) {
      throw new Error(`the pdftotext and FTS5 pipeline failed: ${run.stderr}`);
    }
    const pages = list.reduce((sum, file) => sum + file.pages, 0);
    return { parallel, seconds, pagesPerSecond: pages / seconds, kept: Number(run.stdout.trim()) };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// ------------------------------------------------------------------ the program's saves

// The program's text saving alone, as the pass's workers call it: each file's pages (by
// pdftotext) posted as one last piece, `parallel` at a time, on SAVED_FILES files a round.
const SAVED_FILES = 400;

async function saves(folder, list, rounds) {
  const library = join(folder, 'library');
  const program = await support.startProgram({ config: support.configWith([support.programPath(library)]) });
  try {
    const details = await readyDetails();
    const files = [];
    await forEachFile((index) => index < SAVED_FILES * rounds.length && details.size[index] >= 0, async (index, path) => {
      const text = spawnSync('pdftotext', ['-q', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8', maxBuffer: 1 << 26 }).stdout;
      files.push({ path, size: details.size[index], modified: details.modified[index], pages: text.split('\f').slice(0, -1) });
    });
    for (const [round, parallel] of rounds.entries()) {
      const mine = files.slice(round * SAVED_FILES, (round + 1) * SAVED_FILES);
      const times = [];
      let next = 0;
      const started = performance.now();
      await Promise.all(Array.from({ length: parallel }, async () => {
        while (next < mine.length) {
          const { path, size, modified, pages } = mine[next++];
          const at = performance.now();
          const body = { path, size, modified, outcome: 'read', first_page: 0, pages, last: true };
          // A connection left idle while the texts were made may have been closed by the
          // program meanwhile; a first piece is taken anew when sent again.
          await post('save_file_text', body).catch(() => post('save_file_text', body));
          times.push(performance.now() - at);
        }
      }));
      const seconds = (performance.now() - started) / 1000;
      const pages = mine.reduce((sum, file) => sum + file.pages.length, 0);
      times.sort((a, b) => a - b);
      console.log(`saves, ${parallel} at a time: ${mine.length} files, ${pages} pages in ${seconds.toFixed(1)} s, ${(pages / seconds).toFixed(0)} pages/s; ` +
        `each save median ${median(times).toFixed(1)} ms, 90th percentile ${times[Math.floor(times.length * 0.9)].toFixed(1)} ms, slowest ${times.at(-1).toFixed(1)} ms`);
    }
  } finally {
    await program.stop();
  }
}

// ------------------------------------------------------------------ the page

let support;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

function verdict(value, target, atMost = true) {
  return (atMost ? value <= target : value >= target) ? 'within' : 'OVER';
}

async function json(path, options) {
  const response = await fetch(`${support.ADDRESS}${path}`, options);
  if (!response.ok) {
    throw new Error(`${path}: ${response.status} ${await response.text()}`);
  }
  return response.json();
}

function post(path, body) {
  return json(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

// Scans the program's library once and waits for its details.
async function readyDetails() {
  await fetch(`${support.ADDRESS}start_scan?force=true`);
  await support.waitFor(async () => (await json('progress')).done, 600000, 'the scan');
  let details = null;
  await support.waitFor(async () => {
    details = await json('file_details');
    return details.state === 'ready';
  }, 600000, 'the details');
  return details;
}

// Installed before the page's script: long tasks, and the moment of the search box's
// keystroke (the first of its events, caught before the page's own handlers).
function instrument() {
  window.bench = { longTasks: [], frames: [], keyAt: null };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }
  }).observe({ type: 'longtask', buffered: true });
  // What ran in the long frames, by script, so that a long task can be told by its cause.
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.bench.frames.push({
        start: entry.startTime,
        duration: entry.duration,
        blocking: entry.blockingDuration,
        layout: entry.styleAndLayoutStart > 0 ? entry.startTime + entry.duration - entry.styleAndLayoutStart : 0,
        scripts: entry.scripts.map((script) => ({
          duration: script.duration,
          invoker: script.invoker,
          source: `${script.sourceURL.replace(/^.*\//, '')}:${script.sourceFunctionName}@${script.sourceCharPosition}`,
          layout: script.forcedStyleAndLayoutDuration,
        })),
      });
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
  for (const type of ['keydown', 'beforeinput', 'input']) {
    window.addEventListener(type, (event) => {
      if (event.target?.id === 'search' && window.bench.keyAt === null) {
        window.bench.keyAt = performance.now();
      }
    }, true);
  }
}

// `idleWorkers`, when given, is the pass's workers while the page is left alone, set
// through the page's own storage as the suites do.
async function newPage(browser, idleWorkers = null) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'he-IL' });
  await context.addInitScript(instrument);
  if (idleWorkers !== null) {
    await context.addInitScript((count) => localStorage.setItem('quillmere.idleWorkers', String(count)), idleWorkers);
  }
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  await page.goto(support.ADDRESS);
  await page.locator('body[data-screen="library"]').waitFor({ timeout: 300000 });
  return { context, page, problems };
}

// Calls `save(index)` for every file of the flat list that `wanted` keeps, SAVERS at a time.
async function forEachFile(wanted, save) {
  // The build's copy of the page, beside the program: it holds the modules the build generates.
  const { Library } = await import(pathToFileURL(join(dirname(process.env.QUILLMERE_EXE), 'static/library_model.js')).href);
  const library = new Library(await (await fetch(`${support.ADDRESS}get_library`)).arrayBuffer());
  let next = 0;
  let saved = 0;
  const saver = async () => {
    while (next < library.fileTotal) {
      const index = next++;
      if (wanted(index, library.flatPaths[index])) {
        await save(index, library.flatPaths[index]);
        saved++;
      }
    }
  };
  await Promise.all(Array.from({ length: SAVERS }, saver));
  return saved;
}

// A small cover drawn and encoded in Chromium, as the cover worker would hand one over.
async function sampleCover(browser) {
  const page = await browser.newPage();
  const cover = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(181, 256);
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, 181, 256);
    context.fillStyle = '#444444';
    for (let line = 0; line < 24; line++) {
      context.fillRect(10, 20 + line * 9, 120 + (line * 13) % 50, 3);
    }
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.6 })).arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  });
  await page.close();
  return cover;
}

function pagesByPath(folder, list) {
  return new Map(list.map((file) => [support.programPath(join(folder, file.path)), file.pages]));
}

// The text's tables against the text saved, with the program ended and its log folded
// in: the text's bytes are the UTF-8 bytes of every page saved; the index is the FTS5
// table's own (its terms, their places, the pages' lengths), without the copy of the
// text that excerpts are cut from, which is given beside it.
function databaseFigures(program) {
  const file = join(program.appdata, 'Local', 'quillmere', 'cache.db');  // the covers and texts
  const script = `
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
tables = dict(c.execute("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name"))
text = c.execute("SELECT COALESCE(SUM(LENGTH(CAST(c0 AS BLOB))), 0), COUNT(*) FROM page_texts_content").fetchone()
print(json.dumps({"tables": tables, "text": text[0], "pages": text[1]}))
`;
  const run = spawnSync('python3', ['-c', script, file], { encoding: 'utf8' });
  if (run.status !== 0) {
    throw new Error(`reading ${file} failed: ${run.stderr}`);
  }
  const { tables, text, pages } = JSON.parse(run.stdout);
  const sum = (names) => names.reduce((total, name) => total + (tables[name] ?? 0), 0);
  const index = sum(['page_texts_data', 'page_texts_idx', 'page_texts_docsize', 'page_texts_config']);
  return { file: statSync(file).size, index, copy: sum(['page_texts_content']), files: sum(['text_files']) + (tables.sqlite_autoindex_text_files_1 ?? 0), text, pages };
}

// Moves the mouse over the page every INPUT_EVERY_MS until `done()`, and samples the
// workers the pass reads with (what the page tells in data-pass-workers) each time.
async function simulateInput(page, done) {
  const samples = [];
  for (let step = 0; !done(); step++) {
    await page.mouse.move(300 + (step % 2) * 40, 300);
    const workers = await page.evaluate(() => document.documentElement.dataset.passWorkers);
    if (workers !== undefined) {
      samples.push(Number(workers));
    }
    await support.sleep(INPUT_EVERY_MS);
  }
  return samples;
}

// The pass on the corpus alone: from the page's first details to every file known
// to /text_status, and the longest task meanwhile; with `input`, the workers in use
// while the mouse moves.
async function textPass(browser, folder, list, { drawCovers, input, traceFile, passWorkers }) {
  const library = join(folder, 'library');
  const program = await support.startProgram({ config: support.configWith([support.programPath(library)]) });
  try {
    const details = await readyDetails();
    if (!drawCovers) {
      const cover = await sampleCover(browser);
      const pages = pagesByPath(library, list);
      await forEachFile((index) => details.size[index] >= 0, (index, path) => post('save_file_details', {
        path, size: details.size[index], modified: details.modified[index], pages: pages.get(path) ?? 1, title: '', author: '', cover,
      }));
    }
    const { context, page, problems } = await newPage(browser, passWorkers);
    const started = await page.evaluate(async () => {
      const details = await import('/static/file_details.js');
      const at = await new Promise((resolve) => {
        if (details.currentDetails() !== null) {
          resolve(performance.now());
          return;
        }
        details.onDetails((_, index) => index === null && resolve(performance.now()));
      });
      window.bench.passFrom = at;
      return performance.timeOrigin + at;
    });
    let status = null;
    let lastTold = Date.now();
    let passEnded = false;
    const sampling = input ? simulateInput(page, () => passEnded) : Promise.resolve([]);
    const tracing = traceFile === null ? Promise.resolve() : (async () => {
      await support.sleep(TRACE_FROM_MS);
      await browser.startTracing(page, { path: traceFile, categories: TRACE_CATEGORIES });
      await support.sleep(TRACE_MS);
      await browser.stopTracing();
    })();
    await support.waitFor(async () => {
      status = await json('text_status');
      if (status.state !== 'ready') {
        return false;
      }
      const known = status.read.length + status.no_text.length + status.failed.length;
      if (Date.now() - lastTold > 30000) {
        console.log(`  ${status.read.length} read, ${status.no_text.length} without text, ${status.failed.length} failed of ${list.length}`);
        lastTold = Date.now();
      }
      return known >= list.length;
    }, 6 * 3600 * 1000, 'the text pass');
    const ended = Date.now();
    passEnded = true;
    const samples = await sampling;
    await tracing;
    const { longest, frames } = await page.evaluate(() => {
      const during = (entry) => entry.start >= window.bench.passFrom;
      return {
        longest: Math.max(0, ...window.bench.longTasks.filter(during).map((task) => task.duration)),
        frames: window.bench.frames.filter(during).sort((a, b) => b.duration - a.duration).slice(0, 5)
          .map((frame) => ({ ...frame, start: frame.start - window.bench.passFrom })),
      };
    });
    await context.close();
    await fetch(`${support.ADDRESS}shutdown`).catch(() => {});
    await program.exited;
    const figures = databaseFigures(program);
    // Ended but its data kept, for the queries' program.
    await program.kill();
    const ms = ended - started;
    return { program, ms, longest, frames, problems, samples, read: status.read.length, noText: status.no_text.length, failed: status.failed.length, database: figures };
  } catch (error) {
    await program.stop();
    throw error;
  }
}

// Types each query into the search box: all of it but its last character, left to
// settle, then the last as one keystroke, timed from it to the frame after the text
// matches say they are of the box's value.
async function typeQueries(page, table) {
  const settle = async (query) => {
    try {
      await page.waitForFunction((wanted) => document.getElementById('text-matches')?.dataset.query === wanted, query, { timeout: 30000 });
    } catch (error) {
      const now = await page.evaluate(() => ({ box: document.getElementById('search').value, shown: document.getElementById('text-matches')?.dataset.query }));
      throw new Error(`the text matches of ${JSON.stringify(query)} did not show (the box says ${JSON.stringify(now.box)}, the matches ${JSON.stringify(now.shown)})`);
    }
  };
  const times = [];
  for (const [kind, query] of [['warm-up, not counted', 'warm'], ...table]) {
    const chars = [...query];
    const rest = chars.slice(0, -1).join('');
    await page.fill('#search', rest);
    await settle(rest);
    await page.evaluate(() => {
      window.bench.keyAt = null;
      window.bench.shown = new Promise((resolve) => {
        const box = document.getElementById('search');
        const check = () => {
          const matches = document.getElementById('text-matches');
          if (window.bench.keyAt !== null && matches?.dataset.query === box.value) {
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - window.bench.keyAt), 0));
          }
        };
        const observer = new MutationObserver(check);
        observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-query'] });
      });
    });
    await page.keyboard.type(chars.at(-1));
    const ms = await Promise.race([
      page.evaluate(() => window.bench.shown),
      support.sleep(30000).then(() => Infinity),
    ]);
    const found = await page.locator('#text-matches').evaluate((matches) => matches.querySelectorAll('.text-match').length);
    if (kind !== 'warm-up, not counted') {
      times.push({ kind, query, ms, found });
    }
  }
  await page.fill('#search', '');
  return times;
}

// The queries, with the corpus beside the synthetic library: the program on the pass's
// data, the library's files saved as without text and without a cover, so that no pass
// runs while the queries do.
async function queries(browser, pass, folder, list, libraryEntries, table) {
  const generator = process.env.QM_LIBRARY_GENERATOR ?? join(ROOT, 'bench/library/make_library.py');
  const synthetic = support.tempFolder('qm-bench-texts-library-');
  let program = null;
  try {
    const roots = [support.programPath(join(folder, 'library'))];
    if (libraryEntries > 0) {
      console.log(`generating ${libraryEntries} entries…`);
      const made = spawnSync(generator, [synthetic, '--files', String(libraryEntries)], { stdio: 'inherit' });
      if (made.status !== 0) {
        throw new Error(`${generator} failed with status ${made.status}`);
      }
      roots.push(support.programPath(synthetic));
    }
    program = await support.startProgram({ config: support.configWith(roots), appdata: pass.program.appdata });
    const details = await readyDetails();
    const corpusRoot = support.programPath(join(folder, 'library'));
    const beside = (index, path) => details.size[index] >= 0 && !path.startsWith(corpusRoot);
    const started = Date.now();
    const filled = await forEachFile(beside, async (index, path) => {
      const file = { path, size: details.size[index], modified: details.modified[index] };
      await post('save_file_details', { ...file, pages: 1, title: '', author: '', cover: null });
      await post('save_file_text', { ...file, outcome: 'no_text' });
    });
    console.log(`saved ${filled} files of the library as without text or cover in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    const status = await json('text_status');
    const { context, page, problems } = await newPage(browser);
    await page.locator('#progress').waitFor({ state: 'hidden', timeout: 300000 });
    await page.waitForFunction(() => window.bench.longTasks.every((task) => task.start + task.duration < performance.now() - 1000), null, { timeout: 120000, polling: 100 });
    const entries = await page.evaluate(async () => (await import('/static/state.js')).state.library?.fileTotal ?? null);
    const times = await typeQueries(page, table);
    await context.close();
    return { times, entries, problems, read: status.read.length, filled };
  } finally {
    await program?.stop();
    rmSync(synthetic, { recursive: true, force: true });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}


async function main() {
  const files = option('files', 20000);
  const libraryEntries = option('library', Math.max(0, 200000 - files));
  const workers = option('workers', Math.max(1, cpus().length - 1));
  const drawCovers = process.argv.includes('--draw-covers');
  const input = process.argv.includes('--input');
  const passOnly = process.argv.includes('--pass-only');
  const yardstickOnly = process.argv.includes('--yardstick-only');
  const savesOnly = process.argv.includes('--saves-only');
  const passWorkers = option('pass-workers', null);
  const traceAt = process.argv.indexOf('--trace');
  const traceFile = traceAt === -1 ? null : resolve(process.argv[traceAt + 1]);
  process.env.QUILLMERE_EXE ??= join(ROOT, 'build/quillmere');
  support = await import('../../tests/page/support.mjs');

  const { folder, list } = await corpus(files, workers);
  const pages = list.reduce((sum, file) => sum + file.pages, 0);
  console.log(`corpus: ${files} files, ${pages} pages, in ${folder}`);

  if (savesOnly) {
    await saves(folder, list, [1, PAGE_WORKERS, passWorkers ?? Math.max(PAGE_WORKERS, availableParallelism() - 1)]);
    return;
  }
  const yardsticks = [];
  // Two at a time, as many as the pass's workers left alone, and as many as the cores.
  const cores = availableParallelism();
  for (const parallel of passOnly ? [] : [...new Set([PAGE_WORKERS, passWorkers ?? Math.max(PAGE_WORKERS, cores - 1), cores])]) {
    const alone = pdftotext(join(folder, 'library'), list, parallel);
    console.log(`pdftotext, ${parallel} at a time: ${pages} pages in ${alone.seconds.toFixed(1)} s, ${alone.pagesPerSecond.toFixed(0)} pages/s, ${alone.bytes} bytes of text`);
    const piped = pipeline(join(folder, 'library'), list, parallel);
    console.log(`pdftotext and FTS5 inserts, ${parallel} at a time: ${pages} pages (${piped.kept} kept) in ${piped.seconds.toFixed(1)} s, ${piped.pagesPerSecond.toFixed(0)} pages/s`);
    yardsticks.push({ ...alone, pipeline: piped });
  }
  if (yardstickOnly) {
    return;
  }

  const browser = await support.launchBrowser();
  let pass = null;
  try {
    pass = await textPass(browser, folder, list, { drawCovers, input, traceFile, passWorkers });
    const readPages = pass.database.pages;
    const perSecond = (readPages * 1000) / pass.ms;
    console.log(`text pass${drawCovers ? ' (covers drawn too)' : ''}: ${pass.read} files read, ${pass.noText} without text, ${pass.failed} failed of ${list.length}; ` +
      `${readPages} pages in ${(pass.ms / 1000).toFixed(1)} s, ${perSecond.toFixed(0)} pages/s${input ? ' with the mouse moving' : ''} ` +
      `(target >= ${TARGETS.pagesPerSecond}: ${verdict(perSecond, TARGETS.pagesPerSecond, false)}); ` +
      `longest main-thread task ${pass.longest.toFixed(0)} ms (target < ${TARGETS.longTaskMs}: ${verdict(pass.longest, TARGETS.longTaskMs - 1)})`);
    for (const y of yardsticks) {
      console.log(`  against ${y.parallel} at a time: ${(perSecond / y.pagesPerSecond).toFixed(2)} x pdftotext alone, ` +
        `${(perSecond / y.pipeline.pagesPerSecond).toFixed(2)} x pdftotext and FTS5 inserts`);
    }
    if (input) {
      const s = pass.samples;
      console.log(s.length === 0 ? '  the page tells no workers in use' : `  with the mouse moved every ${INPUT_EVERY_MS} ms: ` +
        `workers in use at most ${Math.max(...s)}, ${(s.reduce((a, b) => a + b, 0) / s.length).toFixed(1)} on average, of ${s.length} samples`);
    }
    for (const frame of pass.frames) {
      const scripts = frame.scripts.filter((script) => script.duration >= 1).map((script) =>
        `${script.invoker} ${script.source} ${script.duration.toFixed(0)} ms${script.layout >= 1 ? ` (layout ${script.layout.toFixed(0)})` : ''}`);
      console.log(`  a long frame ${(frame.start / 1000).toFixed(1)} s into the pass: ${frame.duration.toFixed(0)} ms (blocking ${frame.blocking.toFixed(0)}, ` +
        `style and layout ${frame.layout.toFixed(0)}): ${scripts.join('; ') || 'no script of 1 ms or more'}`);
    }
    if (pass.problems.length > 0) {
      console.log(`  the page's errors: ${[...new Set(pass.problems)].join('; ')}`);
    }
    const d = pass.database;
    const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
    console.log(`index: ${mib(d.index)} for ${mib(d.text)} of text saved (${d.pages} pages${passOnly ? '' : `; pdftotext gave ${mib(yardsticks[0].bytes)}`}), ` +
      `${(d.index / d.text).toFixed(2)} x (target <= ${TARGETS.indexPerText}: ${verdict(d.index / d.text, TARGETS.indexPerText)}); ` +
      `the text's copy for excerpts ${mib(d.copy)} (${(d.copy / d.text).toFixed(2)} x), the files' rows ${mib(d.files)}, whole database ${mib(d.file)}`);
    if (passOnly) {
      return;
    }

    const table = queryTable(files, vocabulary());
    const asked = await queries(browser, pass, folder, list, libraryEntries, table);
    const times = asked.times.map((t) => t.ms);
    const slowest = Math.max(...times);
    console.log(`queries, the page holding ${asked.entries} files (${asked.read} read): median ${median(times).toFixed(1)} ms ` +
      `(target <= ${TARGETS.medianMs}: ${verdict(median(times), TARGETS.medianMs)}), slowest ${slowest.toFixed(1)} ms ` +
      `(target <= ${TARGETS.slowestMs}: ${verdict(slowest, TARGETS.slowestMs)})`);
    const kinds = new Map();
    for (const t of asked.times) {
      kinds.set(t.kind, [...(kinds.get(t.kind) ?? []), t]);
    }
    for (const [kind, group] of kinds) {
      const ms = group.map((t) => t.ms);
      console.log(`  ${kind}: ${group.length}, median ${median(ms).toFixed(1)} ms, slowest ${Math.max(...ms).toFixed(1)} ms ` +
        `(${group.reduce((worst, t) => (t.ms > worst.ms ? t : worst)).query}), matches shown ${group.map((t) => t.found).join('/')}`);
    }
    if (asked.problems.length > 0) {
      console.log(`  the page's errors: ${[...new Set(asked.problems)].join('; ')}`);
    }
  } finally {
    await browser.close();
    if (pass !== null) {
      rmSync(pass.program.appdata, { recursive: true, force: true });
    }
  }
}

if (isMainThread) {
  await main();
} else {
  await writeFiles(workerData);
}

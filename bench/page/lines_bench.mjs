// The page's reading-order step alone (static/text_lines.js): PDF.js reads the text
// items of a sample of the text benchmark's corpus once, then the step turns every
// page's items into its lines, round after round, timed alone; with a checksum of the
// lines (and of the parts the reader's find marks) to compare before and after a
// change to the step.
//
// Usage: node bench/page/lines_bench.mjs [--files N] [--rounds N]
//   --files   files of the corpus sampled, its first N (default 40: about 280 pages)
//   --rounds  timed rounds over the whole sample (default 9); the median counts
//   The sample is the first files of a cached corpus of texts_bench.mjs in
//   QM_BENCH_CACHE (default the temporary folder) when there is one, else the same
//   files made by texts_bench.mjs's own corpus code into a folder of that parent,
//   kept for later runs. Profile the step with node --cpu-prof.

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const CORPUS_PREFIX = 'qm-texts-corpus-v1-s20261221-f';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at < 0 ? fallback : Number(process.argv[at + 1]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The first `files` files of a cached corpus that holds at least that many, as
// texts_bench.mjs lists them, or null.
function cachedSample(cache, files) {
  for (const name of readdirSync(cache)) {
    if (!name.startsWith(CORPUS_PREFIX) || Number(name.slice(CORPUS_PREFIX.length)) < files) {
      continue;
    }
    const listFile = join(cache, name, 'files.json');
    if (existsSync(listFile)) {
      const list = JSON.parse(readFileSync(listFile, 'utf8'));
      return list.slice(0, files).map(({ path }) => join(cache, name, 'library', path));
    }
  }
  return null;
}

// The first `files` files, made by texts_bench.mjs's corpus worker (the same files
// as its corpus's first ones) unless made before.
async function sample(files) {
  const cache = process.env.QM_BENCH_CACHE ?? tmpdir();
  const cached = cachedSample(cache, files);
  if (cached !== null) {
    return cached;
  }
  const folder = join(cache, `qm-lines-sample-f${files}`);
  const listFile = join(folder, 'files.json');
  if (!existsSync(listFile)) {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    const list = [];
    await new Promise((done, fail) => {
      const worker = new Worker(new URL('./texts_bench.mjs', import.meta.url),
        { workerData: { folder, indices: Array.from({ length: files }, (_, i) => i) } });
      worker.on('message', ({ index, path }) => (list[index] = path));
      worker.on('error', fail);
      worker.on('exit', (code) => (code === 0 ? done() : fail(new Error(`the corpus worker ended with ${code}`))));
    });
    writeFileSync(`${listFile}.part`, JSON.stringify(list));
    renameSync(`${listFile}.part`, listFile);
  }
  return JSON.parse(readFileSync(listFile, 'utf8')).map((path) => join(folder, path));
}

// Every page's text items, as the page's text pass gets them.
async function pagesOf(paths) {
  const pdfjs = await import(join(ROOT, 'node_modules/pdfjs-dist/legacy/build/pdf.mjs'));
  const pages = [];
  for (const path of paths) {
    const document = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(path)), useSystemFonts: false, isEvalSupported: false }).promise;
    for (let number = 1; number <= document.numPages; number++) {
      const page = await document.getPage(number);
      pages.push((await page.getTextContent()).items);
      page.cleanup();
    }
    await document.destroy();
  }
  return pages;
}

async function main() {
  const files = option('--files', 40);
  const rounds = option('--rounds', 9);
  const { pageLineParts, pageLines } = await import(join(ROOT, 'static/text_lines.js'));
  const pages = await pagesOf(await sample(files));
  // The step may change what it is given (it should not): each round reads a fresh copy.
  const copies = () => pages.map((items) => structuredClone(items));
  const hash = createHash('sha256');
  for (const items of copies()) {
    hash.update(JSON.stringify(pageLines(items)));
    hash.update(JSON.stringify(pageLineParts(structuredClone(items))));
  }
  const times = [];
  for (let round = 0; round <= rounds; round++) {
    const input = copies();
    const started = performance.now();
    for (const items of input) {
      pageLines(items);
    }
    // The first round warms the engine up and does not count.
    if (round > 0) {
      times.push((performance.now() - started) / pages.length);
    }
  }
  const lines = pages.reduce((sum, items) => sum + (pageLines(structuredClone(items))?.length ?? 0), 0);
  console.log(`${files} files, ${pages.length} pages, ${lines} lines; ${rounds} rounds`);
  console.log(`reading order: median ${median(times).toFixed(3)} ms a page (fastest ${Math.min(...times).toFixed(3)}, slowest ${Math.max(...times).toFixed(3)})`);
  console.log(`checksum of the lines and their parts: ${hash.digest('hex').slice(0, 16)}`);
}

await main();

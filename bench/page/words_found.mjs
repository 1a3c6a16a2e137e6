// Words found, per producer: the mixed and pointed Hebrew lines of the reading-order
// suite (tests/page/hebrew_lines.mjs), written into a file by each producer, read by
// the page's text pass of the real program; for each producer, how many of the lines'
// words and phrases the program's /search_text finds on the right page, beside how
// many of them pdftotext's text of the same page holds, folded and matched the same
// way (the page's fold, the program's words, in a row).
//
// Usage: node bench/page/words_found.mjs [--yardstick] [--font NAME]
//   --yardstick  also prints pdftotext's pages as matched, and what is not found there
//   --font       the Hebrew font of LibreOffice's file (default David CLM)
//   QUILLMERE_EXE, the built program (its folder's static/ holds the page's fold);
//   run it in a network namespace of its own, as the other page benchmarks.

import { spawnSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { HEBREW_FONT, libreOfficePdf, LINES, phrases, PRODUCERS, words } from '../../tests/page/hebrew_lines.mjs';
import { ADDRESS, answerOnPage, configWith, launchBrowser, libraryReady, openPage, programPath, startProgram, tempFolder, waitFor, writeLibrary } from '../../tests/page/support.mjs';

const TARGET = 1;
const READ_MS = 300000;
const { fold } = await import(pathToFileURL(join(dirname(process.env.QUILLMERE_EXE ?? ''), 'static', 'text.js')).href);

// Every word of each line, and every phrase (two words in a row, the whole line), with
// the page it is on.
function queries() {
  return LINES.flatMap((line, index) => [...words(line.text), ...phrases(line.text)].map((query) => ({ query, page: index + 1 })));
}

// A text as the words a search matches: folded, its words the runs of letters and
// digits (everything else separates them, as base/search_words.h has it), joined by
// one space and framed by spaces, so that a query's words match whole and in a row.
// The program also finds a Hebrew word with prefix letters written onto it; the lines'
// words are matched as they are.
const matched = (text) => ` ${(fold(text).match(/[\p{L}\p{N}]+/gu) ?? []).join(' ')} `;

async function foundByProgram(path, { query, page }) {
  const quoted = query.includes(' ') ? `"${query}"` : query;
  const answer = await (await fetch(`${ADDRESS}search_text?q=${encodeURIComponent(quoted)}&limit=100`)).json();
  return answer.matches.some((match) => match.path === path && match.page === page);
}

function pdftotextPage(file, page) {
  const run = spawnSync('pdftotext', ['-enc', 'UTF-8', '-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' });
  if (run.status !== 0) {
    throw new Error(`pdftotext failed on ${file}: ${run.stderr}`);
  }
  return matched(run.stdout);
}

async function main() {
  const library = writeLibrary(tempFolder('qm-words-'), PRODUCERS.map((producer) => producer.file));
  const browser = await launchBrowser();
  let program = null;
  try {
    const texts = LINES.map((line) => line.text);
    const at = process.argv.indexOf('--font');
    const font = at > 0 ? process.argv[at + 1] : HEBREW_FONT;
    for (const producer of PRODUCERS) {
      const make = producer.name === 'LibreOffice' ? () => libreOfficePdf(texts, font) : producer.make;
      writeFileSync(join(library, producer.file), await make(browser, texts));
    }
    program = await startProgram({ config: configWith([programPath(library)]) });
    const page = await openPage(browser);
    await libraryReady(page);
    await waitFor(async () => {
      const shown = await answerOnPage(page, '/text_status');
      return shown !== null && shown.answer.read.length === PRODUCERS.length;
    }, READ_MS, 'every file read');
    await page.context().close();

    const all = queries();
    const rows = [];
    for (const producer of PRODUCERS) {
      const file = join(library, producer.file);
      const path = programPath(file);
      const yardstick = LINES.map((line, index) => pdftotextPage(file, index + 1));
      let program = 0;
      let pdftotext = 0;
      const missed = [];
      const yardstickMissed = [];
      for (const entry of all) {
        const byProgram = await foundByProgram(path, entry);
        const byPdftotext = yardstick[entry.page - 1].includes(matched(entry.query));
        program += byProgram ? 1 : 0;
        pdftotext += byPdftotext ? 1 : 0;
        if (!byProgram) {
          missed.push(`page ${entry.page}: ${entry.query}`);
        }
        if (!byPdftotext) {
          yardstickMissed.push(`page ${entry.page}: ${entry.query}`);
        }
      }
      rows.push({ producer: producer.name, program, pdftotext, missed, yardstickMissed, yardstick });
    }
    const percent = (count) => `${((100 * count) / all.length).toFixed(1)}%`;
    console.log(`| producer | found by /search_text | found in pdftotext's text | target |`);
    console.log('| --- | --- | --- | --- |');
    for (const row of rows) {
      const verdict = row.program / all.length >= TARGET ? 'met' : 'missed';
      console.log(`| ${row.producer} | ${row.program} of ${all.length} (${percent(row.program)}) | ${row.pdftotext} of ${all.length} (${percent(row.pdftotext)}) | 100%: ${verdict} |`);
    }
    for (const row of rows.filter((row) => row.missed.length > 0)) {
      console.log(`\n${row.producer}, not found by /search_text:\n  ${row.missed.join('\n  ')}`);
    }
    if (process.argv.includes('--yardstick')) {
      for (const row of rows) {
        console.log(`\n${row.producer}, pdftotext's pages, folded:\n  ${row.yardstick.join('\n  ')}\nnot found there:\n  ${row.yardstickMissed.join('\n  ')}`);
      }
    }
  } finally {
    await browser.close();
    await program?.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

await main();

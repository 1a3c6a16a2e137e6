// Lines of Hebrew mixed with numbers, Latin words and punctuation, pointed lines and
// headings, and the same lines written into PDF files the ways real producers write
// them: Chromium's print to PDF (runs drawn left to right, points as glyphs of their
// own), and with pdf-lib glyph by glyph, in the order seen with each point drawn
// after its letter as older producers do, or in reading order with the pen moving
// leftwards; and LibreOffice's writer, from a document of right-to-left paragraphs in
// the Hebrew fonts its Hebrew locale uses. One line a page.

import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

export const LINES = [
  { name: 'numbers inside Hebrew', text: 'זמן 1446 לכמהדורה והירח 348 שקט והעבד הקרנף הסגול ישן' },
  { name: 'a heading', text: 'פרק 1 מבוא' },
  { name: 'a Latin word and a decimal number', text: 'הספרייה NumPy בגרסה 1.26 היא הטובה ביותר.' },
  { name: 'brackets and commas', text: 'ובשמע 1496 תוצאה (ראו טבלה) נמצאה בספר, לא בקובץ.' },
  { name: 'Latin words and a percentage', text: 'שיעור של 25% מהתלמידים קראו את Harry Potter בשנת 2023' },
  { name: 'a number after a Latin word', text: 'התוכנה כתובה בשפת Python 3 ורצה מהר' },
  { name: 'Genesis 1:1 pointed', text: 'בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ' },
  { name: 'Genesis 1:3 pointed', text: 'וַיֹּאמֶר אֱלֹהִים יְהִי אוֹר וַיְהִי אוֹר' },
  { name: 'Genesis 1:2 pointed', text: 'וְהָאָרֶץ הָיְתָה תֹהוּ וָבֹהוּ וְחֹשֶׁךְ עַל פְּנֵי תְהוֹם' },
  { name: 'Psalm 23:1 pointed', text: 'מִזְמוֹר לְדָוִד יְהוָה רֹעִי לֹא אֶחְסָר' },
  { name: 'Psalm 23:2 pointed', text: 'בִּנְאוֹת דֶּשֶׁא יַרְבִּיצֵנִי עַל מֵי מְנֻחוֹת יְנַהֲלֵנִי' },
  { name: 'Psalm 23:3 pointed', text: 'נַפְשִׁי יְשׁוֹבֵב יַנְחֵנִי בְמַעְגְּלֵי צֶדֶק לְמַעַן שְׁמוֹ' },
  { name: 'Psalm 23:4 pointed', text: 'גַּם כִּי אֵלֵךְ בְּגֵיא צַלְמָוֶת לֹא אִירָא רָע כִּי אַתָּה עִמָּדִי' },
  { name: 'Psalm 23:5 pointed', text: 'תַּעֲרֹךְ לְפָנַי שֻׁלְחָן נֶגֶד צֹרְרָי דִּשַּׁנְתָּ בַשֶּׁמֶן רֹאשִׁי כּוֹסִי רְוָיָה' },
  { name: 'a Latin line', text: 'Émile Zola wrote 20 novels' },
];

const POINT = /[\u0591-\u05c7]/;
const HEBREW_LETTER = /[\u05d0-\u05ea]/;
const LATIN_LETTER = /[A-Za-z\u00c0-\u024f]/;
const MIRRORED = { '(': ')', ')': '(' };

// A text's letters, each with the points written after it.
export function clusters(text) {
  const out = [];
  for (const character of text) {
    if (out.length > 0 && POINT.test(character)) {
      out[out.length - 1] += character;
    } else {
      out.push(character);
    }
  }
  return out;
}

// The line in the order seen, left to right, for a right-to-left paragraph: its
// words turned round, each Hebrew word's letters turned round and its brackets
// mirrored, and each run of words without Hebrew kept as it is. A run goes on over a
// blank only once it holds a Latin letter (digits after a Latin word join it); these
// lines put no punctuation where a Latin or number run meets a Hebrew word.
export function seenOrder(line) {
  const groups = [];
  for (const word of line.split(' ')) {
    const last = groups.at(-1);
    if (HEBREW_LETTER.test(word)) {
      groups.push({ hebrew: true, words: [word] });
    } else if (last && !last.hebrew && last.words.some((w) => LATIN_LETTER.test(w))) {
      last.words.push(word);
    } else {
      groups.push({ hebrew: false, words: [word] });
    }
  }
  if (!groups.some((group) => group.hebrew)) {
    return clusters(line);
  }
  const seen = [];
  for (const group of groups.reverse()) {
    if (seen.length > 0) {
      seen.push(' ');
    }
    const words = group.hebrew ? group.words.map((word) => clusters(word).reverse().map((c) => MIRRORED[c] ?? c)) : [clusters(group.words.join(' '))];
    seen.push(...words.flat());
  }
  return seen;
}

// The words of a line as a user copies them, without the punctuation around them.
export function words(line) {
  return line.split(' ').map((word) => word.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '')).filter((word) => word !== '');
}

// Every phrase of two words in a row, and the whole line.
export function phrases(line) {
  const all = words(line);
  const pairs = all.slice(1).map((word, i) => `${all[i]} ${word}`);
  return all.length > 2 ? [...pairs, all.join(' ')] : pairs;
}

export const Drawing = Object.freeze({ SEEN: 'seen', LEFTWARDS: 'leftwards' });

// The lines written with pdf-lib, one line a page, glyph by glyph as the text is seen
// (pdf-lib's own layout would turn Hebrew round again). SEEN writes each line as one
// string in the order seen, left to right, each point right after its letter with no
// advance of its own, as older producers write them; LEFTWARDS draws each glyph on
// its own where it is seen, in reading order, the pen going back to the left for each
// (a point over the start of its letter).
export async function glyphPdf(lines, drawing, { width = 560, height = 120, size = 14 } = {}) {
  const { PDFDocument, PDFHexString, beginText, endText, moveText, setFontAndSize, showText } = await import('pdf-lib');
  const fontkit = (await import('@pdf-lib/fontkit')).default;
  const document = await PDFDocument.create();
  document.registerFontkit(fontkit);
  const font = await document.embedFont(readFileSync(FONT), { subset: true });
  for (const line of lines) {
    const page = document.addPage([width, height]);
    const seen = seenOrder(line).flatMap((cluster) => [...cluster]);
    if (drawing === Drawing.SEEN) {
      const name = page.node.newFontDictionary('F', font.ref);
      const glyphs = PDFHexString.of(seen.map((glyph) => font.encodeText(glyph).asString()).join(''));
      page.pushOperators(beginText(), setFontAndSize(name, size), moveText(20, height / 2), showText(glyphs), endText());
      continue;
    }
    const placed = [];
    let x = 20;
    for (const glyph of seen) {
      const advance = font.widthOfTextAtSize(glyph, size);
      placed.push({ glyph, x: advance === 0 ? placed.at(-1)?.x ?? x : x });
      x += advance;
    }
    for (const { glyph, x: at } of placed.reverse()) {
      if (glyph !== ' ') {
        page.drawText(glyph, { x: at, y: height / 2, size, font });
      }
    }
  }
  return Buffer.from(await document.save());
}

// The lines printed to PDF by Chromium from a right-to-left page, one a page.
export async function chromiumPdf(browser, lines) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const body = lines.map((line) => `<p>${line.replace(/[&<>]/g, (c) => `&#${c.charCodeAt(0)};`)}</p>`).join('');
    await page.setContent(`<!doctype html><html lang="he" dir="rtl"><meta charset="utf-8"><style>
      @page { size: 560px 120px; margin: 0 }
      body { margin: 0; font: 18px 'DejaVu Sans' }
      p { margin: 40px 20px; break-after: page }
    </style><body>${body}</body></html>`);
    return await page.pdf({ width: '560px', height: '120px', printBackground: false });
  } finally {
    await context.close();
  }
}


// What a conversion may take at most: a guard against a writer that hangs.
const CONVERSION_MS = 180000;
const escaped = (text) => text.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);

// The Hebrew font LibreOffice's Hebrew locale gives a text (Culmus).
export const HEBREW_FONT = 'David CLM';

// The lines as a flat OpenDocument text of right-to-left paragraphs, one a page, in
// `font` for Hebrew and DejaVu Serif for Latin (LibreOffice's Liberation Serif is not
// on these machines).
export function hebrewDocument(lines, font = HEBREW_FONT) {
  const paragraphs = lines.map((line, i) => `<text:p text:style-name="${i === 0 ? 'Standard' : 'Page'}">${escaped(line)}</text:p>`).join('\n');
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
<style:font-face style:name="${escaped(font)}" svg:font-family="'${escaped(font)}'"/>
<style:font-face style:name="DejaVu Serif" svg:font-family="'DejaVu Serif'"/>
</office:font-face-decls>
<office:styles>
<style:default-style style:family="paragraph">
<style:paragraph-properties style:writing-mode="rl-tb"/>
<style:text-properties style:font-name="DejaVu Serif" fo:font-size="14pt" style:font-name-complex="${escaped(font)}" style:font-size-complex="14pt" style:language-complex="he" style:country-complex="IL"/>
</style:default-style>
<style:style style:name="Standard" style:family="paragraph"/>
</office:styles>
<office:automatic-styles>
<style:page-layout style:name="Small"><style:page-layout-properties fo:page-width="16cm" fo:page-height="4cm" fo:margin-top="1cm" fo:margin-bottom="1cm" fo:margin-left="1cm" fo:margin-right="1cm" style:writing-mode="rl-tb"/></style:page-layout>
<style:style style:name="Page" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:break-before="page"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="Small"/></office:master-styles>
<office:body><office:text>
${paragraphs}
</office:text></office:body></office:document>
`;
}

// The lines converted to PDF by LibreOffice's writer (soffice --headless), in `font`
// for Hebrew, with a
// home and a profile of its own in a temporary folder, so that it never touches the
// user's and runs beside other conversions.
export async function libreOfficePdf(lines, font = HEBREW_FONT) {
  const folder = mkdtempSync(join(tmpdir(), 'qm-writer-'));
  try {
    writeFileSync(join(folder, 'lines.fodt'), hebrewDocument(lines, font));
    await promisify(execFile)('soffice', [`-env:UserInstallation=${pathToFileURL(join(folder, 'profile')).href}`,
      '--headless', '--norestore', '--convert-to', 'pdf', '--outdir', folder, join(folder, 'lines.fodt')],
    { env: { ...process.env, HOME: join(folder, 'home') }, timeout: CONVERSION_MS }).catch((error) => {
      throw error.code === 'ENOENT' ? new Error('soffice is not installed: scripts/setup-deps test installs LibreOffice\'s writer') : error;
    });
    return readFileSync(join(folder, 'lines.pdf'));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Each producer with the file of the lines it writes, below the library, and the name
// the library shows for it.
export const PRODUCERS = [
  { name: 'Chromium', file: 'שורות/Chromium.pdf', shown: 'Chromium', make: (browser, lines) => chromiumPdf(browser, lines) },
  { name: 'pdf-lib, in the order seen', file: 'שורות/Seen order.pdf', shown: 'Seen order', make: (browser, lines) => glyphPdf(lines, Drawing.SEEN) },
  { name: 'pdf-lib, drawn leftwards', file: 'שורות/Leftwards.pdf', shown: 'Leftwards', make: (browser, lines) => glyphPdf(lines, Drawing.LEFTWARDS) },
  { name: 'LibreOffice', file: 'שורות/LibreOffice.pdf', shown: 'LibreOffice', make: (browser, lines) => libreOfficePdf(lines) },
];

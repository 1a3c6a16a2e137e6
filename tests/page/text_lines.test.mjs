// A page's lines in reading order from PDF.js's text items (static/text_lines.js),
// and the bidirectional ordering under them (static/bidi.js). The items are written as
// PDF.js gives them for the files of each kind: runs from left to right as Chromium
// draws a line, glyphs with their points apart, glyphs drawn from right to left.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Direction, reordered } from '../../static/bidi.js';
import { pageLines, readsBackwards } from '../../static/text_lines.js';
import { pageText } from '../../static/text_pieces.js';

const HEBREW = /[\u0590-\u05ff]/;

// An item of `str` drawn from `x`, `width` long, on the baseline `y`, 12 points high;
// right to left when it holds Hebrew, unless `dir` says otherwise.
function item(str, x, width, { y = 700, size = 12, dir = HEBREW.test(str) ? 'rtl' : 'ltr' } = {}) {
  return { str, dir, width, height: size, transform: [size, 0, 0, size, x, y], hasEOL: false };
}

// Items of one glyph each, touching, from `x` to the right, each 6 points wide but
// points, 0 wide and drawn where the glyph before them begins: `list` in the order drawn.
function glyphs(list, x) {
  const items = [];
  let at = x;
  let last = x;
  for (const glyph of list) {
    if (/^[\u0591-\u05c7]$/.test(glyph)) {
      items.push(item(glyph, last, 0));
    } else {
      items.push(item(glyph, at, 6));
      last = at;
      at += 6;
    }
  }
  return items;
}

describe('a page\'s lines in reading order', () => {
  const cases = [
    {
      name: 'Hebrew runs with numbers, drawn left to right',
      items: [
        item('שקט והעבד הקרנף הסגול ישן', 214.9, 172), item(' ', 386.9, 5.7), item('348', 391.2, 25.8), item(' ', 416.9, 5.7),
        item('לכמהדורה והירח', 421.2, 96.5), item(' ', 517.8, 5.7), item('1446', 522.1, 34.4), item(' ', 556.4, 5.7),
        item('זמן', 560.7, 17.5),
      ],
      lines: ['זמן 1446 לכמהדורה והירח 348 שקט והעבד הקרנף הסגול ישן'],
    },
    {
      name: 'a heading',
      items: [item('מבוא', 505.8, 29.7), item(' ', 535.4, 5.7), item('1', 539.7, 8.6), item(' ', 548.3, 5.7), item('פרק', 552.6, 25.6)],
      lines: ['פרק 1 מבוא'],
    },
    {
      name: 'a Latin word, a decimal number and brackets seen mirrored',
      items: [
        item('היא הטובה.', 279.3, 67.3), item(' ', 346.6, 5.7), item('(', 350.9, 5.3), item('חדשה', 356.2, 34.6), item(')', 390.8, 5.3),
        item(' ', 396, 5.7), item('1.26', 400.3, 30.1), item(' ', 430.4, 5.7), item('בגרסה', 434.7, 38.6), item(' ', 473.2, 5.7),
        item('NumPy', 477.5, 47.9), item(' ', 525.5, 5.7), item('הספרייה', 529.8, 48.5),
      ],
      lines: ['הספרייה NumPy בגרסה 1.26 (חדשה) היא הטובה.'],
    },
    {
      name: 'the spaces where the pen jumps, none between touching runs',
      items: [item('עולם', 100, 30), item('שלום', 136, 30), item('ה', 166, 6)],
      lines: ['השלום עולם'],
    },
    {
      name: 'a run drawn twice, for bold, counted once',
      items: [item('Bold words', 100, 60), item('Bold words', 100.4, 60), item('plain', 166, 30)],
      lines: ['Bold words plain'],
    },
    {
      name: 'a narrow letter twice in a row kept twice',
      items: [item('ה', 100, 6), item('י', 106, 3), item('י', 109, 3), item('י', 112, 3), item('ר', 115, 6)],
      lines: ['ריייה'],
    },
    {
      name: 'runs laid over each other kept apart',
      items: [item('stamp', 100, 40), item('over', 110, 30)],
      lines: ['stamp over'],
    },
    {
      name: 'a run with its brackets turned round by PDF.js',
      items: [item(')ראו טבלה(', 100, 60)],
      lines: ['(ראו טבלה)'],
    },
    {
      name: 'a Latin line on a Hebrew page',
      items: [item('Émile Zola', 100, 60), item('שלום', 100, 30, { y: 670 })],
      lines: ['Émile Zola', 'שלום'],
    },
    {
      name: 'a Latin run PDF.js left as drawn, its Hebrew word in the order seen',
      items: [item('the word םולש means peace', 100, 150, { dir: 'ltr' })],
      lines: ['the word שלום means peace'],
    },
    {
      // PDF.js reads a run drawn "םולש ab 3" as "3 ab שלום": the number apart from the Latin word before it.
      name: 'a run PDF.js read with a number apart from its Latin word',
      items: [item('התוכנה בשפת 3 Python ורצה', 100, 150)],
      lines: ['התוכנה בשפת Python 3 ורצה'],
    },
    {
      name: 'a run still in the order seen, told by its final letters',
      items: [item('םלועה לכ םולש', 100, 80)],
      lines: ['שלום כל העולם'],
    },
    {
      name: 'a line drawn from right to left, glyph by glyph',
      items: [item('ש', 160, 6), item('ל', 154, 6), item('ו', 148, 6), item('ם', 142, 6), item('ע', 130, 6), item('ו', 124, 6), item('ל', 118, 6), item('ם', 112, 6)],
      lines: ['שלום עולם'],
    },
    {
      name: 'a run drawn from right to left inside one item',
      items: [item('םלוע םולש', 160, -60)],
      lines: ['שלום עולם'],
    },
    {
      // Chromium: a point a little before its letter, drawn before it, and a zero-wide space PDF.js adds.
      name: 'points apart from their letters, as Chromium draws them',
      items: [
        item('ית', 100, 9), item('שִׁ', 109, 7), item('א', 116, 6), item('\u05b5', 121.5, 0), item(' ', 122, 0), item('ר', 122, 6),
        item('\u05b0\u05bc', 127.4, 0), item('ב', 128, 6),
      ],
      lines: ['בְּרֵאשִׁית'],
    },
    {
      // Chromium again: under a narrow letter a point stands well left of it, nearer the letter before.
      name: 'a point drawn before its letter goes to it, as the line\'s other points did',
      items: [
        item('י', 386.4, 3.02), item('\u05b4', 389.66, 0), item('ה', 389.47, 8.82), item('\u05b0', 395.48, 0), item(' ', 398.29, 0),
        item('י', 398.29, 3.02), item('\u05b7', 398.78, 0), item(' ', 401.31, 0), item('ו', 401.31, 3.68),
      ],
      lines: ['וַיְהִי'],
    },
    {
      // The vav's item begins where its point does, left of the vav: no space between it and the next letter.
      name: 'a line that draws its spaces apart only by them',
      items: [item('ב', 320.94, 7.8), item('וּ', 324.73, 3.68), item('שׁ', 332.42, 9.56), item(' ', 341.99, 5.72), item('גם', 347.71, 15)],
      lines: ['גם שׁוּב'],
    },
    {
      name: 'points drawn after their letters where each begins',
      items: glyphs(['ם', 'י', 'ה', '\u05b4', 'ל', '\u05b9', 'א', '\u05b1'], 100),
      lines: ['אֱלֹהִים'],
    },
    {
      name: 'a point drawn higher than its line stays on it',
      items: [item('\u05bc', 96, 0, { y: 701.5 }), item('ו', 100, 3), item('ה', 103, 6), item('ת', 109, 6), item('\u05b9', 108.5, 0), item('אחר', 100, 20, { y: 670 })],
      lines: ['תֹהוּ', 'אחר'],
    },
    {
      name: 'a run whose points come before their letters',
      items: [item('\u05b0ו\u05b8ה\u05b8א\u05b6רץ', 100, 40)],
      lines: ['וְהָאָרֶץ'],
    },
    {
      // Drawn "ר ו ֹ א  י ה ִ י ְ", letter before point; a word that begins with a point tells them all.
      name: 'a run whose points come before their letters, told by one word',
      items: [item('\u05b0י\u05b4הי א\u05b9ור', 100, 50)],
      lines: ['יְהִי אוֹר'],
    },
    // LibreOffice draws a letter and its dagesh, dots or holam male as one glyph whose
    // text is the letter and its points, given to the glyph for the first cluster it
    // drew; PDF.js turns that text round with the run, takes the glyph for a point of
    // no width and leaves its room as a blank, or a space inside the run.
    {
      name: 'a letter and its point drawn as one glyph',
      items: [item('א\u05b9ור', 100, 20)],
      lines: ['אוֹר'],
    },
    {
      name: 'points drawn apart, each before its letter, in reading order once turned round',
      items: [item('ב\u05b8\u05bcר\u05b8א ש\u05b8\u05c1ם', 100, 40)],
      lines: ['בָּרָא שָׁם'],
    },
    {
      name: 'a glyph of letter and point ending a word, without the space after it',
      items: [item('ת\u05b9ה \u05bcו', 100, 18)],
      lines: ['תֹהוּ'],
    },
    {
      name: 'glyphs of no width in their rooms, their points given once and their vowels drawn apart',
      items: [
        item('ר\u05b8א', 190, 17.98, { size: 14 }),
        item('\u05bc\u05b8ב\u05b8', 211.6, 0, { size: 14 }),
        item(' ', 207.98, 12.32, { size: 14, dir: 'ltr' }),
        item('ית', 220.3, 12.32, { size: 14 }),
        item('\u05c1\u05b4ש\u05b4', 237, 0, { size: 14 }),
        item(' ', 232.62, 8.58, { size: 14, dir: 'ltr' }),
        item('ר\u05b5א', 241.2, 15.5, { size: 14 }),
        item('\u05bc\u05b8ב\u05b0', 260.2, 0, { size: 14 }),
      ],
      lines: ['בְּרֵאשִׁית בָּרָא'],
    },
    {
      name: 'a glyph of no width given the vowel of the cluster it was first drawn for',
      items: [item('ר', 100, 8), item('\u05c1\u05b6ש', 108, 0), item(' ', 108, 8.5, { dir: 'ltr' }), item('א', 116.5, 7)],
      lines: ['אשׁר'],
    },
    {
      name: 'a point drawn after a glyph of no width, of the letter after it',
      items: [item(' ', 92, 8, { dir: 'ltr' }), item('\u05b5\u05b0ך', 100, 0), item('א\u05b5ל', 100, 14)],
      lines: ['אֵלֵךְ'],
    },
    {
      name: 'a point drawn right before the run it sits over',
      items: [item('\u05b7', 103, 0), item('א\u05b5ת ה', 100, 24)],
      lines: ['אֵת הַ'],
    },
    {
      name: 'brackets given as read',
      items: [item('תוצאה (ראו טבלה) נמצאה', 100, 120)],
      lines: ['תוצאה (ראו טבלה) נמצאה'],
    },
    {
      name: 'lines by their baselines, empty ones left out',
      items: [item('ראשונה', 100, 40), item('', 100, 0), item('שנייה', 100, 35, { y: 660 }), item('  ', 100, 5, { y: 630 })],
      lines: ['ראשונה', 'שנייה'],
    },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(pageLines(c.items), c.lines.map((line) => line.normalize('NFC'))));
  }

  it('keeps the order drawn for items that do not say where they stand', () => {
    assert.equal(pageLines([{ str: 'a' }, { str: 'b' }]), null);
    assert.equal(pageText([{ str: 'two' }, { str: 'words', hasEOL: true }, { str: 'next' }]), 'two words\nnext');
  });

  it('joins the lines as the page\'s text', () => {
    assert.equal(pageText([item('מבוא', 100, 30), item('1', 136, 6), item('פרק', 148, 20), item('שנייה', 100, 35, { y: 660 })]), 'פרק 1 מבוא\nשנייה');
  });

  const votes = [
    { text: 'שלום עולם', backwards: false },
    { text: 'םולש םלוע', backwards: true },
    { text: 'ךלמה', backwards: true },
    { text: 'ספר טוב', backwards: false },
    { text: 'םולש ילש ךלמ', backwards: true },
    { text: 'ם ו', backwards: false },
  ];
  for (const c of votes) {
    it(`tells "${c.text}" ${c.backwards ? 'reads backwards' : 'reads forwards'}`, () => assert.equal(readsBackwards(c.text), c.backwards));
  }
});

describe('the bidirectional order', () => {
  const cases = [
    { name: 'Hebrew with a number', text: 'פרק 12 מבוא', base: Direction.RTL, seen: 'אובמ 12 קרפ' },
    { name: 'a Latin run in Hebrew', text: 'הספרייה NumPy בגרסה 1.26', base: Direction.RTL, seen: '1.26 הסרגב NumPy היירפסה' },
    { name: 'brackets mirrored', text: 'טבלה (ראו)', base: Direction.RTL, seen: '(ואר) הלבט' },
    { name: 'a percentage', text: 'שיעור 25% בלבד', base: Direction.RTL, seen: 'דבלב 25% רועיש' },
    { name: 'a number after a Latin word joins it', text: 'כתוב Python 3 כאן', base: Direction.RTL, seen: 'ןאכ Python 3 בותכ' },
    { name: 'Hebrew in a Latin line', text: 'the word שלום here', base: Direction.LTR, seen: 'the word םולש here' },
    { name: 'a point stays with its letter in the order seen', text: 'שִׁ', base: Direction.RTL, seen: '\u05c1\u05b4ש' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.equal(reordered(c.text, c.base), c.seen);
      assert.equal(reordered(c.seen, c.base), c.text, 'and back');
    });
  }
});

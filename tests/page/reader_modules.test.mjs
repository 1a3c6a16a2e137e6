// The reader's modules under node alone: zoom and the column of pages, the
// position the program keeps, finding text in a page's items, the list ordered
// by last read, and the ranges of the file the reader hands PDF.js.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { entriesAt, readEntries, readFirst } from '../../static/library_order.js';
import { findTerm, findWords, pageText, piecesOf, spansOf } from '../../static/viewer_find.js';
import { foldedWithOrigins, occurrences } from '../../static/text.js';
import { RangeLoadingTask } from '../../static/viewer_ranges.js';
import {
  CSS_UNITS, GAP, MAX_SCALE, MIN_SCALE, PageColumn, readPosition, readShare, scaleFor, stepScale,
} from '../../static/viewer_layout.js';

describe('zoom', () => {
  const portrait = { width: 600, height: 800 };
  const landscape = { width: 800, height: 600 };
  // A view whose inner width shows a 600-point page at scale 1 exactly.
  const view = { width: 600 * CSS_UNITS + 2 * GAP, height: 400 * CSS_UNITS + 2 * GAP };
  const cases = [
    { name: 'a number is the scale', zoom: 1.5, page: portrait, scale: 1.5 },
    { name: 'a number beyond the range is held in it', zoom: 40, page: portrait, scale: MAX_SCALE },
    { name: 'page width', zoom: 'page-width', page: portrait, scale: 1 },
    { name: 'whole page, limited by the height', zoom: 'page-fit', page: portrait, scale: 0.5 },
    { name: 'auto fits a portrait page to the width', zoom: 'auto', page: portrait, scale: 1 },
    { name: 'auto shows a landscape page whole', zoom: 'auto', page: landscape, scale: 400 / 600 },
    { name: 'auto never enlarges past 125%', zoom: 'auto', page: { width: 200, height: 300 }, scale: 1.25 },
  ];
  for (const c of cases) {
    it(c.name, () => assert.ok(Math.abs(scaleFor(c.zoom, c.page, view) - c.scale) < 1e-9, `${scaleFor(c.zoom, c.page, view)}`));
  }

  it('steps to the next size either way, and stops at the ends', () => {
    const steps = [[1, 1, 1.1], [1.05, 1, 1.1], [1, -1, 0.9], [0.25, -1, MIN_SCALE], [10, 1, MAX_SCALE], [1.1, -1, 1]];
    for (const [from, direction, to] of steps) {
      assert.equal(stepScale(from, direction), to, `${from} ${direction > 0 ? 'up' : 'down'}`);
    }
  });
});

describe('the column of pages', () => {
  function column() {
    const made = new PageColumn(4, { width: 72, height: 72 });
    made.layOut(1 / CSS_UNITS, 0);
    return made;
  }

  it('stacks the pages with a gap around each', () => {
    const made = column();
    assert.deepEqual([1, 2, 3, 4].map((n) => made.top(n)), [GAP, 72 + 2 * GAP, 144 + 3 * GAP, 216 + 4 * GAP]);
    assert.equal(made.height, 288 + 5 * GAP);
  });

  it('knows the page under a point, the gap above a page counting as that page', () => {
    const made = column();
    const cases = [[0, 1], [GAP + 71, 1], [GAP + 73, 2], [made.top(2), 2], [made.top(4) + 50, 4], [1e6, 4]];
    for (const [y, page] of cases) {
      assert.equal(made.pageAt(y), page, `y ${y}`);
    }
  });

  it('turns a place into a point and back', () => {
    const made = column();
    for (const place of [{ page: 1, top: 0 }, { page: 3, top: 0.5 }, { page: 4, top: 1 }]) {
      assert.deepEqual(made.placeOf(made.pointOf(place.page, place.top)), place);
    }
  });

  it('moves the pages after one whose size turns out other than assumed', () => {
    const made = column();
    assert.equal(made.setSize(2, { width: 72, height: 144 }), true);
    assert.equal(made.setSize(2, { width: 72, height: 144 }), false);
    made.layOut(1 / CSS_UNITS, 0);
    assert.equal(made.top(3), 216 + 3 * GAP);
  });

  it('swaps width and height of turned pages', () => {
    const made = new PageColumn(1, { width: 100, height: 200 });
    made.layOut(1, 90);
    assert.deepEqual(made.shownSize(1), { width: Math.floor(200 * CSS_UNITS), height: Math.floor(100 * CSS_UNITS) });
  });
});

describe('positions', () => {
  const good = { page: 7, pages: 20, zoom: 1.5, top: 0.25, rotation: 90 };
  const cases = [
    { name: 'a whole position', value: good, kept: good },
    { name: 'a zoom mode', value: { ...good, zoom: 'page-fit' }, kept: { ...good, zoom: 'page-fit' } },
    { name: 'a page past the last', value: { ...good, page: 21 }, kept: null },
    { name: 'page zero', value: { ...good, page: 0 }, kept: null },
    { name: 'a zoom out of range', value: { ...good, zoom: 12 }, kept: null },
    { name: 'an unknown zoom mode', value: { ...good, zoom: 'huge' }, kept: null },
    { name: 'a top below the page', value: { ...good, top: 1.5 }, kept: null },
    { name: 'a slanted turn', value: { ...good, rotation: 45 }, kept: null },
    { name: 'missing fields', value: { page: 1 }, kept: null },
    { name: 'nothing', value: null, kept: null },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(readPosition(c.value), c.kept));
  }

  it('tells how much was read from the page reached', () => {
    assert.equal(readShare({ page: 5, pages: 20 }), 0.25);
    assert.equal(readShare({ page: 1, pages: 1 }), 1);
  });
});

describe('finding text in a page', () => {
  const items = [{ str: 'בְּרֵאשִׁית בָּרָא', hasEOL: false }, { str: ' אֱלֹהִים', hasEOL: true }, { str: 'Café', hasEOL: false }];
  const { text, parts } = pageText(items);

  it('counts each occurrence, neighbours apart', () => {
    assert.deepEqual(occurrences(foldedWithOrigins('abab'), 'ab'), [[0, 2], [2, 4]]);
  });

  const cases = [
    { query: 'ברא', count: 2 },
    { query: 'אלהים', count: 1 },
    { query: '  ברא   אלהים ', count: 1 },
    { query: 'CAFE', count: 1 },
    { query: 'קפה', count: 0 },
  ];
  for (const { query, count } of cases) {
    it(`finds "${query.trim()}" ${count} times`, () => {
      assert.equal(occurrences(foldedWithOrigins(text), findTerm(query)).length, count);
    });
  }

  it('splits a match into the pieces of the items it spans', () => {
    const [span] = occurrences(foldedWithOrigins(text), findTerm('ברא אלהים'));
    const pieces = piecesOf(span, parts);
    assert.deepEqual(pieces.map(([item]) => item), [0, 1]);
    const [, from, to] = pieces[1];
    assert.equal(items[1].str.slice(from, to), ' אֱלֹהִים');
    assert.equal(items[0].str.slice(pieces[0][1], pieces[0][2]), 'בָּרָא');
  });
});

// Items as PDF.js gives a Hebrew line Chromium drew, its runs from left to right: the
// find reads the line in reading order, as the library's text search does, and marks
// each match in the items it came from.
describe('finding text in a page of Hebrew lines', () => {
  const item = (str, x, width, y = 700) => ({ str, dir: /[א-ת]/.test(str) ? 'rtl' : 'ltr', width, transform: [12, 0, 0, 12, x, y], hasEOL: false });
  const items = [
    item('היא הטובה', 279, 60), item(' ', 339, 5), item('1.26', 344, 25), item(' ', 369, 5), item('בגרסה', 374, 35), item(' ', 409, 5),
    item('NumPy', 414, 40), item(' ', 454, 5), item('הספרייה', 459, 45),
    item('ית', 100, 9, 670), item('שִׁ', 109, 7, 670), item('א', 116, 6, 670), item('\u05b5', 121.5, 0, 670), item('ר', 122, 6, 670),
    item('\u05b0\u05bc', 127.4, 0, 670), item('ב', 128, 6, 670),
  ];
  const { text, parts } = pageText(items);
  const marked = (query) => occurrences(foldedWithOrigins(text), findTerm(query))
    .map((span) => piecesOf(span, parts).map(([at, from, to]) => items[at].str.slice(from, to)).join('|'));

  const cases = [
    { query: 'הספרייה NumPy', marked: ['NumPy|הספרייה'] },
    { query: 'NumPy בגרסה 1.26', marked: ['1.26|בגרסה|NumPy'] },
    { query: '1.26 היא', marked: ['היא|1.26'] },
    { query: 'בראשית', marked: ['ית|שִׁ|א|\u05b5|ר|\u05b0\u05bc|ב'] },
    { query: 'ראש', marked: ['שִׁ|א|\u05b5|ר'] },
    { query: 'הטובה 1.26', marked: [] },
  ];
  for (const c of cases) {
    it(`finds and marks "${c.query}"`, () => assert.deepEqual(marked(c.query), c.marked));
  }
});

describe('finding a text search\'s words', () => {
  const words = [
    { query: 'Apples  and, PEARS.', words: ['apples', 'and', 'pears'] },
    { query: 'שָׁלוֹם שלום', words: ['שלומ'] },
    { query: '"old  lighthouse" keeper', words: ['old lighthouse', 'keeper'] },
    { query: 'צה"ל "פתוח', words: ['צה"ל', 'פתוח'] },
    { query: '... , "" -', words: [] },
  ];
  for (const c of words) {
    it(`takes the words of '${c.query}'`, () => assert.deepEqual(findWords(c.query), c.words));
  }

  const spans = [
    { name: 'each word where it is, in order', text: 'pears and apples', terms: ['apples', 'pears'], spans: [[0, 5], [10, 16]] },
    { name: 'a word inside another is one span', text: 'והספר', terms: ['ספר', 'הספר'], spans: [[1, 5]] },
    { name: 'a final letter by its ordinary form', text: 'מלך גדול', terms: ['מלכ'], spans: [[0, 3]] },
    { name: 'overlapping words are one span', text: 'abcd', terms: ['abc', 'bcd'], spans: [[0, 4]] },
    { name: 'no terms, no spans', text: 'abc', terms: [], spans: [] },
  ];
  for (const c of spans) {
    it(`marks ${c.name}`, () => assert.deepEqual(spansOf(foldedWithOrigins(c.text), c.terms), c.spans));
  }
});

describe('the list by last read', () => {
  const paths = ['/a.pdf', '/b.pdf', '/c.pdf', '/d.pdf', '/e.pdf', '/b.pdf'];
  const read = new Map([['/b.pdf', { updated: 10 }], ['/d.pdf', { updated: 30 }], ['/x.pdf', { updated: 50 }], ['/e.pdf', { updated: 10 }]]);
  const found = entriesAt(paths, new Set(read.keys()));
  const first = readEntries(read, (path) => found.get(path) ?? []);
  const cases = [
    { name: 'the files read first, newest leading, equal times as found, the rest kept', rows: [0, 1, 2, 3, 4, 5], out: [3, 1, 4, 5, 0, 2] },
    { name: 'only the read files among the rows lead', rows: [4, 2, 0], out: [4, 2, 0] },
    { name: 'rows without read files stay', rows: [2, 0], out: [2, 0] },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual([...readFirst(Int32Array.from(c.rows), first)], c.out));
  }

  it('finds every entry at a path and none for a path not in the list', () => {
    assert.deepEqual([...found], [['/b.pdf', [1, 5]], ['/d.pdf', [3]], ['/e.pdf', [4]]]);
    assert.deepEqual([...readFirst(Int32Array.from([0, 1]), readEntries(new Map(), () => []))], [0, 1]);
  });
});

describe('the ranges the reader reads', () => {
  const CHUNK = 4096;
  // A file whose every byte tells where it is, and a fetch that answers ranges of it as the program does.
  const file = Uint8Array.from({ length: 1024 * 1024 }, (_, at) => (at * 7 + (at >> 12)) & 0xff);
  const asked = [];
  globalThis.fetch = async (address, { headers }) => {
    const [first, last] = /^bytes=(\d+)-(\d+)$/.exec(headers.Range).slice(1).map(Number);
    const end = Math.min(last + 1, file.length);
    asked.push([first, end]);
    return new Response(file.slice(first, end), {
      status: 206, headers: { 'Content-Range': `bytes ${first}-${end - 1}/${file.length}` },
    });
  };
  // Enough of PDF.js for the reader's ranges: its range transport, and a document task that hands it back.
  const pdfjs = {
    PDFDataRangeTransport: class {
      constructor(length, initialData) {
        Object.assign(this, { length, initialData });
      }
    },
    getDocument: (options) => ({ promise: Promise.resolve(options.range), destroy() {} }),
    MissingPDFException: class extends Error {},
    UnexpectedResponseException: class extends Error {},
    AbortException: class extends Error {},
  };
  const chunks = (...numbers) => numbers.map((n) => [n * CHUNK, (n + 1) * CHUNK]);
  const cases = [
    { name: 'pieces far apart are read alone', requests: chunks(40, 44, 48, 52, 56), reads: 5 },
    { name: 'pieces one after another read ahead', requests: chunks(...Array.from({ length: 24 }, (_, i) => 40 + i)), reads: 4 },
    { name: 'pieces one before another read behind', requests: chunks(...Array.from({ length: 24 }, (_, i) => 200 - i)), reads: 4 },
    { name: 'a run elsewhere the other way, over what was read ahead before', requests: chunks(60, 61, 62, 63, 70, 69, 68, 67, 66, 65, 64), reads: 4 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      asked.length = 0;
      const transport = await new RangeLoadingTask(pdfjs, '/open_pdf?path=x', { chunk: CHUNK, first: 16 * CHUNK }).promise;
      assert.deepEqual(transport.initialData, file.slice(0, 16 * CHUNK));
      const delivered = new Map();
      let wake = () => {};
      transport.onDataRange = (begin, data) => {
        delivered.set(begin, data);
        wake();
      };
      // Each asked for once the one before it came, as PDF.js walks objects.
      for (const [begin, end] of c.requests) {
        const came = new Promise((resolve) => { wake = resolve; });
        transport.requestDataRange(begin, end);
        await came;
      }
      for (const [begin, end] of c.requests) {
        assert.deepEqual(delivered.get(begin), file.slice(begin, end), `the bytes from ${begin}`);
      }
      assert.equal(asked.length - 1, c.reads, `reads: ${JSON.stringify(asked.slice(1))}`);
    });
  }
});

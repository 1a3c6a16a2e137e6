// The page's own modules under node: folding and marking of search text, and
// the library model that lays out the tree and finds the rows to show.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fold, matchSpans, queryTerms } from '../../static/text.js';
import { baseName, folderName, rootLabel } from '../../static/paths.js';
import { Library, ListOrder } from '../../static/library_model.js';
import { byDetail, detailKeys, HeldList } from '../../static/library_order.js';
import { libraryParts } from '../../static/library_answer.js';
import { detailsParts, Drawn, receivedParts, sentParts, TextState, textStates } from '../../static/details_answer.js';
import { FILE_PAGES, keptText, PAGE_BYTES, pageText, PIECE_BYTES, PIECE_PAGES, TextPieces } from '../../static/text_pieces.js';

describe('fold', () => {
  const cases = [
    { name: 'ASCII case', text: 'The HOBBIT', folded: 'the hobbit' },
    { name: 'Latin accents', text: 'Émile Zola – Ça', folded: 'emile zola – ca' },
    { name: 'decomposed accent', text: 'Cafe\u0301', folded: 'cafe' },
    { name: 'Hebrew points', text: 'שִׁירָה עִבְרִית', folded: 'שירה עברית' },
    { name: 'Hebrew cantillation', text: 'בְּרֵאשִׁ֖ית', folded: 'בראשית' },
    { name: 'ligature and full width', text: 'ﬁle ＡＢＣ', folded: 'file abc' },
    { name: 'final sigma', text: 'ΟΔΥΣΣΕΥΣ', folded: 'οδυσσευσ' },
    { name: 'Hebrew final letters', text: 'מלך שלום אמן כף ארץ', folded: 'מלכ שלומ אמנ כפ ארצ' },
    { name: 'dotted capital I', text: 'İstanbul', folded: 'istanbul' },
    { name: 'capital the decomposition leaves', text: 'ℌandbook.pdf', folded: 'handbook.pdf' },
    { name: 'Kelvin sign and Ångström sign', text: 'K Å', folded: 'k a' },
    { name: 'soft hyphen and direction marks', text: 'book\u00adcase \u200fספר\u200e', folded: 'bookcase ספר' },
    { name: 'pointed final letter', text: 'מֶלֶךְ', folded: 'מלכ' },
    { name: 'separators as they are', text: 'a_b ℡ ①', folded: 'a_b ℡ 1' },
    { name: 'spaces as one space', text: 'a\u00a0b\u2009c\u3000ד', folded: 'a b c ד' },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(fold(c.text), c.folded));
  }

  it('splits a query into folded words', () => {
    assert.deepEqual(queryTerms('  Tolkien   HOBBIT '), ['tolkien', 'hobbit']);
    assert.deepEqual(queryTerms('   '), []);
  });
});

describe('matchSpans', () => {
  const cases = [
    { name: 'plain', text: 'The Hobbit.pdf', query: 'hob', spans: [[4, 7]] },
    { name: 'every occurrence', text: 'abab', query: 'ab', spans: [[0, 4]] },
    { name: 'accented letter counts as its base', text: 'Émile', query: 'emi', spans: [[0, 3]] },
    { name: 'points stay with their letter', text: 'שִׁירָה', query: 'שי', spans: [[0, 4]] },
    { name: 'points at the end of the match', text: 'שִׁירָה', query: 'ש', spans: [[0, 3]] },
    { name: 'a ligature is marked whole', text: 'ﬁle', query: 'f', spans: [[0, 1]] },
    { name: 'overlapping words merge', text: 'abcabc', query: 'ab bc', spans: [[0, 6]] },
    { name: 'no match', text: 'abc', query: 'x', spans: [] },
    { name: 'astral characters keep their offsets', text: '📘 book', query: 'book', spans: [[3, 7]] },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(matchSpans(c.text, queryTerms(c.query)), c.spans));
  }
});

describe('path names', () => {
  const cases = [
    { path: 'C:/Books/Sub/a.pdf', base: 'a.pdf', folder: 'Sub' },
    { path: 'C:\\Books\\b.pdf', base: 'b.pdf', folder: 'Books' },
    { path: 'alone.pdf', base: 'alone.pdf', folder: '' },
    { path: 'D:/c.pdf', base: 'c.pdf', folder: 'D:' },
  ];
  for (const c of cases) {
    it(c.path, () => {
      assert.equal(baseName(c.path), c.base);
      assert.equal(folderName(c.path), c.folder);
    });
  }
});

describe('root labels', () => {
  const cases = [
    { roots: ['/home/me/Books/', '/mnt/Papers/'], labels: ['Books', 'Papers'] },
    { roots: ['/home/a/Books/', '/home/b/Books/'], labels: ['a/Books', 'b/Books'] },
    { roots: ['/x/Books/', '/x/y/Books/', '/z/y/Books/'], labels: ['x/Books', 'x/y/Books', 'z/y/Books'] },
    { roots: ['/Books/', '/a/Books/'], labels: ['/Books', 'a/Books'] },
    { roots: ['C:/Books/', 'D:/Books/', '/'], labels: ['C:/Books', 'D:/Books', '/'] },
    { roots: ['C:\\Books\\', 'E:/Books/'], labels: ['C:/Books', 'E:/Books'] },
  ];
  for (const { roots, labels } of cases) {
    it(roots.join(' '), () => {
      assert.deepEqual(roots.map((root) => rootLabel(root, roots)), labels);
    });
  }
});

const file = (name, path) => ({ name, type: 'file', path });
const folder = (name, children) => ({ name, type: 'folder', children });

// Root: A/{B/{x.pdf, y.pdf}, z.pdf}, C/{w.pdf}, top.pdf, as the program orders it.
function sample() {
  const tree = {
    name: 'root', type: 'folder', path: '', children: [
      folder('A', [folder('B', [file('x.pdf', '/r/A/B/x.pdf'), file('y.pdf', '/r/A/B/y.pdf')]), file('z.pdf', '/r/A/z.pdf')]),
      folder('C', [file('w.pdf', '/r/C/w.pdf')]),
      file('top.pdf', '/r/top.pdf'),
    ],
  };
  const flat = [
    { n: 'top.pdf', p: '/r/top.pdf', f: 'r' },
    { n: 'z.pdf', p: '/r/A/z.pdf', f: 'A' },
    { n: 'x.pdf', p: '/r/A/B/x.pdf', f: 'B' },
    { n: 'y.pdf', p: '/r/A/B/y.pdf', f: 'B' },
    { n: 'w.pdf', p: '/r/C/w.pdf', f: 'C' },
  ];
  return new Library({ tree, flat });
}

function names(library, rows) {
  return [...rows].map((i) => library.names[i]);
}

describe('Library tree', () => {
  it('counts the files below each folder', () => {
    const library = sample();
    const counts = {};
    for (let i = 1; i < library.size; i++) {
      if (!library.isFile[i]) {
        counts[library.names[i]] = library.fileCount[i];
      }
    }
    assert.deepEqual(counts, { A: 3, B: 2, C: 1 });
    assert.equal(library.fileTotal, 5);
  });

  it('shows closed folders without their contents and open ones with them, in order', () => {
    const library = sample();
    assert.deepEqual(names(library, library.treeRows([], new Set()).rows), ['A', 'C', 'top.pdf']);
    library.setAllExpanded(true);
    assert.deepEqual(names(library, library.treeRows([], new Set()).rows), ['A', 'B', 'x.pdf', 'y.pdf', 'z.pdf', 'C', 'w.pdf', 'top.pdf']);
    library.expanded[library.names.indexOf('B')] = 0;
    assert.deepEqual(names(library, library.treeRows([], new Set()).rows), ['A', 'B', 'z.pdf', 'C', 'w.pdf', 'top.pdf']);
  });

  it('shows matching files with their folders, counts matches per folder and honours folders closed while searching', () => {
    const library = sample();
    const { rows, matches, hits } = library.treeRows(queryTerms('y'), new Set());
    assert.deepEqual(names(library, rows), ['A', 'B', 'y.pdf']);
    assert.equal(matches, 1);
    assert.equal(hits[library.names.indexOf('A')], 1);
    const byFolder = library.treeRows(queryTerms('b'), new Set());
    assert.deepEqual(names(library, byFolder.rows), ['A', 'B', 'x.pdf', 'y.pdf']);
    const closed = new Set([library.names.indexOf('B')]);
    assert.deepEqual(names(library, library.treeRows(queryTerms('b'), closed).rows), ['A', 'B']);
  });

  it('carries open folders over to a newer library by their place', () => {
    const old = sample();
    old.expanded[old.names.indexOf('A')] = 1;
    const newer = sample();
    newer.restoreExpanded(old.expandedKeys());
    assert.deepEqual(names(newer, newer.treeRows([], new Set()).rows), ['A', 'B', 'z.pdf', 'C', 'top.pdf']);
  });

  it('takes an index file edited by hand without failing', () => {
    const cases = [null, {}, { tree: 'x', flat: 'y' }, { tree: { children: [null, 3, file(7, null)] }, flat: [null, { n: 1 }] }];
    for (const result of cases) {
      const library = new Library(result);
      assert.doesNotThrow(() => library.treeRows(queryTerms('a'), new Set()), JSON.stringify(result));
      assert.doesNotThrow(() => library.listRows(ListOrder.Name, queryTerms('a')), JSON.stringify(result));
    }
  });
});

// The files a set of paths keeps (the files without text) are the matches, as if
// searched, and the search narrows them further.
describe('Library rows of some paths only', () => {
  const only = new Set(['/r/A/B/y.pdf', '/r/C/w.pdf']);
  const cases = [
    { query: '', tree: ['A', 'B', 'y.pdf', 'C', 'w.pdf'], list: ['y.pdf', 'w.pdf'] },
    { query: 'b', tree: ['A', 'B', 'y.pdf'], list: ['y.pdf'] },
    { query: 'top', tree: [], list: [] },
  ];
  for (const c of cases) {
    it(`"${c.query}"`, () => {
      const library = sample();
      const tree = library.treeRows(queryTerms(c.query), new Set(), only);
      assert.deepEqual(names(library, tree.rows), c.tree);
      assert.equal(tree.matches, c.list.length);
      for (const order of [ListOrder.Found, ListOrder.Name]) {
        const { rows, matches } = library.listRows(order, queryTerms(c.query), only);
        assert.deepEqual([...rows].map((i) => library.flatNames[i]).sort(), [...c.list].sort(), order);
        assert.equal(matches, c.list.length);
      }
    });
  }

  it('closes the folders closed meanwhile, and shows none when no path is kept', () => {
    const library = sample();
    const closed = new Set([library.names.indexOf('A')]);
    assert.deepEqual(names(library, library.treeRows([], closed, only).rows), ['A', 'C', 'w.pdf']);
    assert.deepEqual(names(library, library.treeRows([], new Set(), new Set()).rows), []);
    assert.deepEqual([...library.listRows(ListOrder.Found, [], new Set()).rows], []);
  });
});

describe('Library list', () => {
  const cases = [
    { order: ListOrder.Found, query: '', rows: ['top.pdf', 'z.pdf', 'x.pdf', 'y.pdf', 'w.pdf'] },
    { order: ListOrder.Name, query: '', rows: ['top.pdf', 'w.pdf', 'x.pdf', 'y.pdf', 'z.pdf'] },
    { order: ListOrder.Folder, query: '', rows: ['z.pdf', 'x.pdf', 'y.pdf', 'w.pdf', 'top.pdf'] },
    { order: ListOrder.Found, query: 'b', rows: ['x.pdf', 'y.pdf'] },
    { order: ListOrder.Name, query: 'pdf', rows: ['top.pdf', 'w.pdf', 'x.pdf', 'y.pdf', 'z.pdf'] },
    { order: ListOrder.Folder, query: 'c w', rows: ['w.pdf'] },
  ];
  for (const c of cases) {
    it(`${c.order} "${c.query}"`, () => {
      const library = sample();
      const { rows } = library.listRows(c.order, queryTerms(c.query));
      assert.deepEqual([...rows].map((i) => library.flatNames[i]), c.rows);
    });
  }

  // The tree's collation (the program's lower case, code point by code point),
  // which the list's order by folder follows, down to a folder's files.
  const collation = [
    { name: 'digits one by one', given: ['10.pdf', '9.pdf', '1.pdf'], sorted: ['1.pdf', '10.pdf', '9.pdf'] },
    { name: 'case not counted', given: ['b.pdf', 'C.pdf', 'A.pdf'], sorted: ['A.pdf', 'b.pdf', 'C.pdf'] },
    { name: 'Latin before Hebrew', given: ['שירה.pdf', 'Zeta.pdf', 'אלף.pdf'], sorted: ['Zeta.pdf', 'אלף.pdf', 'שירה.pdf'] },
    { name: 'accents after plain letters', given: ['émile.pdf', 'Zola.pdf'], sorted: ['Zola.pdf', 'émile.pdf'] },
    { name: 'supplementary characters last', given: ['\u{1F4DA}.pdf', '\uFF21.pdf', 'z.pdf'], sorted: ['z.pdf', '\uFF21.pdf', '\u{1F4DA}.pdf'] },
  ];
  for (const c of collation) {
    it(`orders a folder's files as the tree does: ${c.name}`, () => {
      const flat = c.given.map((n) => ({ n, p: `/r/${n}`, f: 'r' }));
      const library = new Library({ tree: { children: [] }, flat });
      assert.deepEqual([...library.listRows(ListOrder.Folder, []).rows].map((i) => library.flatNames[i]), c.sorted);
    });
  }

  it('orders by name as a reader looks a name up: numbers by value, Hebrew first', () => {
    const flat = ['10.pdf', 'Zeta.pdf', '9.pdf', 'אלף.pdf', '1.pdf'].map((n) => ({ n, p: `/r/${n}`, f: 'r' }));
    const library = new Library({ tree: { children: [] }, flat });
    assert.deepEqual([...library.listRows(ListOrder.Name, []).rows].map((i) => library.flatNames[i]),
      ['1.pdf', '9.pdf', '10.pdf', 'אלף.pdf', 'Zeta.pdf']);
  });

  it('orders folders one folder at a time, as the tree nests them', () => {
    const flat = ['a-c', 'a/b', 'a', 'a b'].map((f, k) => ({ n: `${k}.pdf`, p: `/r/${f}/${k}.pdf`, f }));
    const library = new Library({ tree: { children: [] }, flat });
    assert.deepEqual([...library.listRows(ListOrder.Folder, []).rows].map((i) => library.flatFolders[i]), ['a', 'a/b', 'a b', 'a-c']);
  });
});

describe('orders by details', () => {
  // Entries 0..4 with their name order b, a, d, c, e (entry 1 first, then 0, ...).
  const byName = Int32Array.from([1, 0, 3, 2, 4]);
  const details = {
    size: [100, 300, -1, 300, 50],
    modified: [2000, 1000, 0, 3000, 2000],
    pages: [-1, 12, 5, 0, 12],
  };
  const cases = [
    { order: ListOrder.Size, name: 'largest first, equal sizes by name, a file not looked at last', rows: [1, 3, 0, 4, 2] },
    { order: ListOrder.Date, name: 'newest first, equal dates by name, a file not looked at last', rows: [3, 0, 4, 1, 2] },
    { order: ListOrder.Pages, name: 'most first, unknown and untold pages last by name', rows: [1, 4, 2, 0, 3] },
  ];
  for (const c of cases) {
    it(`${c.order}: ${c.name}`, () => assert.deepEqual([...byDetail(detailKeys(c.order, details), byName)], c.rows));
  }

  it('keeps the name order when nothing is known', () => {
    const unknown = { size: [-1, -1, -1, -1, -1], modified: [0, 0, 0, 0, 0], pages: [-1, -1, -1, -1, -1] };
    for (const order of [ListOrder.Size, ListOrder.Date, ListOrder.Pages]) {
      assert.deepEqual([...byDetail(detailKeys(order, unknown), byName)], [...byName], order);
    }
  });

  it('leaves the library in the order found until a detail order is sorted for it', () => {
    const library = sample();
    assert.deepEqual([...library.listRows(ListOrder.Size, []).rows], [0, 1, 2, 3, 4]);
    library.takeOrder(ListOrder.Size, Int32Array.from([4, 3, 2, 1, 0]));
    assert.deepEqual([...library.listRows(ListOrder.Size, queryTerms('b')).rows], [3, 2]);
  });
});

// The packed form of "/get_library" (library/packed_library.h) for a value in
// the program's shape, written as the server lays it out; `change` may spoil
// the parts before they are joined.
function packed({ tree, flat }, change = () => {}) {
  const parts = { depth: [-1], place: [-1], texts: ['root'], places: [], placeOf: new Map(), flatText: [], flatPlace: [] };
  const placeOf = (path, name, folderName) => {
    const prefix = path.slice(0, path.length - name.length);
    const key = `${prefix}\u0000${folderName}`;
    if (!parts.placeOf.has(key)) {
      parts.placeOf.set(key, parts.places.length);
      parts.places.push([prefix, folderName]);
    }
    return parts.placeOf.get(key);
  };
  const walk = (node, depth) => {
    for (const child of node.children) {
      parts.depth.push(depth);
      parts.texts.push(child.name);
      parts.place.push(child.type === 'file' ? placeOf(child.path, child.name, '') : -1);
      if (child.type !== 'file') {
        walk(child, depth + 1);
      }
    }
  };
  walk(tree, 0);
  const nodes = parts.texts.length;
  const textOf = (text) => parts.texts.push(text) - 1;
  for (const entry of flat) {
    parts.flatPlace.push(placeOf(entry.p, entry.n, entry.f));
    parts.flatText.push(textOf(entry.n));
  }
  parts.prefix = parts.places.map(([prefix]) => textOf(prefix));
  parts.folder = parts.places.map(([, folderName]) => textOf(folderName));
  parts.header = [0x4c504d51, 1, nodes, parts.places.length, flat.length, parts.texts.length];
  change(parts);
  const encoder = new TextEncoder();
  const ascii = (text) => /^[\x00-\x7f]*$/.test(text);
  const run = (wide) => encoder.encode(parts.texts.filter((text) => ascii(text) !== wide).map((text) => `${text}\u0000`).join(''));
  const runs = Uint8Array.from(parts.texts.map((text) => (ascii(text) ? 0 : 1)));
  const [asciiRun, wideRun] = [run(false), run(true)];
  const ints = Int32Array.from([
    ...parts.header, asciiRun.length, wideRun.length,
    ...parts.depth, ...parts.place, ...parts.prefix, ...parts.folder, ...parts.flatText, ...parts.flatPlace,
  ]);
  const bytes = new Uint8Array(ints.byteLength + runs.length + asciiRun.length + wideRun.length);
  bytes.set(new Uint8Array(ints.buffer), 0);
  bytes.set(runs, ints.byteLength);
  bytes.set(asciiRun, ints.byteLength + runs.length);
  bytes.set(wideRun, ints.byteLength + runs.length + asciiRun.length);
  return bytes.buffer;
}

describe('Library from the packed form', () => {
  const value = {
    tree: {
      name: 'root', type: 'folder', path: '', children: [
        folder('ספרים', [folder('B', [file('\ufeffx.pdf', '/r/ספרים/B/\ufeffx.pdf')]), file('Ωz 📘.pdf', '/r/ספרים/Ωz 📘.pdf')]),
        folder('C', []),
        file('top.pdf', '/r/top.pdf'),
      ],
    },
    flat: [
      { n: 'top.pdf', p: '/r/top.pdf', f: 'r' },
      { n: 'Ωz 📘.pdf', p: '/r/ספרים/Ωz 📘.pdf', f: 'ספרים' },
      { n: '\ufeffx.pdf', p: '/r/ספרים/B/\ufeffx.pdf', f: 'B' },
    ],
  };
  const fields = ['names', 'isFile', 'depth', 'parent', 'end', 'paths', 'keys', 'fileCount', 'flatNames', 'flatPaths', 'flatFolders'];

  it('lays out the same library as the JSON value', () => {
    const fromJson = new Library(value);
    const fromPacked = new Library(packed(value));
    for (const field of fields) {
      assert.deepEqual([...fromPacked[field]], [...fromJson[field]], field);
    }
    assert.equal(fromPacked.size, fromJson.size);
    assert.equal(fromPacked.folderCount, fromJson.folderCount);
  });

  // The sorting worker reads its list from what the page hands it: the packed
  // answer once, the lists after; either must sort as the page itself would.
  it('gives the sorting worker the list the page orders', () => {
    const library = new Library(packed(value));
    library.useRoots(['/r/ספרים/', '/r/']);
    const folders = Array.from({ length: library.fileTotal }, (_, entry) => library.folderOf(entry));
    const keys = Float64Array.from([5, 1, 5]);
    for (const handed of ['packed', 'lists']) {
      const { lists } = library.listsForWorker();
      assert.equal(lists.buffer === undefined ? 'lists' : 'packed', handed);
      const held = new HeldList(lists.buffer === undefined ? lists.flat : libraryParts(lists.buffer).flat, lists.starts);
      assert.deepEqual(held.folders, folders, handed);
      for (const order of [ListOrder.Name, ListOrder.Folder]) {
        assert.deepEqual([...held.sorted(order)], [...library.orderOf(order)], `${handed} ${order}`);
      }
      assert.deepEqual([...held.sorted(ListOrder.Size, keys)], [...byDetail(keys, library.orderOf(ListOrder.Name))], handed);
    }
  });

  const spoiled = [
    { name: 'cut short', buffer: () => packed(value).slice(0, 60) },
    { name: 'only a header', buffer: () => packed(value).slice(0, 32) },
    { name: 'nothing', buffer: () => new ArrayBuffer(0) },
    { name: 'another form', buffer: () => packed(value, (p) => { p.header[0] = 0x4e4f534a; }) },
    { name: 'another version', buffer: () => packed(value, (p) => { p.header[1] = 2; }) },
    { name: 'a node two levels below the one before', buffer: () => packed(value, (p) => { p.depth[2] = 2; }) },
    { name: 'a node below a file', buffer: () => packed(value, (p) => { p.depth[4] = 3; }) },
    { name: 'a root below another node', buffer: () => packed(value, (p) => { p.depth[0] = 0; }) },
    { name: 'a place past the places', buffer: () => packed(value, (p) => { p.place[3] = 99; }) },
    { name: 'a text past the texts', buffer: () => packed(value, (p) => { p.flatText[0] = 99; }) },
    { name: 'a negative text', buffer: () => packed(value, (p) => { p.prefix[0] = -1; }) },
    { name: 'a text more than counted', buffer: () => packed(value, (p) => { p.texts.push('extra'); }) },
    { name: 'a text less than counted', buffer: () => packed(value, (p) => { p.texts.pop(); }) },
  ];
  for (const c of spoiled) {
    it(`gives the empty library for a form ${c.name}`, () => {
      const library = new Library(c.buffer());
      assert.equal(library.size, 1);
      assert.equal(library.fileTotal, 0);
      assert.deepEqual([...library.treeRows([], new Set()).rows], []);
    });
  }
});

describe('typing a query', () => {
  // Each query narrows, widens or replaces the one before; the matches must be
  // those of a fresh search every time.
  const sequence = ['x', 'x.', 'x.p', 'x', '', 'p', 'pd', 'pdf', 'pdf b', 'b pdf', 'b', 'z', 'zz'];

  it('finds the same rows as a fresh search at every keystroke', () => {
    const typed = sample();
    typed.setAllExpanded(true);
    for (const query of sequence) {
      const fresh = sample();
      fresh.setAllExpanded(true);
      const terms = queryTerms(query);
      assert.deepEqual([...typed.treeRows(terms, new Set()).rows], [...fresh.treeRows(terms, new Set()).rows], `tree "${query}"`);
      assert.deepEqual([...typed.listRows(ListOrder.Found, terms).rows], [...fresh.listRows(ListOrder.Found, terms).rows], `list "${query}"`);
    }
  });

  it('builds its keys in slices as well as at once', () => {
    const sliced = sample();
    let calls = 1;
    while (!sliced.prepareSearch(0, () => 1, 2)) {
      calls++;
    }
    assert.ok(calls > 4, `${calls} calls`);
    const whole = sample();
    whole.prepareSearch();
    assert.deepEqual(sliced.search.treeKeys, whole.search.treeKeys);
    assert.deepEqual(sliced.search.flatKeys, whole.search.flatKeys);
    assert.equal(whole.search.flatKeys.count, whole.fileTotal);
  });
});

describe('searching a library of many thousand files', () => {
  // 5,000 files in five folders, so that the keys span several of the matcher's
  // blocks; every match is checked against a plain reading of the names.
  const words = ['alpha', 'beta', 'Gamma', 'שִׁירָה'];
  const folders = ['Alef', 'Bet', 'Gimel', 'ספרים', 'Dalet'];
  const tree = { name: 'root', type: 'folder', path: '', children: folders.map((name, f) => folder(name, Array.from({ length: 1000 }, (_, i) => {
    const n = `f${f * 1000 + i} ${words[i % words.length]}.pdf`;
    return file(n, `/r/${name}/${n}`);
  }))) };
  const flat = tree.children.flatMap((shelf) => shelf.children.map((entry) => ({ n: entry.name, p: entry.path, f: shelf.name })));
  const expected = (keys, terms) => keys.flatMap((key, row) => (terms.every((term) => key.includes(term)) ? [row] : []));
  const treeKeys = flat.map((entry) => `${fold(entry.f)}\n${fold(entry.n)}`);
  const flatKeys = flat.map((entry) => `${fold(entry.n)}\n${fold(entry.f)}`);
  // Typed in turn: narrowing, widening, several terms, keys on both sides of a
  // block's end, terms that would lie across two keys, none found.
  const queries = ['a', 'al', 'alpha', 'alpha f1', 'f1 alpha', 'f2047', 'f2048', 'f2047 f2048', 'pdfalef', 'aleff1', '.', 'ש', '7', 'שירה', 'שירה ספרים', 'ספרים', 'pdf', 'zz', 'bet'];

  it('finds what a plain reading finds at every keystroke', () => {
    const library = new Library({ tree, flat });
    const fileNodes = [...library.fileNodes()];
    for (const query of queries) {
      const terms = queryTerms(query);
      const inTree = library.treeRows(terms, new Set());
      const treeFiles = [...inTree.rows].filter((node) => library.isFile[node] === 1);
      assert.deepEqual(treeFiles, expected(treeKeys, terms).map((row) => fileNodes[row]), `tree "${query}"`);
      assert.equal(inTree.matches, treeFiles.length, `tree "${query}"`);
      assert.deepEqual([...library.listRows(ListOrder.Found, terms).rows], expected(flatKeys, terms), `list "${query}"`);
    }
  });
});

describe('details as the page receives them', () => {
  const answer = (change = {}) => ({
    state: 'ready', files: 4, size: [10, null, 30, 40], modified: [1000, 2000, 'x', 4000],
    known: [[0, 12, 'שם', 'Émile', true], [2, -3, 7, null, 'protected'], [9, 1, 'past the end', '', true], [1, 2, 'short'],
      [3, 5, '📘 \u0000 b', 'a', true], [3, 6, '', 'later', false]],
    online_only: [3, 9, -1, 'x', 1.5, 1],
    ...change,
  });

  it('reads sizes, times and what is known, and sends it whole', () => {
    const parts = detailsParts(answer());
    const expected = {
      size: [10, -1, 30, 40], modified: [1000, 2000, 0, 4000], pages: [12, -1, 0, 6],
      // false: no cover, and no reason, as an older page kept it.
      drawn: [Drawn.Drawn, Drawn.Unknown, Drawn.Protected, Drawn.Unexplained],
      titles: ['שם', '', '', ''], authors: ['Émile', '', '', 'later'], online: [0, 1, 0, 1],
    };
    const { sent, transfer } = sentParts(parts);
    const received = receivedParts(structuredClone(sent, { transfer }));
    for (const field of Object.keys(expected)) {
      assert.deepEqual([...received[field]], expected[field], field);
    }
    assert.ok(received.size instanceof Float64Array && received.pages instanceof Int32Array && received.drawn instanceof Int8Array);
  });

  it('keeps texts of any characters apart', () => {
    const titles = ['', 'a\u0000b', '', '📘', 'ש', ''];
    const parts = { ...detailsParts(answer({ files: 6, size: new Array(6).fill(1), modified: new Array(6).fill(1), known: [] })), titles };
    const { sent, transfer } = sentParts(parts);
    assert.deepEqual(receivedParts(structuredClone(sent, { transfer })).titles, titles);
  });

  const broken = [
    { name: 'sizes short of the files', change: { size: [1, 2, 3] } },
    { name: 'times short of the files', change: { modified: [1] } },
    { name: 'no count of files', change: { files: undefined } },
    { name: 'no sizes', change: { size: null } },
    { name: 'nothing known listed', change: { known: {} } },
  ];
  for (const c of broken) {
    it(`holds no details for an answer with ${c.name}`, () => assert.equal(detailsParts(answer(c.change)), null));
  }
});

describe('text states as the page receives them', () => {
  const answer = (change = {}) => ({ files: 5, read: [0, 3], no_text: [1], failed: [4, 9, -1, 'x'], ...change });

  it('reads each list, leaving the files in none unknown and indices past the files out', () => {
    assert.deepEqual([...textStates(answer(), 5)],
      [TextState.Read, TextState.NoText, TextState.Unknown, TextState.Read, TextState.Failed]);
  });

  const broken = [
    { name: 'another count of files', change: { files: 4 } },
    { name: 'no list of files read', change: { read: undefined } },
    { name: 'a list that is not one', change: { no_text: {} } },
  ];
  for (const c of broken) {
    it(`holds no states for an answer with ${c.name}`, () => assert.equal(textStates(answer(c.change), 5), null));
  }
});

describe('a page\'s text', () => {
  const cases = [
    { name: 'items of a line apart', items: [{ str: 'two' }, { str: 'words' }], text: 'two words' },
    { name: 'a space an item brings', items: [{ str: 'two ' }, { str: 'words' }, { str: ' more' }], text: 'two words more' },
    { name: 'lines', items: [{ str: 'end', hasEOL: true }, { str: 'next' }], text: 'end\nnext' },
    { name: 'an empty item ending a line', items: [{ str: 'a' }, { str: '', hasEOL: true }, { str: 'b' }], text: 'a\nb' },
    { name: 'marked content without text', items: [{ type: 'beginMarkedContent' }, { str: 'שלום' }], text: 'שלום' },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(pageText(c.items), c.text));
  }

  const kept = [
    { name: 'as it is', raw: 'שלום Émile\n', text: 'שלום Émile\n' },
    { name: 'nothing but spaces', raw: ' \n\t ', text: '' },
    { name: 'control characters as spaces', raw: 'a\u0000b\u001fc\td', text: 'a b c\td' },
    { name: 'a lone surrogate replaced', raw: 'a\ud800b\udc00', text: 'a\ufffdb\ufffd' },
    { name: 'an astral character kept whole', raw: '📘', text: '📘' },
  ];
  for (const c of kept) {
    it(`keeps a text ${c.name}`, () => {
      const { text, bytes } = keptText(c.raw);
      assert.equal(text, c.text);
      assert.equal(bytes, Buffer.byteLength(text));
    });
  }

  it('cuts a long text after its last whole character within the limit', () => {
    for (const unit of ['a', 'ש', '📘']) {
      const { text, bytes } = keptText(`x${unit.repeat(PAGE_BYTES)}`);
      assert.ok(bytes <= PAGE_BYTES && bytes > PAGE_BYTES - 4, `${unit}: ${bytes}`);
      assert.equal(Buffer.byteLength(text), bytes);
      assert.ok(!text.includes('\ufffd'), unit);
    }
  });
});

describe('a file\'s text in pieces', () => {
  // Sends each page in turn and records the pieces; `refuse` names the pieces refused.
  async function read(pages, refuse = () => false) {
    const sent = [];
    const pieces = new TextPieces(async (piece) => {
      sent.push({ first: piece.first_page, count: piece.pages.length, last: piece.last });
      return !refuse(sent.length - 1);
    });
    let taken = 0;
    for (const page of pages) {
      if (!(await pieces.add(page))) {
        break;
      }
      taken++;
    }
    return { sent, taken, outcome: await pieces.end() };
  }

  // Five such pages fit a piece, six do not.
  const big = 'x'.repeat(PIECE_BYTES / 5);
  const cases = [
    { name: 'one page', pages: ['a'], sent: [{ first: 0, count: 1, last: true }], outcome: 'read' },
    {
      name: 'runs of pages', pages: new Array(2 * PIECE_PAGES + 3).fill('a'), outcome: 'read',
      sent: [{ first: 0, count: PIECE_PAGES, last: false }, { first: PIECE_PAGES, count: PIECE_PAGES, last: false },
        { first: 2 * PIECE_PAGES, count: 3, last: true }],
    },
    {
      name: 'pieces within their bytes', pages: [...new Array(6).fill(big), 'a'], outcome: 'read',
      sent: [{ first: 0, count: 5, last: false }, { first: 5, count: 2, last: true }],
    },
    {
      name: 'empty pages held until text comes', pages: [...new Array(PIECE_PAGES + 5).fill(''), 'a'], outcome: 'read',
      sent: [{ first: 0, count: PIECE_PAGES + 6, last: true }],
    },
    { name: 'no text at all', pages: ['', ' ', '\n'], sent: [], outcome: 'no_text' },
    { name: 'no pages', pages: [], sent: [], outcome: 'no_text' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { sent, taken, outcome } = await read(c.pages);
      assert.deepEqual(sent, c.sent);
      assert.equal(taken, c.pages.length);
      assert.equal(outcome, c.outcome);
    });
  }

  it('ends the reading at a refused piece', async () => {
    const { sent, taken, outcome } = await read(new Array(3 * PIECE_PAGES).fill('a'), (at) => at === 0);
    assert.deepEqual(sent, [{ first: 0, count: PIECE_PAGES, last: false }]);
    assert.equal(taken, PIECE_PAGES);
    assert.equal(outcome, null);
  });

  it('ends a file at the pages the program keeps of one, keeping what came before', async () => {
    const { sent, outcome } = await read(new Array(FILE_PAGES + 5).fill('a'));
    assert.equal(sent.reduce((total, piece) => total + piece.count, 0), FILE_PAGES);
    assert.equal(sent.at(-1).last, true);
    assert.equal(outcome, 'read');
  });
});

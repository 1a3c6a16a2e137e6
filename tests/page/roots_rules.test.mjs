// The roots' rules under node: a root as the scan normalizes it, when two roots
// are one folder or one lies inside the other, what a new root is judged by, and
// how many of the library's files each root holds.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  filesUnder,
  judgeNewRoot,
  liesInside,
  missingRootsText,
  normalRoot,
  PathStyle,
  replacingInner,
  sameFolder,
  Verdict,
} from '../../static/roots.js';

const { Posix, Windows } = PathStyle;

describe('normalRoot', () => {
  const cases = [
    { style: Posix, path: '/tmp/books/', normal: '/tmp/books' },
    { style: Posix, path: '/tmp//books///', normal: '/tmp/books' },
    { style: Posix, path: '/tmp/./books/.', normal: '/tmp/books' },
    { style: Posix, path: '/tmp/x/../books', normal: '/tmp/books' },
    { style: Posix, path: '/tmp/x/y/../../books', normal: '/tmp/books' },
    { style: Posix, path: '/../books', normal: '/books' },
    { style: Posix, path: '/..', normal: '/' },
    { style: Posix, path: '///', normal: '/' },
    { style: Posix, path: '//tmp/books', normal: '/tmp/books' },
    { style: Posix, path: '\\tmp\\books\\', normal: '/tmp/books' },
    { style: Posix, path: 'a/..', normal: '.' },
    { style: Posix, path: 'a/../..', normal: '..' },
    { style: Windows, path: 'C:\\Books\\', normal: 'C:/Books' },
    { style: Windows, path: 'C:/Books/./Sub/..', normal: 'C:/Books' },
    { style: Windows, path: 'C:\\', normal: 'C:/' },
    { style: Windows, path: 'C:/..', normal: 'C:/' },
    { style: Windows, path: 'C:Books', normal: 'C:Books' },
    { style: Windows, path: '\\\\server\\share\\dir\\', normal: '//server/share/dir' },
    { style: Windows, path: '//server//share', normal: '//server/share' },
    { style: Windows, path: '//server/share/..', normal: '//server/' },
  ];
  for (const c of cases) {
    it(`${c.style}: ${c.path}`, () => assert.equal(normalRoot(c.path, c.style), c.normal));
  }
});

describe('sameFolder and liesInside', () => {
  const cases = [
    { style: Posix, a: '/tmp/books', b: '/tmp/books/', same: true, inside: false },
    { style: Posix, a: '/tmp/books', b: '/tmp/x/../books', same: true, inside: false },
    { style: Posix, a: '/tmp/Books', b: '/tmp/books', same: false, inside: false },
    { style: Posix, a: '/tmp/books/sub', b: '/tmp/books', same: false, inside: true },
    { style: Posix, a: '/tmp/books/sub/', b: '/tmp/books/', same: false, inside: true },
    { style: Posix, a: '/tmp/books2', b: '/tmp/books', same: false, inside: false },
    { style: Posix, a: '/tmp/books/../other', b: '/tmp/books', same: false, inside: false },
    { style: Posix, a: '/tmp', b: '/', same: false, inside: true },
    { style: Windows, a: 'C:/Books', b: 'c:\\books\\', same: true, inside: false },
    { style: Windows, a: 'C:/Books/Sub', b: 'c:/books', same: false, inside: true },
    { style: Windows, a: 'C:/Books2', b: 'C:/Books', same: false, inside: false },
    { style: Windows, a: 'C:/Books', b: 'C:/', same: false, inside: true },
    { style: Windows, a: 'D:/Books', b: 'C:/', same: false, inside: false },
    { style: Windows, a: '//srv/share/a', b: '\\\\srv\\share', same: false, inside: true },
    { style: Windows, a: '//srv/share2', b: '//srv/share', same: false, inside: false },
  ];
  for (const c of cases) {
    it(`${c.style}: ${c.a} against ${c.b}`, () => {
      assert.equal(sameFolder(c.a, c.b, c.style), c.same, 'same');
      assert.equal(liesInside(c.a, c.b, c.style), c.inside, 'inside');
      assert.equal(liesInside(c.b, c.a, c.style), false, 'the other way round');
    });
  }
});

describe('judgeNewRoot', () => {
  const folder = (style = Posix) => ({ status: 'ok', absolute: true, exists: true, folder: true, path_style: style });
  const cases = [
    { name: 'apart', path: '/r/ab', verdict: Verdict.Add, root: '/r/ab', others: [] },
    { name: 'stored in its normal form', path: '/r/x/../ab/', verdict: Verdict.Add, root: '/r/ab', others: [] },
    { name: 'the same root', path: '/r/a', verdict: Verdict.Same, others: ['/r/a'] },
    { name: 'the same root with a trailing slash', path: '/r/a/', verdict: Verdict.Same, others: ['/r/a'] },
    { name: 'the same root through ..', path: '/r/b/../a', verdict: Verdict.Same, others: ['/r/a'] },
    { name: 'inside a root', path: '/r/a/x', verdict: Verdict.Inside, others: ['/r/a'] },
    { name: 'holds one root', path: '/r/b', verdict: Verdict.Contains, others: ['/r/b/c'] },
    { name: 'holds every root', path: '/r', verdict: Verdict.Contains, others: ['/r/a', '/r/b/c'] },
    { name: 'inside nested roots names the outermost', roots: ['/r/a', '/r'], path: '/r/a/x', verdict: Verdict.Inside, others: ['/r'] },
    { name: 'case-blind platform', roots: ['C:/Books'], path: 'c:\\books\\', answer: folder(Windows), verdict: Verdict.Same, others: ['C:/Books'] },
    { name: 'case-exact platform', roots: ['/r/Books'], path: '/r/books', verdict: Verdict.Add, others: [] },
    { name: 'refused by the program', path: '/r/x', answer: { status: 'invalid' }, verdict: Verdict.Invalid },
    { name: 'relative', path: 'r/x', answer: { ...folder(), absolute: false }, verdict: Verdict.Relative },
    { name: 'missing', path: '/r/x', answer: { ...folder(), exists: false, folder: false }, verdict: Verdict.Missing },
    { name: 'a file', path: '/r/x.pdf', answer: { ...folder(), folder: false }, verdict: Verdict.NotFolder },
    // A missing folder is refused before it is compared with the roots.
    { name: 'missing and inside a root', path: '/r/a/gone', answer: { ...folder(), exists: false, folder: false }, verdict: Verdict.Missing },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const judged = judgeNewRoot(c.path, c.answer ?? folder(), c.roots ?? ['/r/a', '/r/b/c']);
      assert.equal(judged.verdict, c.verdict);
      if (c.root !== undefined) {
        assert.equal(judged.root, c.root);
      }
      assert.deepEqual(judged.others, c.others ?? []);
    });
  }
});

describe('replacingInner', () => {
  const cases = [
    { name: 'takes the first inner root\'s place', roots: ['/x', '/r/a', '/y', '/r/b'], outer: '/r', result: ['/x', '/r', '/y'] },
    { name: 'keeps a root that only shares a prefix', roots: ['/r/a', '/rb'], outer: '/r', result: ['/r', '/rb'] },
    { name: 'goes last when it holds none', roots: ['/x'], outer: '/r', result: ['/x', '/r'] },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(replacingInner(c.roots, c.outer, Posix), c.result));
  }
});

describe('filesUnder', () => {
  it('counts at a segment boundary, every root on its own', () => {
    const paths = ['/r/a/1.pdf', '/r/a/s/2.pdf', '/r/ab/3.pdf', '/r/b/4.pdf'];
    assert.deepEqual(filesUnder(paths, ['/r/a', '/r', '/r/b/', '/q', '/'], Posix), [2, 4, 1, 0, 4]);
  });

  it('compares regardless of case on Windows', () => {
    const paths = ['C:/Books/a.pdf', 'c:/books/b.pdf', 'C:/Books2/c.pdf', 'D:/d.pdf'];
    assert.deepEqual(filesUnder(paths, ['C:\\BOOKS\\', 'D:/'], Windows), [2, 1]);
  });
});

describe('missingRootsText', () => {
  const cases = [
    { count: 1, text: 'תיקייה אחת לא נמצאה' },
    { count: 3, text: '3 תיקיות לא נמצאו' },
    { count: 1200, text: '1,200 תיקיות לא נמצאו' },
  ];
  for (const c of cases) {
    it(String(c.count), () => assert.equal(missingRootsText(c.count), c.text));
  }
});

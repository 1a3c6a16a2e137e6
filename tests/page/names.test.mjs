// How names are shown, under node alone: the ending that goes, the direction a
// name is laid out in, and where a long name may be cut without swapping the
// halves of a run written the other way.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Direction, nameDirection, shownName, splitFolderPath, splitForShortening } from '../../static/names.js';

describe('shownName', () => {
  const cases = [
    { name: 'Hebrew with a number', text: 'תשלום 1.pdf', shown: 'תשלום 1' },
    { name: 'Hebrew with a dash and a number', text: 'סיכום - גרסה 2.pdf', shown: 'סיכום - גרסה 2' },
    { name: 'upper-case ending', text: 'SCAN.PDF', shown: 'SCAN' },
    { name: 'only the last ending goes', text: 'copy.pdf.pdf', shown: 'copy.pdf' },
    { name: 'a name that is only the ending stays whole', text: '.pdf', shown: '.pdf' },
    { name: 'a folder name is left alone', text: 'Books 2021', shown: 'Books 2021' },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(shownName(c.text), c.shown));
  }
});

describe('nameDirection', () => {
  const cases = [
    { name: 'Hebrew', text: 'שירה עברית', direction: Direction.Rtl },
    { name: 'Latin', text: 'The Hobbit', direction: Direction.Ltr },
    { name: 'a number, then Hebrew', text: '2021 דוח', direction: Direction.Rtl },
    { name: 'a number, then Latin', text: '2021 report', direction: Direction.Ltr },
    { name: 'pointed Hebrew', text: 'שִׁירָה', direction: Direction.Rtl },
    { name: 'no letters follows the page', text: '123 - 456', direction: Direction.Rtl },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(nameDirection(c.text), c.direction));
  }
});

// Each case gives the tail it expects, or null for no cut; a cut loses nothing.
function itSplits(split, cases) {
  for (const c of cases) {
    it(c.name, () => {
      const parts = split(c.text);
      assert.equal(parts === null ? null : parts[1], c.tail);
      if (parts !== null) {
        assert.equal(parts.join(''), c.text);
      }
    });
  }
}

describe('splitForShortening', () => {
  const cases = [
    { name: 'a short name is not cut', text: 'Report 2021 v1', tail: null },
    { name: 'a long Latin name keeps its last words', text: 'Annual report of the company 2021 v1', tail: '2021 v1' },
    { name: 'a long Hebrew name keeps its number whole', text: 'דוח הכנסות והוצאות שנתי מלא 2021', tail: 'שנתי מלא 2021' },
    { name: 'a Hebrew name is not cut between the digits of its number', text: 'דוח הכנסות שנתי 2021202220232024', tail: null },
    { name: 'a Hebrew name ending in a Latin run is not cut inside the run', text: 'ספר הזכרונות של Hello World Final', tail: null },
    { name: 'a Latin name ending in a Hebrew run is not cut inside the run', text: 'Notes and more notes forספר שלם וארוך מאוד', tail: null },
    { name: 'a Latin name may be cut where its Hebrew run begins', text: 'Notes and more notes for ספר שלם וארוך', tail: 'ספר שלם וארוך' },
    { name: 'a long word without spaces is cut between letters', text: 'Supercalifragilisticexpialidocious', tail: 'expialidocious' },
  ];
  itSplits(splitForShortening, cases);
});

describe('splitFolderPath', () => {
  const cases = [
    { name: 'the holding folder is kept with its slash', text: 'Fiction/Tolkien', tail: '/Tolkien' },
    { name: 'Hebrew folders', text: 'ספרות/נובלות', tail: '/נובלות' },
    { name: 'one folder is cut as a name', text: 'Fiction', tail: null },
    { name: 'a Hebrew path whose last folder is Latin keeps the run whole', text: 'ספרות/Old Books/Tolkien', tail: null },
  ];
  itSplits(splitFolderPath, cases);
});

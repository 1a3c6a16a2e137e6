// The library's root folders as the page shows them: what the disk said of each
// when last asked (found or not), the platform's way of writing paths, the
// roots dialog's list with each root's count of files, and the note above the
// library about roots that were not found. The roots are changed by root_forms.js.

import { $, element, iconElement } from './dom.js';
import { filesText, numbers } from './format.js';
import { rootName } from './paths.js';
import { filesUnder, missingRootsText, PathStyle, styleOf } from './roots.js';
import * as server from './server.js';
import { state } from './state.js';

const Found = Object.freeze({ Present: 'present', Missing: 'missing' });

let style = PathStyle.Posix;
// What the last look at the disk found for each root, by its text.
let found = new Map();
let counted = { library: null, roots: null, counts: [] };

// How the program's platform writes paths, as its last answer about a folder said.
export function pathStyle() {
  return style;
}

// The program's answer about the folder ("/check_folder").
export async function askAbout(path) {
  const answer = await server.checkFolder(path);
  style = styleOf(answer);
  return answer;
}

// A root just added was there when it was added.
export function markFound(root) {
  found.set(root, Found.Present);
}

// After a scan: asks about every root whether it is still there.
export async function recheckRoots() {
  const roots = [...new Set(state.roots)];
  const answers = await Promise.all(roots.map((root) => askAbout(root)));
  found = new Map(
    roots.map((root, at) => [root, answers[at].exists === true && answers[at].folder === true ? Found.Present : Found.Missing]),
  );
  showRoots();
}

function missingRoots() {
  return state.roots.filter((root) => found.get(root) === Found.Missing);
}

// The line above the library about roots that were not found, or null.
export function missingRootsNote() {
  const missing = missingRoots().length;
  if (missing === 0) {
    return null;
  }
  const open = element('button', { type: 'button', class: 'link' }, 'הצגת התיקיות');
  open.addEventListener('click', () => openRootsDialog());
  return element('p', { class: 'roots-note', role: 'status' }, iconElement('warning'), element('span', {}, missingRootsText(missing)), ' ', open);
}

export function openRootsDialog() {
  $('roots-dialog').showModal();
  showRoots();
}

function counts(roots) {
  const library = state.library;
  if (library === null) {
    return null;
  }
  if (counted.library !== library || counted.roots !== roots || counted.style !== style) {
    counted = { library, roots, style, counts: filesUnder(library.flatPaths, roots, style) };
  }
  return counted.counts;
}

function countText(count) {
  return count === 0 ? 'אין בה קובצי PDF' : filesText(count);
}

// The roots' count on the toolbar and their list in the dialog.
export function showRoots() {
  const roots = state.roots;
  $('roots-count').textContent = roots.length > 0 ? numbers.format(roots.length) : '';
  const list = $('roots-list');
  if (roots.length === 0) {
    list.replaceChildren(element('li', { class: 'empty' }, 'אין עדיין תיקיות בספרייה.'));
    return;
  }
  // Counting walks the whole flat list: only while the dialog is there to show it.
  const shownCounts = $('roots-dialog').open ? counts(roots) : null;
  list.replaceChildren(
    ...roots.map((root, index) => {
      const name = rootName(root);
      const missing = found.get(root) === Found.Missing;
      const rootState = missing
        ? element('span', { class: 'root-state missing' }, 'לא נמצאה: ייתכן שהכונן מנותק, או שהתיקייה הועברה או ששמה שונה. הקבצים שלה יחזרו לספרייה כשתימצא שוב.')
        : element('span', { class: 'root-state' }, shownCounts === null ? '' : countText(shownCounts[index]));
      const remove = element('button', { type: 'button', class: 'tool', 'data-remove': String(index), 'aria-label': `הסרה של ${name} מהספרייה` }, iconElement('close'), element('span', {}, 'הסרה'));
      return element(
        'li',
        { class: missing ? 'root missing' : 'root' },
        iconElement(missing ? 'warning' : 'folder'),
        element('span', { class: 'root-text' }, element('bdi', { class: 'name' }, name), element('bdi', { class: 'sub', dir: 'ltr' }, root), rootState),
        remove,
      );
    }),
  );
}

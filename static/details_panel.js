// The details panel below the library's rows: what is known of the file last
// selected in either view or opened, from the library (its name, folder and
// root), its details (size, date, pages, title, author, what came of reading its
// text) and the reading history
// (how far it was read). What is not known yet shows a dash, and the panel is
// written again as the details arrive and as the file is read. Whether it shows
// is remembered.

import { $ } from './dom.js';
import { currentDetails, TextState, unreadableOf } from './file_details.js';
import { dateText, numbers, sizeText } from './format.js';
import { nameDirection } from './names.js';
import { recall, remember } from './page_state.js';
import { baseName, folderName } from './paths.js';
import { ONLINE_ONLY, ONLINE_ONLY_MEANS, showUnreadable, UNREADABLE_MARK } from './rows.js';
import { state } from './state.js';
import { UNREADABLE_WORDS } from './unreadable.js';
import { readShare } from './viewer_layout.js';

const UNKNOWN = '—';
const TEXT_STATES = {
  [TextState.Unknown]: '',
  [TextState.Read]: 'נקרא',
  [TextState.NoText]: 'ללא שכבת טקסט',
  [TextState.Failed]: 'לא ניתן לקרוא',
};
const percent = new Intl.NumberFormat('he-IL', { style: 'percent', maximumFractionDigits: 0 });

const panel = $('details');
const toggle = $('details-toggle');
const fields = Object.fromEntries([...panel.querySelectorAll('[data-field]')].map((field) => [field.dataset.field, field]));

// The path of the file the panel tells of, or null.
let subject = null;
// Where the subject was last found in the flat list, so that moving through the
// rows does not search a huge list more than once a row.
let found = { library: null, path: null, entry: -1 };

function entryOf(library, path) {
  if (found.library !== library || found.path !== path) {
    found = { library, path, entry: library.flatPaths.indexOf(path) };
  }
  return found.entry;
}

// A root as the library's paths begin with it, without the separator that ends
// it unless it is a top ("/", "C:/").
function rootText(start) {
  const bare = start.replace(/\/$/, '');
  return bare === '' || bare.endsWith(':') ? start : bare;
}

function readText(path) {
  const entry = state.read.get(path);
  if (entry === undefined || !(entry.page > 0) || !(entry.pages > 0)) {
    return UNKNOWN;
  }
  return `עמוד ${numbers.format(entry.page)} מתוך ${numbers.format(entry.pages)} · ${percent.format(readShare(entry))}`;
}

function write(name, text, { isolate = false } = {}) {
  const field = fields[name];
  field.textContent = text === '' ? UNKNOWN : text;
  if (isolate) {
    field.dir = text === '' ? 'auto' : nameDirection(text);
  }
}

// The size in its unit, kept in its own direction, and in bytes.
function writeSize(bytes) {
  if (bytes < 0) {
    fields.size.textContent = UNKNOWN;
    return;
  }
  const unit = document.createElement('span');
  unit.className = 'size';
  unit.textContent = sizeText(bytes);
  fields.size.replaceChildren(unit, ` (${numbers.format(bytes)} בתים)`);
}

function facts(path) {
  const library = state.library;
  const entry = library === null ? -1 : entryOf(library, path);
  const details = currentDetails();
  const known = entry !== -1 && details !== null && details.library === library ? details.of(entry) : null;
  const looked = known !== null && known.size >= 0;
  const start = library?.rootOf(path);
  return {
    name: baseName(path),
    folder: entry === -1 ? folderName(path) : library.folderOf(entry),
    root: start === undefined ? '' : rootText(start),
    size: looked ? known.size : -1,
    modified: looked ? dateText(known.modified, { full: true }) : '',
    pages: known !== null && known.pages > 0 ? numbers.format(known.pages) : '',
    title: known?.title ?? '',
    author: known?.author ?? '',
    text: known === null ? '' : TEXT_STATES[details.texts[entry]],
    unreadable: known === null ? null : unreadableOf(entry),
    residence: !looked ? '' : known.online ? `${ONLINE_ONLY} · ${ONLINE_ONLY_MEANS}` : 'במחשב',
  };
}

// Writes the panel again, when it shows.
export function showFileDetails() {
  if (panel.hidden) {
    return;
  }
  $('details-empty').hidden = subject !== null;
  $('details-fields').hidden = subject === null;
  if (subject === null) {
    return;
  }
  const known = facts(subject);
  for (const name of ['name', 'folder', 'root', 'title', 'author']) {
    write(name, known[name], { isolate: true });
  }
  for (const name of ['modified', 'pages', 'text', 'residence']) {
    write(name, known[name]);
  }
  // A file that cannot be opened has no text for that reason: its mark says which.
  if (known.unreadable !== null) {
    const mark = document.createElement('span');
    mark.innerHTML = UNREADABLE_MARK;
    const shown = mark.firstElementChild;
    showUnreadable(shown, known.unreadable);
    shown.removeAttribute('aria-hidden');
    shown.removeAttribute('title');
    fields.text.replaceChildren(shown, ` · ${UNREADABLE_WORDS[known.unreadable].means}`);
  }
  writeSize(known.size);
  write('read', readText(subject));
}

// The panel tells of the file at `path` (null or a folder's null path: none).
export function followFile(path) {
  if (path === null || path === undefined || path === subject) {
    return;
  }
  subject = path;
  showFileDetails();
}

function show(shown) {
  panel.hidden = !shown;
  toggle.setAttribute('aria-pressed', String(shown));
  showFileDetails();
}

toggle.addEventListener('click', () => {
  const shown = panel.hidden;
  remember('detailsShown', shown);
  show(shown);
});
show(recall('detailsShown', false, (value) => typeof value === 'boolean'));

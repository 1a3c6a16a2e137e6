// The reader: the file open in the document view, its bar, and the message that
// takes the view's place when the file is gone or cannot be read. A file opens
// where it was left, or at the page a text search found, and its position is
// kept as it is read.

import { followFile } from './details_panel.js';
import { $, element } from './dom.js';
import { escapeHtml } from './format.js';
import { fileClosed, fileOpened } from './layout.js';
import { isolatedName, nameLayout } from './names.js';
import { nameAndFolder } from './paths.js';
import { showPinned } from './pinned.js';
import { keptPosition, notePosition, sendPositionsNow } from './positions.js';
import * as server from './server.js';
import { setLastRead, setOpenPath, state } from './state.js';
import { PdfViewer } from './viewer.js';
import { refreshRows } from './views.js';

// The page's own title, which an open file's name leads while it is read.
const appTitle = document.title;

// Why the file asked for is not shown: gone since the scan, gone from the new scan too,
// there but refused, or held by another program that lets nothing read it (the
// program's 409), which is no fault of the file and passes once that program lets go.
const Missing = Object.freeze({ Gone: 'gone', StillGone: 'still-gone', Unreadable: 'unreadable', InUse: 'in-use' });
const IN_USE = 409;

let viewer = null;
// The file the document view shows, whose positions it reports.
let shown = null;

function documentView() {
  viewer ??= new PdfViewer($('viewer-doc'), {
    onPosition: (position) => {
      if (shown !== null) {
        notePosition(shown, position);
      }
    },
  });
  return viewer;
}

// Resolves once the last position of the file shown has been sent.
function stopShowing() {
  viewer?.close();
  shown = null;
  return sendPositionsNow();
}

// With `at` ({page, query}: a page from 1 and a text search's query) the file opens
// at that page with the query's words found there.
export async function openFile(path, at = null) {
  const address = server.pdfAddress(path);
  const { name, folder } = nameAndFolder(path);
  stopShowing();
  setOpenPath(path);
  followFile(path);
  $('viewer-empty').hidden = true;
  $('viewer-bar').hidden = false;
  fileOpened();
  showName($('viewer-name'), name);
  $('viewer-folder').textContent = folder;
  $('open-tab').href = server.readerAddress(path);
  // The mark makes the title right to left, the name at its start; the name keeps its own direction.
  document.title = `\u200f${isolatedName(name)} · ${appTitle}`;
  showPinned();
  refreshRows();
  // The library may be older than the disk: ask first, so that a file moved or
  // deleted since the scan gets a message of ours instead of the server's 404.
  const probe = await server.probePdf(path);
  if (state.openPath !== path) {
    return;
  }
  if (probe.status === 404 || probe.status === IN_USE || probe.status >= 500) {
    showMissing(name, { 404: Missing.Gone, [IN_USE]: Missing.InUse }[probe.status] ?? Missing.Unreadable);
    return;
  }
  $('viewer-missing').hidden = true;
  $('open-tab').hidden = false;
  $('viewer-doc').hidden = false;
  setLastRead(path);
  showPinned();
  const saved = server.setLastRead(path);
  const position = await keptPosition(path);
  if (state.openPath !== path) {
    return;
  }
  shown = path;
  await documentView().open(address, { name, position, find: at });
  await saved;
}

// The name in its own direction, a left-to-right end of a right-to-left name kept whole.
function showName(box, name) {
  const { direction, head, tail } = nameLayout(name);
  box.dir = direction;
  box.replaceChildren(head, ...(tail === '' ? [] : [element('bdi', { dir: 'ltr' }, tail)]));
}

function showMissing(name, why) {
  stopShowing();
  $('viewer-doc').hidden = true;
  $('open-tab').hidden = true;
  $('viewer-missing').hidden = false;
  $('viewer-missing').dataset.why = why;
  const shown = `<bdi>${escapeHtml(name)}</bdi>`;
  const texts = {
    [Missing.Gone]: [
      'הקובץ לא נמצא',
      `הקובץ ${shown} כבר אינו במקום שבו נמצא בסריקה האחרונה. ייתכן שהוא הועבר, שונה שמו או נמחק. סריקה מחדש תעדכן את הספרייה.`,
    ],
    [Missing.StillGone]: [
      'הקובץ כבר אינו בספרייה',
      `גם בסריקה החדשה הקובץ ${shown} לא נמצא, ולכן הוא הוסר מהספרייה. אם הוא הועבר, אפשר לחפש אותו בשמו.`,
    ],
    [Missing.Unreadable]: [
      'לא ניתן לקרוא את הקובץ',
      `הקובץ ${shown} קיים, אבל אין הרשאה לקרוא אותו או שתוכנה אחרת נועלת אותו.`,
    ],
    [Missing.InUse]: [
      'הקובץ פתוח בתוכנה אחרת',
      `תוכנה אחרת פתחה את הקובץ ${shown} ואינה מרשה לקרוא אותו כעת. הקובץ עצמו תקין: סגרו אותו שם, ואז נסו שוב.`,
    ],
  };
  const [title, text] = texts[why];
  $('missing-title').textContent = title;
  $('missing-text').innerHTML = text;
  // A file that is no longer in the library gains nothing from another scan, and one
  // in use nothing but another try.
  $('missing-rescan').hidden = why === Missing.StillGone || why === Missing.InUse;
  $('missing-retry').hidden = why !== Missing.InUse;
}

$('missing-retry').addEventListener('click', () => {
  if (state.openPath !== null) {
    openFile(state.openPath);
  }
});

// After a scan, the message about a missing file says what the new library
// knows: the file is read if it was found again, and otherwise said to be gone.
export async function recheckMissingFile() {
  const path = state.openPath;
  const why = $('viewer-missing').dataset.why;
  if (path === null || $('viewer-missing').hidden || why === Missing.StillGone) {
    return;
  }
  await openFile(path);
  if (state.openPath === path && !$('viewer-missing').hidden && why === Missing.Gone && !state.library.holds(path)) {
    showMissing(nameAndFolder(path).name, Missing.StillGone);
  }
}

// Resolves once the file's last position has been sent.
export function closeViewer() {
  const sent = stopShowing();
  setOpenPath(null);
  fileClosed();
  $('viewer-doc').hidden = true;
  $('viewer-bar').hidden = true;
  $('viewer-missing').hidden = true;
  $('viewer-empty').hidden = false;
  document.title = appTitle;
  showPinned();
  refreshRows();
  return sent;
}

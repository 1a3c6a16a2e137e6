// The reader: the file open in its frame, its bar, and the message that takes
// the frame's place when the file is gone or cannot be read.

import { $ } from './dom.js';
import { escapeHtml } from './format.js';
import { fileClosed, fileOpened } from './layout.js';
import { nameAndFolder } from './paths.js';
import { showPinned } from './pinned.js';
import * as server from './server.js';
import { setLastRead, setOpenPath, state } from './state.js';
import { refreshRows } from './views.js';

// The page's own title, which an open file's name leads while it is read.
const appTitle = document.title;

const Missing = Object.freeze({ Gone: 'gone', StillGone: 'still-gone', Unreadable: 'unreadable' });

export async function openFile(path) {
  const address = server.pdfAddress(path);
  const { name, folder } = nameAndFolder(path);
  setOpenPath(path);
  $('viewer-empty').hidden = true;
  $('viewer-bar').hidden = false;
  fileOpened();
  $('viewer-name').textContent = name;
  $('viewer-folder').textContent = folder;
  $('open-tab').href = address;
  document.title = `${name} · ${appTitle}`;
  showPinned();
  refreshRows();
  // The library may be older than the disk: ask first, so that a file moved or
  // deleted since the scan gets a message of ours instead of the server's 404.
  const probe = await server.probePdf(path);
  if (state.openPath !== path) {
    return;
  }
  if (probe.status === 404 || probe.status >= 500) {
    showMissing(name, probe.status === 404 ? Missing.Gone : Missing.Unreadable);
    return;
  }
  $('viewer-missing').hidden = true;
  $('open-tab').hidden = false;
  // Each file gets a new frame: a frame's first page takes no place in the
  // browser's history, so Back leaves the reader instead of going to the
  // file shown before.
  const frame = $('viewer-frame').cloneNode(false);
  $('viewer-frame').replaceWith(frame);
  frame.hidden = false;
  frame.src = address;
  setLastRead(path);
  showPinned();
  await server.setLastRead(path);
}

function showMissing(name, why) {
  $('viewer-frame').hidden = true;
  $('viewer-frame').removeAttribute('src');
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
  };
  const [title, text] = texts[why];
  $('missing-title').textContent = title;
  $('missing-text').innerHTML = text;
  // A file that is no longer in the library gains nothing from another scan.
  $('missing-rescan').hidden = why === Missing.StillGone;
}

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

export function closeViewer() {
  setOpenPath(null);
  fileClosed();
  $('viewer-frame').hidden = true;
  $('viewer-frame').removeAttribute('src');
  $('viewer-bar').hidden = true;
  $('viewer-missing').hidden = true;
  $('viewer-empty').hidden = false;
  document.title = appTitle;
  showPinned();
  refreshRows();
}

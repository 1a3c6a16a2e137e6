// A file read in a tab of its own (read.html?path=P): the document view alone,
// in the page's theme, opened where the file was left (or, with #page=N&find=Q,
// at page N with the words of the text search Q found), its position kept as in
// the library's reader. It beats for the program too, which stays while it is read.
// Only a file the user opened from the library is recorded (its position, the file
// read last, the history): any page can send a window to this address.

import { $ } from './dom.js';
import { isolatedName } from './names.js';
import { openedByUser } from './opened.js';
import { nameAndFolder } from './paths.js';
import { keptPosition, notePosition } from './positions.js';
import { noteStanding } from './save_notice.js';
import * as server from './server.js';
import { PdfViewer } from './viewer.js';

// The page and query of the address's fragment, or null without a page.
function searchedAt() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const page = Number(fragment.get('page'));
  return Number.isInteger(page) && page >= 1 ? { page, query: fragment.get('find') ?? '' } : null;
}

async function start() {
  const path = new URLSearchParams(location.search).get('path') ?? '';
  const at = searchedAt();
  const { name } = nameAndFolder(path);
  document.title = name === '' ? document.title : isolatedName(name);
  new Worker('/static/heartbeat_worker.js', { type: 'module' });
  const recorded = openedByUser(path);
  if (!recorded) {
    noteStanding('הקובץ לא נפתח מהספרייה, ולכן מקום הקריאה בו לא יישמר.');
  }
  const viewer = new PdfViewer($('viewer-doc'), {
    onPosition: (position) => {
      if (recorded) {
        notePosition(path, position);
      }
    },
  });
  const [init, position] = await Promise.all([server.initData().catch(() => ({})), keptPosition(path)]);
  document.documentElement.dataset.theme = init.dark_mode === true ? 'dark' : 'light';
  const probe = await server.probePdf(path);
  if (!probe.ok) {
    viewer.showStatus({
      404: 'הקובץ לא נמצא.',
      // The program's answer for a file another program holds without sharing.
      409: 'הקובץ פתוח בתוכנה אחרת שאינה מרשה לקרוא אותו כעת. הקובץ עצמו תקין: סגרו אותו שם ורעננו את הדף.',
    }[probe.status] ?? 'לא ניתן לקרוא את הקובץ.');
    return;
  }
  if (recorded) {
    server.setLastRead(path);
  }
  await viewer.open(server.pdfAddress(path), { name, position, find: at });
  viewer.focus();
}

start();

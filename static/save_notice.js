// A quiet line at the foot of the page while some of its saves fail: the program
// answered that it could not keep what was sent, the page keeps it and tries
// again, and the line goes once a save of that kind succeeds. The reader's own tab
// also says there when it keeps nothing of what is read (see opened.js). It blocks
// nothing and takes no focus; a screen reader hears it as a status.

const TEXTS = {
  positions: 'מיקומי הקריאה אינם נשמרים כרגע; ננסה שוב.',
  details: 'פרטי הקבצים אינם נשמרים כרגע; ננסה שוב.',
  texts: 'טקסט הקבצים אינו נשמר כרגע; ננסה שוב.',
};

export const Saves = Object.freeze({ Positions: 'positions', Details: 'details', Texts: 'texts' });

const failing = new Set();
let standing = '';
let line = null;

// The live region is in the page before anything is said in it, so that what is
// said is heard.
function notice() {
  if (line === null) {
    line = document.createElement('div');
    line.id = 'save-notice';
    line.className = 'save-notice';
    line.setAttribute('role', 'status');
    document.body.append(line);
  }
  return line;
}

function show() {
  const shown = notice();
  const parts = [standing, ...Object.values(Saves).filter((kind) => failing.has(kind)).map((kind) => TEXTS[kind])]
    .filter((part) => part !== '');
  // Each a line of its own; written again only when it changed, so that it is heard once.
  if (shown.dataset.said !== parts.join('\n')) {
    shown.dataset.said = parts.join('\n');
    shown.replaceChildren(...parts.map((part) => Object.assign(document.createElement('span'), { textContent: part })));
  }
}

// Whether the saves of `kind` (one of Saves) now fail or succeed.
export function savesFail(kind, fail) {
  if (failing.has(kind) !== fail) {
    if (fail) {
      failing.add(kind);
    } else {
      failing.delete(kind);
    }
    show();
  }
}

// A note that stays for as long as the page does.
export function noteStanding(text) {
  standing = text;
  show();
}

notice();

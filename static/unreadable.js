// Files that cannot be opened, told apart: one that asks for a password, a PDF
// that is damaged, and a file that is no PDF whatever its name. The cover worker
// and the reader tell them the same way, and every view says each in the same
// words with the same mark. No DOM here: the cover worker imports it too.

export const Unreadable = Object.freeze({ Protected: 'protected', Damaged: 'damaged', NotPdf: 'not_pdf' });

// A short word for the rows and tiles, what it means (their titles and the details
// panel), its icon (a path on a 24 by 24 box, drawn in strokes like the page's
// others), and, for the two that no password opens, what the reader says.
export const UNREADABLE_WORDS = Object.freeze({
  [Unreadable.Protected]: {
    word: 'מוגן בסיסמה',
    means: 'הקובץ נפתח בקורא רק עם הסיסמה, ולכן אין לו כריכה וטקסט לחיפוש',
    icon: 'M6.5 11h11v9h-11zM9 11V8a3 3 0 0 1 6 0v3M12 14.5v2',
  },
  [Unreadable.Damaged]: {
    word: 'קובץ פגום',
    means: 'קובץ PDF פגום שאי אפשר לקרוא את תוכנו',
    icon: 'M14 3H6v18h12V7zM14 3v4h4M6 14l3.5-2 2.5 3 3-2.5 3 1.5',
    title: 'הקובץ פגום',
    text: 'זהו קובץ PDF, אבל חלקים ממנו חסרים או משובשים, ולכן אי אפשר להציג אותו. ייתכן שההורדה או ההעתקה שלו לא הושלמו: נסו להשיג עותק תקין שלו.',
  },
  [Unreadable.NotPdf]: {
    word: 'אינו PDF',
    means: 'שם הקובץ מסתיים ב־pdf, אבל תוכנו אינו של קובץ PDF',
    icon: 'M14 3H6v18h12V7zM14 3v4h4M9.8 11.3a2.3 2.3 0 1 1 3.2 2.1c-.6.3-1 .8-1 1.4v.6M12 18v.1',
    title: 'הקובץ אינו PDF',
    text: 'שם הקובץ מסתיים ב־pdf, אבל תוכנו אינו של קובץ PDF (אולי תמונה או מסמך מסוג אחר ששמו שונה), ולכן אי אפשר להציג אותו כאן.',
  },
});

// An SVG element's markup of the kind's icon, with the page's class `icon` and `extra`.
export function unreadableIcon(kind, extra = '') {
  return `<svg class="icon ${extra}" viewBox="0 0 24 24" aria-hidden="true"><path d="${UNREADABLE_WORDS[kind].icon}"/></svg>`;
}

// A PDF says so in its first KiB ("%PDF-"), which is where PDF.js looks for it too.
const HEADER_BYTES = 1024;
const RANGE_NOT_SATISFIABLE = 416;

// Why PDF.js could not open the file at `address`, whose loading failed with `error`
// (not a failure to fetch it): protected, damaged or not a PDF; null when the file's
// first bytes cannot be had to tell the two last apart.
export async function unreadableKind(error, address) {
  if (error?.name === 'PasswordException') {
    return Unreadable.Protected;
  }
  let bytes;
  try {
    const answer = await fetch(address, { headers: { Range: `bytes=0-${HEADER_BYTES - 1}` } });
    if (!answer.ok && answer.status !== RANGE_NOT_SATISFIABLE) {
      return null;
    }
    // An empty file has no range to give: it is no PDF.
    bytes = answer.ok ? new Uint8Array(await answer.arrayBuffer()).subarray(0, HEADER_BYTES) : new Uint8Array(0);
  } catch {
    return null;
  }
  let head = '';
  for (const byte of bytes) {
    head += String.fromCharCode(byte);
  }
  return head.includes('%PDF-') ? Unreadable.Damaged : Unreadable.NotPdf;
}

// The texts and markup that the page's parts share: numbers, sizes and dates as
// the page writes them, file counts, icons, and escaped HTML with a search's
// matches marked.

export const numbers = new Intl.NumberFormat('he-IL');

// Sizes count in steps of 1024, as the file managers of the program's users do.
const SIZE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];
const sizeFormats = new Map();
const shortDate = new Intl.DateTimeFormat('he-IL', { dateStyle: 'short' });
const fullDate = new Intl.DateTimeFormat('he-IL', { dateStyle: 'long', timeStyle: 'short' });

// A size in bytes in its largest unit, with one decimal below ten of it: "1.5 MB".
export function sizeText(bytes) {
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit > 0 && value < 10 ? 1 : 0;
  const key = `${unit}.${digits}`;
  if (!sizeFormats.has(key)) {
    sizeFormats.set(key, new Intl.NumberFormat('he-IL', { style: 'unit', unit: SIZE_UNITS[unit], maximumFractionDigits: digits }));
  }
  return sizeFormats.get(key).format(value);
}

// A time in milliseconds since the epoch as a day, short ("4.3.2021") or in full
// with the hour.
export function dateText(ms, { full = false } = {}) {
  return (full ? fullDate : shortDate).format(ms);
}

export function filesText(count) {
  return count === 1 ? 'קובץ אחד' : `${numbers.format(count)} קבצים`;
}

export function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The part [from, to) of `text` as HTML, with the spans that the search
// matched in the whole text marked.
export function marked(text, spans, from = 0, to = text.length) {
  let html = '';
  let at = from;
  for (const [start, end] of spans) {
    const a = Math.max(start, from);
    const b = Math.min(end, to);
    if (a < b) {
      html += `${escapeHtml(text.slice(at, a))}<mark>${escapeHtml(text.slice(a, b))}</mark>`;
      at = b;
    }
  }
  return html + escapeHtml(text.slice(at, to));
}

// An icon of the page's sprite, as markup.
export function icon(name, extra = '') {
  return `<svg class="icon ${extra}"><use href="#i-${name}"/></svg>`;
}

// The texts and markup that the page's parts share: numbers as the page writes
// them, file counts, icons, and escaped HTML with a search's matches marked.

export const numbers = new Intl.NumberFormat('he-IL');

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

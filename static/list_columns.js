// The list's columns: each file's size, date and pages, from the details once
// they are there and blank until then. A row's columns are built the first time
// it is filled and only rewritten afterwards. They are for the eye: the details
// panel says the same to a screen reader, and the row's name stays its name.

import { dateText, numbers, sizeText } from './format.js';

function columnsOf(element) {
  if (element.columns === undefined) {
    const holder = document.createElement('span');
    holder.className = 'columns';
    holder.setAttribute('aria-hidden', 'true');
    const cell = (name) => {
      const made = document.createElement('span');
      made.className = `column ${name}`;
      holder.append(made);
      return made;
    };
    element.columns = { size: cell('size'), date: cell('date'), pages: cell('pages') };
    element.insertBefore(holder, element.querySelector('.star'));
  }
  return element.columns;
}

// Writes the columns of the list row `element`, which shows `entry`; `details`
// is the library's FileDetails or null.
export function fillColumns(element, entry, details) {
  const columns = columnsOf(element);
  const looked = details !== null && details.looked(entry);
  const pages = details === null ? -1 : details.pages[entry];
  columns.size.textContent = looked ? sizeText(details.size[entry]) : '';
  columns.date.textContent = looked ? dateText(details.modified[entry]) : '';
  columns.pages.textContent = pages > 0 ? numbers.format(pages) : '';
}

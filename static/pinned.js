// The files pinned above the library: the ones to go on reading (history.js)
// and the favourites, each said to be gone once the library no longer holds it.
// Each of the two folds to its heading, and stays as the user left it between
// visits; open, both keep to a share of the sidebar (the style sheet's), so
// that the library below keeps the most of it.

import { $ } from './dom.js';
import { escapeHtml, icon, numbers } from './format.js';
import { showContinue } from './history.js';
import { nameDirection, shownName } from './names.js';
import { recall, remember } from './page_state.js';
import { nameAndFolder } from './paths.js';
import * as server from './server.js';
import { flipFavorite, state } from './state.js';
import { refreshRows } from './views.js';

// A file counts as gone only against a library that has been built: while the
// first scan runs there is nothing to compare with.
export function isGone(path) {
  const library = state.library;
  return library !== null && !(library.fileTotal === 0 && state.scanning) && !library.holds(path);
}

export function showPinned() {
  showContinue();
  const favorites = state.favorites;
  $('favorites').hidden = favorites.length === 0;
  $('favorites-count').textContent = numbers.format(favorites.length);
  $('favorites-list').innerHTML = favorites
    .map((path, index) => {
      const { name, folder } = nameAndFolder(path);
      const gone = isGone(path);
      return `<li class="${gone ? 'gone' : ''}${path === state.openPath ? ' open' : ''}">
        <button type="button" class="favorite-open" data-favorite="${index}" title="${escapeHtml(path)}">
          ${icon('file', 'kind')}<span class="favorite-text"><bdi class="name" dir="${nameDirection(name)}">${escapeHtml(shownName(name))}</bdi>
          <bdi class="sub">${gone ? 'לא נמצא בספרייה' : escapeHtml(folder)}</bdi></span></button>
        <button type="button" class="star" data-unfavorite="${index}" aria-pressed="true" aria-label="הסרת ${escapeHtml(shownName(name))} מהמועדפים" title="הסרה מהמועדפים">${icon('star')}</button></li>`;
    })
    .join('');
  $('viewer-star').setAttribute('aria-pressed', String(state.openPath !== null && favorites.includes(state.openPath)));
}

export async function toggleFavorite(path) {
  flipFavorite(path);
  showPinned();
  refreshRows();
  await server.toggleFavorite(path);
}

// The heading's button `toggle` folds `list` away and brings it back; the choice
// is remembered under `name`.
function foldable(toggle, list, name) {
  const button = $(toggle);
  const show = (open) => {
    button.setAttribute('aria-expanded', String(open));
    $(list).hidden = !open;
  };
  button.addEventListener('click', () => {
    const open = button.getAttribute('aria-expanded') !== 'true';
    remember(name, open);
    show(open);
  });
  show(recall(name, true, (value) => typeof value === 'boolean'));
}

foldable('continue-toggle', 'continue-list', 'continueOpen');
foldable('favorites-toggle', 'favorites-list', 'favoritesOpen');

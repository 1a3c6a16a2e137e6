// The page's two screens, the welcome that asks for a first folder and the
// library's workspace, and its light or dark theme as the program's settings
// keep it.

import { $ } from './dom.js';
import * as server from './server.js';
import { scheduleRows } from './views.js';

let dark = false;

export function showWelcome() {
  $('workspace').hidden = true;
  $('progress').hidden = true;
  $('welcome').hidden = false;
  document.body.dataset.screen = 'welcome';
  if ($('roots-dialog').open) {
    $('roots-dialog').close();
  }
}

export function showWorkspace() {
  $('welcome').hidden = true;
  $('workspace').hidden = false;
  document.body.dataset.screen = 'library';
  scheduleRows();
}

export function showTheme(isDark) {
  dark = isDark;
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  const button = $('theme-button');
  button.setAttribute('aria-pressed', String(dark));
  const label = dark ? 'מצב בהיר' : 'מצב כהה';
  button.title = label;
  button.setAttribute('aria-label', label);
}

// The theme button: the other theme, kept in the program's settings.
export async function switchTheme() {
  showTheme(!dark);
  await server.saveDarkMode(dark);
}

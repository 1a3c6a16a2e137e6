// The page: binds its controls to the parts that answer them and starts, from
// the program's settings, on the welcome screen or on the library. The parts
// are modules of their own; the library is already on its way (a preload in
// the page's head).

import { $ } from './dom.js';
import { bindHistory, loadHistory } from './history.js';
import { bindRows } from './keyboard.js';
import { bindQuit, watchProgram } from './life.js';
import { chooseOrder } from './list.js';
import { markLinksFollowed } from './opened.js';
import { toggleFavorite } from './pinned.js';
import { closeViewer, openFile } from './reader.js';
import { openRootsDialog, showRoots } from './root_folders.js';
import { bindRootForms } from './root_forms.js';
import { bindRowCovers } from './row_covers.js';
import { loadResult, rescan, Scan, startScan } from './scan.js';
import { showTheme, showWelcome, showWorkspace, switchTheme } from './screens.js';
import { bindSearch } from './search.js';
import { dropEarlyLibrary, initData } from './server.js';
import { state, takeInitData, View } from './state.js';
import { bindTextMatches } from './text_matches.js';
import { bindTextPass } from './text_pass.js';
import { setAllFolders } from './tree.js';
import { computeRows, onTabKey, refreshRows, restorePageState, showOnlyNoText, switchView } from './views.js';

function openAllFolders(open) {
  if (state.library === null) {
    return;
  }
  setAllFolders(open);
  computeRows();
}

function bind() {
  markLinksFollowed();
  bindSearch();
  bindTextMatches();
  bindRows();
  $('tab-tree').addEventListener('click', () => switchView(View.Tree));
  $('tab-list').addEventListener('click', () => switchView(View.List));
  $('tab-grid').addEventListener('click', () => switchView(View.Grid));
  $('tab-tree').addEventListener('keydown', onTabKey);
  $('tab-list').addEventListener('keydown', onTabKey);
  $('tab-grid').addEventListener('keydown', onTabKey);
  bindRowCovers(refreshRows);
  bindTextPass();
  $('no-text-only').addEventListener('change', (event) => showOnlyNoText(event.currentTarget.checked));
  $('expand-all').addEventListener('click', () => openAllFolders(true));
  $('collapse-all').addEventListener('click', () => openAllFolders(false));
  $('sort').addEventListener('change', (event) => chooseOrder(event.currentTarget.value, computeRows));
  $('theme-button').addEventListener('click', switchTheme);
  $('rescan-button').addEventListener('click', () => rescan());
  $('missing-rescan').addEventListener('click', () => rescan());
  bindQuit();
  $('roots-button').addEventListener('click', () => openRootsDialog());
  bindRootForms();
  bindHistory(openFile);
  $('favorites-list').addEventListener('click', (event) => {
    const open = event.target.closest('[data-favorite]');
    const remove = event.target.closest('[data-unfavorite]');
    if (open) {
      openFile(state.favorites[Number(open.dataset.favorite)]);
    } else if (remove) {
      toggleFavorite(state.favorites[Number(remove.dataset.unfavorite)]);
    }
  });
  $('viewer-star').addEventListener('click', () => {
    if (state.openPath !== null) {
      toggleFavorite(state.openPath);
    }
  });
  $('viewer-close').addEventListener('click', closeViewer);
}

async function start() {
  bind();
  watchProgram();
  const init = await initData();
  takeInitData(init);
  showTheme(init.dark_mode === true);
  restorePageState();
  showRoots();
  if (state.roots.length === 0) {
    dropEarlyLibrary();
    showWelcome();
    return;
  }
  showWorkspace();
  loadHistory();
  await loadResult();
  await startScan(Scan.Fresh);
}

start();

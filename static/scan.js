// The library the page shows: read from the program at the start and after
// each scan, the scans themselves with their progress, and what follows a new
// list of roots.

import { $ } from './dom.js';
import { followDetails } from './file_details.js';
import { filesText } from './format.js';
import { Library } from './library_model.js';
import { showPinned } from './pinned.js';
import { recheckMissingFile } from './reader.js';
import { pathStyle, recheckRoots, showRoots } from './root_folders.js';
import { rootStart } from './roots.js';
import { readScanNotes } from './scan_notes.js';
import { showWelcome, showWorkspace } from './screens.js';
import { prepareSearchWhenIdle } from './search.js';
import * as server from './server.js';
import { setLibrary, setRoots, setScanning, state } from './state.js';
import { openFoldersOf, reopenWhileSearching } from './tree.js';
import { carrySelection, computeRows, showLibraryNote } from './views.js';

export const Scan = Object.freeze({ Fresh: 'fresh', Forced: 'forced' });
const PROGRESS_POLL_MS = 250;

// A scan asked for while one runs, which keeps the roots it started with.
let rescanWhenDone = false;

// The roots as the library's paths begin with them, longest first so that a
// root inside another claims its own files.
function rootStarts() {
  const starts = state.roots.map((root) => rootStart(root, pathStyle())).sort((a, b) => b.length - a.length);
  return [...new Set(starts)];
}

export async function loadResult() {
  const { answer, token } = await server.library();
  const previous = state.library;
  const library = new Library(answer);
  library.useRoots(rootStarts());
  openFoldersOf(library, previous);
  carrySelection(previous, library);
  setLibrary(library);
  reopenWhileSearching();
  computeRows();
  // The rows go to the screen first; the pinned files are checked against the
  // library right after.
  setTimeout(showPinned, 0);
  prepareSearchWhenIdle(library);
  followDetails(library, token);
  recheckMissingFile();
  recheckRoots().then(showLibraryNote);
}

export async function startScan(kind) {
  const answer = await server.startScan(kind === Scan.Forced);
  if (answer.status === 'empty_config') {
    showWelcome();
  } else if (answer.status === 'started') {
    await followScan();
  }
}

async function followScan() {
  if (state.scanning) {
    return;
  }
  setScanning(true);
  showProgress({ total_files: 0, current_file: '' });
  showLibraryNote();
  try {
    for (;;) {
      const progress = await server.progress();
      showProgress(progress);
      if (progress.done || !progress.is_scanning) {
        break;
      }
      await sleep(PROGRESS_POLL_MS);
    }
    setScanning(false);
    await loadResult();
    await readScanNotes();
    showLibraryNote();
  } finally {
    setScanning(false);
    $('progress').hidden = true;
  }
  if (rescanWhenDone) {
    rescanWhenDone = false;
    await startScan(Scan.Forced);
  }
}

function showProgress(progress) {
  $('progress').hidden = false;
  const count = Number(progress.total_files) || 0;
  $('progress-count').textContent = count > 0 ? `סורק… נמצאו ${filesText(count)}` : 'סורק את התיקיות…';
  $('progress-file').textContent = typeof progress.current_file === 'string' ? progress.current_file : '';
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function rescan() {
  if (state.scanning) {
    return;
  }
  await startScan(Scan.Forced);
}

// A new root list has been saved: the screens and the library follow it.
export async function followRoots(roots) {
  setRoots(roots);
  showRoots();
  if (state.roots.length === 0) {
    setLibrary(null);
    computeRows();
    showWelcome();
    return;
  }
  showWorkspace();
  // A scan already running keeps the roots it started with.
  if (state.scanning) {
    rescanWhenDone = true;
  } else {
    await startScan(Scan.Forced);
  }
}

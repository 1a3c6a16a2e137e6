// Opens a file off the page's thread to draw its first page small and/or read the
// text of every page: PDF.js runs here whole (its own worker part included, as a
// "fake" worker), so that a file that hangs or crashes PDF.js takes only this worker
// with it, which the page then ends and replaces. One file at a time; the file is
// read from "/open_pdf" in ranges, so a huge file costs the sliver its first page
// needs, and its text what its pages' text needs. The text goes to the program from
// here, in pieces (see text_pieces.js), so that no large string crosses the page's
// thread.
//
// Message in: {id, path, size, modified, cover, text}, the last two saying what to do;
// or {control: 'pause'} and {control: 'resume'} for the job reading: its reading of
// text stops before its next page until resumed (a new job starts unpaused). A job
// may come once the one before has told 'read': the one's text is then saved while
// the other's file is opened and read, so that the worker does not wait on the
// program between files.
// Messages out, in order for each job:
//   {id, kind: 'details', ok: true, pages, title, author, cover} once the cover is
//     drawn (when asked), the cover in base64 or null when the page could not be drawn,
//     with `unreadable` (see unreadable.js) when the file could not be opened, for want
//     of its password, as a damaged PDF or as no PDF; or {id, kind: 'details', ok:
//     false} when the file could not be fetched at all (gone, the program away):
//     nothing is learned of it then;
//   {id, kind: 'page', page} while the text is read, at most every PROGRESS_MS;
//   {id, kind: 'paused'} when a pause asked for has begun;
//   {id, kind: 'read'} once nothing but saving is left of the job, the file closed
//     (at once when the job has no text to read);
//   {id, kind: 'done', text, unkept} at the end, text being the outcome saved
//     ('read', 'no_text', 'failed') or null when none was (not asked, not fetched,
//     refused), and unkept true when the program answered that it could not keep
//     the text now (see server.Unavailable): the file's text is to be read again later.

import * as pdfjsWorker from './pdfjs/pdf.worker.min.mjs';
import * as pdfjs from './pdfjs/pdf.min.mjs';
import * as server from './server.js';
import { MAX_COVER_BYTES } from './program_limits.js';
import { FILE_PAGES, pageText, TextPieces } from './text_pieces.js';
import { unreadableKind } from './unreadable.js';

globalThis.pdfjsWorker = pdfjsWorker;

const PDFJS = new URL('./pdfjs/', import.meta.url);
const LONG_SIDE = 256;
// The covers of a whole library are kept: most pages fit a few KiB at a quality
// that still reads well at this size, and only a busy one goes further down, to the
// largest the program keeps (program_limits.js, generated from its headers).
const FEW_BYTES = 5 * 1024;
const MAX_BYTES = MAX_COVER_BYTES;
const QUALITIES = [0.75, 0.6, 0.45, 0.3, 0.15];
// Small: a first page usually lies in the file's first and last few KiB. Reading
// every page's text takes most of a file but its images, in larger ranges.
const RANGE_CHUNK = 64 * 1024;
const TEXT_RANGE_CHUNK = 512 * 1024;
const PROGRESS_MS = 500;

// Whether the page asked the job at hand to pause, and what ends the pause once it has begun.
let pauseAsked = false;
let resume = null;

// PDF.js's own factories make canvases and filters in a document; a worker has none.
class OffscreenCanvasFactory {
  create(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext('2d') };
  }

  reset(entry, width, height) {
    entry.canvas.width = width;
    entry.canvas.height = height;
  }

  destroy(entry) {
    entry.canvas.width = 0;
    entry.canvas.height = 0;
    entry.canvas = null;
    entry.context = null;
  }
}

class NoFilterFactory {
  addFilter() {
    return 'none';
  }

  addHCMFilter() {
    return 'none';
  }

  addAlphaFilter() {
    return 'none';
  }

  addLuminosityFilter() {
    return 'none';
  }

  addHighlightHCMFilter() {
    return 'none';
  }

  destroy() {}
}

// WebP where the browser encodes it, and JPEG where that is smaller (small text,
// at low qualities); the quality goes down until the image takes few bytes, else
// the smallest that fits at all.
async function encode(canvas) {
  let smallest = null;
  for (const quality of QUALITIES) {
    for (const type of ['image/webp', 'image/jpeg']) {
      const blob = await canvas.convertToBlob({ type, quality });
      if (smallest === null || blob.size < smallest.size) {
        smallest = blob;
      }
      if (smallest.size <= FEW_BYTES) {
        return base64(smallest);
      }
    }
  }
  return smallest.size <= MAX_BYTES ? base64(smallest) : null;
}

function base64(blob) {
  return new FileReaderSync().readAsDataURL(blob).replace(/^data:[^,]*,/, '');
}

async function firstPage(doc) {
  const page = await doc.getPage(1);
  const natural = page.getViewport({ scale: 1 });
  const scale = LONG_SIDE / Math.max(natural.width, natural.height, 1);
  const viewport = page.getViewport({ scale });
  const canvas = new OffscreenCanvas(Math.max(1, Math.round(viewport.width)), Math.max(1, Math.round(viewport.height)));
  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: context, viewport, annotationMode: pdfjs.AnnotationMode.DISABLE }).promise;
  page.cleanup();
  return encode(canvas);
}

function text(value) {
  return typeof value === 'string' ? value.trim().slice(0, 300) : '';
}

// A file that could not be fetched says nothing of itself; any other failure is the file's own.
function unfetched(error) {
  return error?.name === 'MissingPDFException' || error?.name === 'UnexpectedResponseException' ||
    /fetch|network/i.test(error?.message ?? '');
}

function fileAddress(path) {
  return new URL(`/open_pdf?path=${encodeURIComponent(path)}`, self.location.origin);
}

function openDocument(path, chunk) {
  return pdfjs.getDocument({
    url: fileAddress(path),
    rangeChunkSize: chunk,
    disableAutoFetch: true,
    disableStream: true,
    disableFontFace: true,
    useSystemFonts: false,
    useWorkerFetch: true,
    cMapUrl: new URL('cmaps/', PDFJS).href,
    cMapPacked: true,
    standardFontDataUrl: new URL('standard_fonts/', PDFJS).href,
    isEvalSupported: false,
    isOffscreenCanvasSupported: true,
    enableXfa: false,
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoFilterFactory,
    verbosity: 0,
  });
}

async function learn(doc) {
  const learned = { ok: true, pages: doc.numPages, title: '', author: '', cover: null };
  try {
    const { info } = await doc.getMetadata();
    learned.title = text(info?.Title);
    learned.author = text(info?.Author);
  } catch {
    // A file without readable metadata still has its pages.
  }
  try {
    learned.cover = await firstPage(doc);
  } catch {
    learned.cover = null;
  }
  return learned;
}

// Whether the program took what was sent: a refusal (the file changed since its
// details), the program away or unable to keep it ends the file's reading alike.
async function saved(job, body) {
  try {
    await server.saveFileText(body);
    return true;
  } catch (error) {
    job.unkept ||= error instanceof server.Unavailable;
    return false;
  }
}

async function pausePoint(post) {
  while (pauseAsked) {
    post({ kind: 'paused' });
    await new Promise((resolve) => {
      resume = resolve;
    });
  }
}

// Reads every page's text in order, saving the pieces that fill up meanwhile; gives a
// function that saves the rest and resolves to the outcome saved, or null.
async function readText(doc, job, progress, post) {
  const file = { path: job.path, size: job.size, modified: job.modified };
  const pieces = new TextPieces((piece) => saved(job, { ...file, outcome: 'read', ...piece }));
  let broken = 0;
  const count = Math.min(doc.numPages, FILE_PAGES);
  for (let number = 1; number <= count; number++) {
    await pausePoint(post);
    let found = '';
    try {
      const page = await doc.getPage(number);
      found = pageText((await page.getTextContent()).items);
      page.cleanup();
    } catch {
      broken++;
    }
    if (!(await pieces.add(found))) {
      break;
    }
    progress(number);
  }
  return async () => {
    let outcome = await pieces.end();
    // No text on any page says nothing of pages that could not be read.
    if (outcome === 'no_text' && broken > 0) {
      outcome = 'failed';
    }
    if (outcome === 'no_text' || outcome === 'failed') {
      return (await saved(job, { ...file, outcome })) ? outcome : null;
    }
    return outcome;
  };
}

// Does the job up to its saving and closes the file; gives a function that saves what
// is left and resolves to the text's outcome saved, or null.
async function run(job) {
  const post = (message) => self.postMessage({ id: job.id, ...message });
  let told = 0;
  const progress = (page) => {
    const now = performance.now();
    if (now - told >= PROGRESS_MS) {
      told = now;
      post({ kind: 'page', page });
    }
  };
  const file = { path: job.path, size: job.size, modified: job.modified };
  const task = openDocument(job.path, job.text ? TEXT_RANGE_CHUNK : RANGE_CHUNK);
  let doc;
  try {
    doc = await task.promise;
  } catch (error) {
    await task.destroy();
    // A file with a password is not asked for one: nothing of it can be had without.
    const why = unfetched(error) ? null : await unreadableKind(error, fileAddress(job.path));
    if (why === null) {
      post({ kind: 'details', ok: false });
      return async () => null;
    }
    if (job.cover) {
      post({ kind: 'details', ok: true, pages: 0, title: '', author: '', cover: null, unreadable: why });
    }
    return async () => (job.text && (await saved(job, { ...file, outcome: 'failed' })) ? 'failed' : null);
  }
  try {
    if (job.cover) {
      post({ kind: 'details', ...(await learn(doc)) });
    }
    return job.text ? await readText(doc, job, progress, post) : async () => null;
  } finally {
    await doc.destroy();
  }
}

function control(kind) {
  pauseAsked = kind === 'pause';
  if (!pauseAsked) {
    resume?.();
    resume = null;
  }
}

self.onmessage = async (event) => {
  if (event.data.control !== undefined) {
    control(event.data.control);
    return;
  }
  const job = event.data;
  pauseAsked = false;
  let text = null;
  try {
    const rest = await run(job);
    self.postMessage({ id: job.id, kind: 'read' });
    text = await rest();
  } catch {
    // Whatever failed past opening the file was told as it happened, or not at all.
  }
  self.postMessage({ id: job.id, kind: 'done', text, unkept: job.unkept === true });
};

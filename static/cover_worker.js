// Draws a file's first page small, off the page's thread: PDF.js runs here whole
// (its own worker part included, as a "fake" worker), so that a file that hangs
// or crashes PDF.js takes only this worker with it, which the page then ends and
// replaces. One file at a time; the file is read from "/open_pdf" in ranges, so a
// huge file costs the sliver its first page needs.
//
// Message in: {id, path}. Message out: {id, ok: true, pages, title, author, cover}
// with the cover in base64 or null when the page could not be drawn, or
// {id, ok: false} when the file could not be read at all (gone, the program away):
// nothing is learned of it then.

import * as pdfjsWorker from './pdfjs/pdf.worker.min.mjs';
import * as pdfjs from './pdfjs/pdf.min.mjs';

globalThis.pdfjsWorker = pdfjsWorker;

const PDFJS = new URL('./pdfjs/', import.meta.url);
const LONG_SIDE = 256;
// The covers of a whole library are kept: most pages fit a few KiB at a quality
// that still reads well at this size, and only a busy one goes further down.
const FEW_BYTES = 5 * 1024;
const MAX_BYTES = 64 * 1024;
const QUALITIES = [0.75, 0.6, 0.45, 0.3, 0.15];
// Small: a first page usually lies in the file's first and last few KiB.
const RANGE_CHUNK = 64 * 1024;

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
function unreadable(error) {
  return error?.name === 'MissingPDFException' || error?.name === 'UnexpectedResponseException' ||
    /fetch|network/i.test(error?.message ?? '');
}

async function draw(path) {
  const task = pdfjs.getDocument({
    url: new URL(`/open_pdf?path=${encodeURIComponent(path)}`, self.location.origin),
    rangeChunkSize: RANGE_CHUNK,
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
  let doc;
  try {
    doc = await task.promise;
  } catch (error) {
    await task.destroy();
    return unreadable(error) ? { ok: false } : { ok: true, pages: 0, title: '', author: '', cover: null };
  }
  try {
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
  } finally {
    await doc.destroy();
  }
}

self.onmessage = async (event) => {
  const { id, path } = event.data;
  let answer;
  try {
    answer = await draw(path);
  } catch {
    answer = { ok: true, pages: 0, title: '', author: '', cover: null };
  }
  self.postMessage({ id, ...answer });
};

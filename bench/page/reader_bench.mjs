// The reader against Chromium's own PDF viewer, in one run on the same files:
// a generated 1 GiB book of 2,000 scanned pages (its page images holes of a
// sparse file) and a typical 8 MB document of 500 text pages with photographs.
// For each it measures the time from asking for the file to its first page on
// screen in both viewers, the bytes "/open_pdf" served until then, and in ours
// the time to turn to the next page and to jump far ahead; last, the time of a
// "/save_positions" call as the page sees it.
//
// Usage: node bench/page/reader_bench.mjs [--runs N] [--turns N] [--jumps N] [--saves N]
//   --runs    first-page loads per viewer and file, alternating (default 7)
//   --turns   next-page turns per file (default 20)
//   --jumps   jumps to a page far away per file (default 5)
//   --saves   "/save_positions" calls timed (default 50)
//   --headed  Chromium with a window (run under xvfb-run) instead of headless
//   --layout  grouped (default) or interleaved: where the book's page images lie
//   QUILLMERE_EXE  the program (default: build/quillmere)
//
// "Shown" is judged the same way for both viewers, from the browser's own
// frames (the debugging protocol's screencast, each frame with the time it was
// composited): every page of these files starts with a red heading bar, and
// page 1 is shown in the first frame holding a red run as wide as a page's bar,
// wider than any thumbnail's. Ours is also timed by its own mark (the page's
// data-drawn) to the end of the next frame.

import { closeSync, ftruncateSync, openSync, rmSync, writeSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync, deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { ADDRESS, configWith, startProgram, tempFolder } from '../../tests/page/support.mjs';

// typicalBytesShare: what the program serves ours before the typical file's first page, of the whole file.
const TARGETS = { ratioToBuiltIn: 1.5, hugeFirstPageMs: 1500, nextPageMs: 100, typicalBytesShare: 0.5 };
const TYPICAL_PAGES = 500;
const VIEWPORT = { width: 1280, height: 800 };
// Frames are scaled down to this width; a bar of 200 CSS pixels is far wider
// than a thumbnail's and far narrower than a page's at any zoom either viewer opens at.
const FRAME_WIDTH = 640;
const BAR_RUN_CSS_PX = 200;
const SHOWN_TIMEOUT_MS = 30000;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

// ------------------------------------------------------------------ files

// A document written as parts: byte strings and holes, each object's offset
// known before anything is written, so that the holes stay holes on disk.
// Objects are numbered when allocated and may be written in any order.
class PdfWriter {
  constructor() {
    this.parts = [];
    this.size = 0;
    this.offsets = [];
    this.push(Buffer.from('%PDF-1.5\n%\xe2\xe3\xcf\xd3\n', 'latin1'));
  }

  allocate() {
    this.offsets.push(null);
    return this.offsets.length;
  }

  put(number, text) {
    this.offsets[number - 1] = this.size;
    this.push(Buffer.from(`${number} 0 obj\n${text}\nendobj\n`, 'latin1'));
    return number;
  }

  // A stream object of `data` (a Buffer) or of `hole` bytes left unwritten.
  putStream(number, dictionary, { data = null, hole = 0 }) {
    this.offsets[number - 1] = this.size;
    this.push(Buffer.from(`${number} 0 obj\n<< ${dictionary} /Length ${data ? data.length : hole} >>\nstream\n`, 'latin1'));
    this.push(data ?? { hole });
    this.push(Buffer.from('\nendstream\nendobj\n', 'latin1'));
    return number;
  }

  push(part) {
    this.parts.push(part);
    this.size += Buffer.isBuffer(part) ? part.length : part.hole;
  }

  tail(xref, root) {
    let text = `xref\n0 ${this.offsets.length + 1}\n0000000000 65535 f \n`;
    text += this.offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
    text += `trailer\n<< /Size ${this.offsets.length + 1} /Root ${root} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return Buffer.from(text, 'latin1');
  }

  // Ends the body with `padding` NUL bytes (white space to a reader, and a hole
  // on disk), then the table and the trailer, and writes the whole to `file`;
  // returns its size.
  finish(file, root, { padding = 0 } = {}) {
    if (padding > 0) {
      this.push({ hole: padding });
    }
    this.push(this.tail(this.size, root));
    const fd = openSync(file, 'w');
    try {
      let at = 0;
      for (const part of this.parts) {
        if (Buffer.isBuffer(part)) {
          writeSync(fd, part, 0, part.length, at);
          at += part.length;
        } else {
          at += part.hole;
        }
      }
      ftruncateSync(fd, at);
    } finally {
      closeSync(fd);
    }
    return this.size;
  }
}

// A small deterministic generator, so that every run reads the same files.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

const PAGE = { width: 612, height: 792 };
const FONTS = '/Font << /F1 3 0 R /F2 4 0 R >>';

// The red heading bar that tells a frame shows a page, and the running head on it.
function heading(text) {
  return `q 0.82 0.08 0.1 rg 40 742 532 30 re f Q BT /F2 15 Tf 1 g 50 752 Td (${text}) Tj ET\n`;
}

// Catalog, fonts and page tree around the pages that `writePage(writer, tree,
// index)` writes, each returning its page's number; `rest(writer)` writes what
// comes after the page tree.
function writeDocument(file, count, writePage, { padding = 0, rest = () => {} } = {}) {
  const writer = new PdfWriter();
  const catalog = writer.allocate();
  const pages = writer.allocate();
  writer.put(writer.allocate(), '<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>');
  writer.put(writer.allocate(), '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>');
  writer.put(catalog, `<< /Type /Catalog /Pages ${pages} 0 R >>`);
  const kids = [];
  for (let index = 0; index < count; index++) {
    kids.push(writePage(writer, pages, index));
  }
  writer.put(pages, `<< /Type /Pages /Kids [${kids.map((kid) => `${kid} 0 R`).join(' ')}] /Count ${count} >>`);
  rest(writer);
  return { writer, size: () => writer.size, finish: () => writer.finish(file, catalog, { padding }) };
}

function putPage(writer, parent, contents, resources) {
  return writer.put(writer.allocate(),
    `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 ${PAGE.width} ${PAGE.height}] /Contents ${contents} 0 R /Resources << ${resources} >> >>`);
}

// How a scanned book orders its objects.
export const Layout = Object.freeze({
  // Pages and their contents first, the images after them, as many writers order them.
  Grouped: 'grouped',
  // Each page's image beside its page object: a reader that looks at every page
  // object of a flat page tree then touches the whole file.
  Interleaved: 'interleaved',
});

// A scanned book: each page a full-page 8-bit grey image, its samples a hole
// (drawn white through an inverted Decode), under the red bar and a line of
// text, so that a page costs what a scan costs to fetch: about half a MiB.
export function writeScannedBook(file, { pages, bytes, layout = Layout.Grouped }) {
  const book = (imageBytes, padding) => {
    const side = Math.floor(Math.sqrt(imageBytes));
    const images = [];
    const putImage = (writer, number) => writer.putStream(number,
      `/Type /XObject /Subtype /Image /Width ${side} /Height ${Math.floor(imageBytes / side)} /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]`,
      { hole: imageBytes });
    return writeDocument(file, pages, (writer, parent, index) => {
      const image = writer.allocate();
      if (layout === Layout.Interleaved) {
        putImage(writer, image);
      } else {
        images.push(image);
      }
      const content = `q ${PAGE.width} 0 0 ${PAGE.height} 0 0 cm /Im1 Do Q\n${heading(`Scanned page ${index + 1}`)}` +
        `BT /F1 12 Tf 0 g 60 700 Td (Folio ${index + 1} of ${pages}) Tj ET\n`;
      const contents = writer.putStream(writer.allocate(), '', { data: Buffer.from(content, 'latin1') });
      return putPage(writer, parent, contents, `${FONTS} /XObject << /Im1 ${image} 0 R >>`);
    }, { padding, rest: (writer) => images.forEach((image) => putImage(writer, image)) });
  };
  // The images take what the rest leaves, and NUL padding before the table what they leave.
  const probe = Math.floor(bytes / pages);
  const first = book(probe, 0);
  const rest = first.size() - pages * probe + first.writer.tail(bytes, 1).length;
  const imageBytes = Math.floor((bytes - rest) / pages);
  const sized = book(imageBytes, 0);
  const padding = bytes - sized.size() - sized.writer.tail(bytes, 1).length;
  if (padding < 0) {
    throw new Error(`the scanned book's objects take ${-padding} bytes more than ${bytes}`);
  }
  return book(imageBytes, padding).finish();
}

const WORDS = ('the of and reading library river light stone garden letter winter morning harbour window voice ' +
  'measure account chapter history question answer evening distance memory number island figure paper ' +
  'mountain silence country notion travel record theory method result example surface').split(' ');

// A typical document: pages of justified-looking text (compressed, as writers
// compress them) and, on every `photoEvery`th page, a photograph: an RGB image
// of smooth shading and grain, which compresses as poorly as a real one.
export function writeTypicalDocument(file, { pages = 300, photoEvery = 10, photo = { width: 280, height: 200 } } = {}) {
  const next = random(7);
  const line = () => Array.from({ length: 14 }, () => WORDS[Math.floor(next() * WORDS.length)]).join(' ');
  const photoData = (seed) => {
    const grain = random(seed);
    const pixels = Buffer.alloc(photo.width * photo.height * 3);
    for (let y = 0, at = 0; y < photo.height; y++) {
      for (let x = 0; x < photo.width; x++) {
        const noise = () => Math.floor(grain() * 48);
        pixels[at++] = Math.min(255, 60 + ((x * 150) / photo.width) + noise());
        pixels[at++] = Math.min(255, 90 + ((y * 120) / photo.height) + noise());
        pixels[at++] = Math.min(255, 140 + (((x + y) * 60) / (photo.width + photo.height)) + noise());
      }
    }
    return deflateSync(pixels);
  };
  const document = writeDocument(file, pages, (writer, parent, index) => {
    let content = heading(`Chapter ${Math.floor(index / 12) + 1}, page ${index + 1}`);
    let lines = 48;
    let resources = FONTS;
    if (index % photoEvery === 0) {
      const image = writer.putStream(writer.allocate(),
        `/Type /XObject /Subtype /Image /Width ${photo.width} /Height ${photo.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode`,
        { data: photoData(index + 1) });
      content += `q 420 0 0 300 96 420 cm /Im1 Do Q\n`;
      resources += ` /XObject << /Im1 ${image} 0 R >>`;
      lines = 22;
    }
    content += `BT /F1 10.5 Tf 13.2 TL 0 g 50 ${lines === 48 ? 720 : 400} Td\n`;
    for (let i = 0; i < lines; i++) {
      content += `(${line()}) '\n`;
    }
    content += 'ET\n';
    const contents = writer.putStream(writer.allocate(), '/Filter /FlateDecode', { data: deflateSync(Buffer.from(content, 'latin1')) });
    return putPage(writer, parent, contents, resources);
  });
  return document.finish();
}

// ------------------------------------------------------------------ frames

// The pixels of a PNG frame as the screencast sends it (8-bit RGB or RGBA).
function decodePng(buffer) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const colour = body[9];
      if (body[8] !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0) {
        throw new Error(`a frame in a PNG form this reader does not take (depth ${body[8]}, colour ${colour})`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[out + x - channels] : 0;
      const up = y > 0 ? pixels[out - stride + x] : 0;
      const corner = y > 0 && x >= channels ? pixels[out - stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) {
        predicted = left;
      } else if (filter === 2) {
        predicted = up;
      } else if (filter === 3) {
        predicted = (left + up) >> 1;
      } else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - corner);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[out + x] = (row[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// The longest horizontal run of the heading bar's red in a frame, in frame pixels.
function longestRedRun({ width, height, channels, pixels }) {
  let longest = 0;
  for (let y = 0; y < height; y++) {
    let run = 0;
    for (let x = 0, at = y * width * channels; x < width; x++, at += channels) {
      if (pixels[at] > 160 && pixels[at + 1] < 80 && pixels[at + 2] < 90) {
        run += 1;
        longest = Math.max(longest, run);
      } else {
        run = 0;
      }
    }
  }
  return longest;
}

// Records the tab's composited frames from now on; `shownAt()` resolves with the
// wall-clock time (ms) of the first frame showing a page's bar, or null when
// none came in time.
async function watchFrames(page) {
  const session = await page.context().newCDPSession(page);
  const frames = [];
  let wake = () => {};
  session.on('Page.screencastFrame', (frame) => {
    session.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
    frames.push({ at: frame.metadata.timestamp * 1000, data: frame.data });
    wake();
  });
  await session.send('Page.startScreencast', { format: 'png', maxWidth: FRAME_WIDTH, maxHeight: FRAME_WIDTH, everyNthFrame: 1 });
  const barRun = (BAR_RUN_CSS_PX * FRAME_WIDTH) / VIEWPORT.width;
  return {
    async shownAt() {
      const until = Date.now() + SHOWN_TIMEOUT_MS;
      let longest = 0;
      for (let next = 0; Date.now() < until;) {
        if (next === frames.length) {
          await new Promise((resolve) => {
            wake = resolve;
            setTimeout(resolve, 100);
          });
          continue;
        }
        const frame = frames[next++];
        const run = longestRedRun(decodePng(Buffer.from(frame.data, 'base64')));
        longest = Math.max(longest, run);
        if (run >= barRun) {
          return frame.at;
        }
      }
      console.log(`no frame of ${frames.length} showed the first page within ${SHOWN_TIMEOUT_MS} ms (the widest red run: ${longest} px)`);
      return null;
    },
    stop: () => session.send('Page.stopScreencast').catch(() => {}),
  };
}

// ------------------------------------------------------------------ bytes

// The built-in viewer reads through a loader that the debugging protocol does
// not see, so bytes are counted on the way: a pass-through proxy that Chromium
// reaches for "localhost:5000" (a host-resolver rule; the program takes that
// name as its own), which notes the bytes answering each "/open_pdf" request.
// Chromium sends a connection's next request only after the answer to the last,
// so what the program sends between two request heads answers the first.
const PROXY_PORT = 5081;
const COUNTED_ADDRESS = 'http://localhost:5000/';

// The bytes of "/open_pdf" answers that reached the tab's network stack, as the
// debugging protocol reports them: ours reads in the tab itself.
async function countPdfBytes(page) {
  const session = await page.context().newCDPSession(page);
  const requests = new Set();
  const received = [];
  let offset = null;
  // Network times are monotonic; a request's wallTime ties them to the wall clock.
  session.on('Network.requestWillBeSent', (event) => {
    offset ??= event.wallTime * 1000 - event.timestamp * 1000;
    if (new URL(event.request.url).pathname === '/open_pdf') {
      requests.add(event.requestId);
    }
  });
  session.on('Network.dataReceived', (event) => {
    if (requests.has(event.requestId)) {
      received.push({ at: event.timestamp * 1000 + offset, bytes: event.encodedDataLength });
    }
  });
  await session.send('Network.enable');
  return { before: (time) => received.filter((r) => r.at <= time).reduce((sum, r) => sum + r.bytes, 0) };
}

async function startCountingProxy() {
  const received = [];
  const server = createServer((client) => {
    const upstream = connect(5000, '127.0.0.1');
    let head = '';
    let body = 0;
    let counting = false;
    // Each side is read only as fast as the other takes it, as on a direct connection.
    const relay = (from, to) => {
      if (!to.write(from.chunk)) {
        from.pause();
        to.once('drain', () => from.resume());
      }
    };
    client.on('data', (chunk) => {
      client.chunk = chunk;
      relay(client, upstream);
      let text = chunk.toString('latin1');
      while (text.length > 0) {
        if (body > 0) {
          const taken = Math.min(body, text.length);
          body -= taken;
          text = text.slice(taken);
          continue;
        }
        head += text;
        text = '';
        const end = head.indexOf('\r\n\r\n');
        if (end === -1) {
          break;
        }
        counting = /^[A-Z]+ \/open_pdf[?\s]/.test(head);
        body = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head.slice(0, end))?.[1] ?? 0);
        text = head.slice(end + 4);
        head = '';
      }
    });
    upstream.on('data', (chunk) => {
      if (counting) {
        received.push({ at: Date.now(), bytes: chunk.length });
      }
      upstream.chunk = chunk;
      relay(upstream, client);
    });
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close).on('close', close);
    upstream.on('error', close).on('close', close);
  });
  await new Promise((resolve) => server.listen(PROXY_PORT, '127.0.0.1', resolve));
  return {
    mark: () => received.length,
    // The bytes received from `mark` on, up to wall-clock time `time`.
    bytesSince: (mark, time) => received.slice(mark).filter((r) => r.at <= time).reduce((sum, r) => sum + r.bytes, 0),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// ------------------------------------------------------------------ the viewers

const Viewer = Object.freeze({ Ours: 'ours', BuiltIn: 'built-in' });

function addressOf(viewer, file, base) {
  const path = encodeURIComponent(file);
  return viewer === Viewer.Ours ? `${base}static/read.html?path=${path}` : `${base}open_pdf?path=${path}`;
}

// Installed in ours before its scripts: the wall-clock time of the end of the
// frame after page 1's canvas was drawn (the viewer's data-drawn).
function markFirstPage() {
  window.benchFirstPage = null;
  new MutationObserver((changes, observer) => {
    if (document.querySelector('.pdf-page[data-page="1"][data-drawn="true"]')) {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        window.benchFirstPage = performance.timeOrigin + performance.now();
      }, 0));
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn'] });
}

// Opens `file` in a fresh context (no cache, no PDF.js loaded yet) in `viewer`,
// from the moment the tab is asked for it until page 1 shows. With `proxy`, it is
// read through the counting proxy and the bytes until then are counted.
async function openFile(browser, viewer, file, { proxy = null } = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.addInitScript(markFirstPage);
  const page = await context.newPage();
  await page.goto('about:blank');
  const frames = await watchFrames(page);
  const received = await countPdfBytes(page);
  const mark = proxy?.mark();
  const asked = Date.now();
  const navigation = page.goto(addressOf(viewer, file, proxy ? COUNTED_ADDRESS : ADDRESS), { waitUntil: 'commit' });
  const shown = await frames.shownAt();
  await navigation;
  await frames.stop();
  if (shown === null) {
    return { page, context, shownMs: null, markedMs: null, bytes: null, received: null };
  }
  let marked = null;
  if (viewer === Viewer.Ours) {
    await page.waitForFunction(() => window.benchFirstPage !== null, null, { timeout: SHOWN_TIMEOUT_MS });
    marked = (await page.evaluate(() => window.benchFirstPage)) - asked;
  }
  return {
    page, context, shownMs: shown - asked, markedMs: marked, bytes: proxy ? proxy.bytesSince(mark, shown) : null, received: received.before(shown),
  };
}

// The time from `act` (a key pressed in the page) to the end of the frame that
// shows page `target` drawn as the current page, measured in the page from the
// key's event time.
async function timeToPage(page, target, act) {
  await page.evaluate((target) => {
    const host = document.getElementById('viewer-doc');
    window.benchTurn = new Promise((resolve) => {
      addEventListener('keydown', (event) => {
        const start = event.timeStamp;
        const check = () => {
          if (host.dataset.page === String(target) && host.querySelector(`.pdf-page[data-page="${target}"][data-drawn="true"]`)) {
            setTimeout(() => resolve(performance.now() - start), 0);
          } else {
            requestAnimationFrame(check);
          }
        };
        requestAnimationFrame(check);
      }, { once: true, capture: true });
    });
  }, target);
  await act();
  return page.evaluate(() => window.benchTurn);
}

// Turns page by page with PageDown, resting between turns as a reader does, so
// the page ahead has been drawn as it would be; then jumps to pages far away by
// typing their number, which no drawing ahead has prepared.
async function turnPages(page, pageCount) {
  const scroller = page.locator('.pdf-scroll');
  await scroller.focus();
  await page.waitForTimeout(1000);
  const next = [];
  for (let turn = 1; turn <= turns; turn++) {
    next.push(await timeToPage(page, turn + 1, () => page.keyboard.press('PageDown')));
    await page.waitForTimeout(400);
  }
  const far = [];
  for (let jump = 1; jump <= jumps; jump++) {
    const target = Math.round((pageCount * jump) / (jumps + 1)) + 7;
    await page.fill('.pdf-page-number', String(target));
    far.push(await timeToPage(page, target, () => page.press('.pdf-page-number', 'Enter')));
    await page.waitForTimeout(400);
  }
  return { next, far };
}

// "/save_positions" as the reader calls it, a batch of three, timed in the page.
async function timeSaves(page, paths) {
  return page.evaluate(async ({ paths, count }) => {
    const server = await import('/static/server.js');
    const times = [];
    for (let i = 0; i < count; i++) {
      const positions = paths.map((path, at) => ({ path, page: 1 + ((i + at) % 9), pages: 10, zoom: 'auto', top: 0.25, rotation: 0 }));
      const start = performance.now();
      await server.savePositions(positions);
      times.push(performance.now() - start);
    }
    return times;
  }, { paths, count: saves });
}

// ------------------------------------------------------------------ figures

function summary(values) {
  if (values.length === 0) {
    return null;
  }
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  const round = (value) => Math.round(value * 10) / 10;
  return { median: round(at(0.5)), min: round(sorted[0]), p90: round(at(0.9)), max: round(sorted[sorted.length - 1]), n: sorted.length };
}

const range = (s) => (s === null ? `not shown within ${SHOWN_TIMEOUT_MS} ms` : `${s.median} (${s.min}–${s.max})`);

const runs = option('runs', 7);
const turns = option('turns', 20);
const jumps = option('jumps', 5);
const saves = option('saves', 50);
const headed = process.argv.includes('--headed');
const layoutAt = process.argv.indexOf('--layout');
const layout = layoutAt === -1 ? Layout.Grouped : process.argv[layoutAt + 1];

async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: !headed,
    // The built-in viewer is a component extension, which Playwright's default
    // --disable-extensions would take away.
    ignoreDefaultArgs: ['--disable-extensions'],
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP localhost:5000 127.0.0.1:${PROXY_PORT}`,
    ],
  });
}

// A viewer that does not show the file at its first load is not asked again:
// its figures are missing, and its failure is said.
async function measureFile(browser, proxy, file, pageCount) {
  const first = { [Viewer.Ours]: [], [Viewer.BuiltIn]: [] };
  const marked = [];
  const received = [];
  const bytes = {};
  const shows = [];
  // One load of each first, not counted: the files' first reads from disk and
  // the built-in viewer's first start.
  for (const viewer of [Viewer.Ours, Viewer.BuiltIn]) {
    const warm = await openFile(browser, viewer, file);
    if (warm.shownMs !== null) {
      shows.push(viewer);
    }
    await warm.context.close();
  }
  if (!shows.includes(Viewer.Ours)) {
    throw new Error(`our reader did not show ${file}`);
  }
  for (let run = 0; run < runs; run++) {
    const order = run % 2 === 0 ? [Viewer.Ours, Viewer.BuiltIn] : [Viewer.BuiltIn, Viewer.Ours];
    for (const viewer of order.filter((one) => shows.includes(one))) {
      const load = await openFile(browser, viewer, file);
      first[viewer].push(load.shownMs);
      if (viewer === Viewer.Ours) {
        marked.push(load.markedMs);
        received.push(load.received);
      }
      await load.context.close();
    }
  }
  for (const viewer of shows) {
    const counted = await openFile(browser, viewer, file, { proxy });
    // Whatever the viewer reads once the page shows is not counted, but let it finish.
    await counted.page.waitForTimeout(1000);
    bytes[viewer] = counted.bytes;
    await counted.context.close();
  }
  const reading = await openFile(browser, Viewer.Ours, file);
  const turned = await turnPages(reading.page, pageCount);
  return { first, marked, received, bytes, turned, reading };
}

async function main() {
  const library = tempFolder('qm-bench-reader-');
  const files = { huge: join(library, 'Scanned book.pdf'), typical: join(library, 'Typical report.pdf'), notes: join(library, 'Notes.pdf') };
  let program = null;
  let browser = null;
  let proxy = null;
  try {
    console.log('writing the files…');
    const sizes = {
      huge: writeScannedBook(files.huge, { pages: 2000, bytes: 2 ** 30, layout }),
      typical: writeTypicalDocument(files.typical, { pages: TYPICAL_PAGES }),
    };
    writeTypicalDocument(files.notes, { pages: 3 });
    program = await startProgram({ config: configWith([library]) });
    proxy = await startCountingProxy();
    browser = await launch();
    const keeper = await browser.newPage();
    await keeper.goto(`${ADDRESS}static/app.css`);
    await keeper.evaluate(() => setInterval(() => fetch('/heartbeat'), 1000));

    const results = {};
    for (const [name, pages] of [['huge', 2000], ['typical', TYPICAL_PAGES]]) {
      console.log(`measuring ${name} (${sizes[name]} bytes, ${pages} pages)…`);
      results[name] = await measureFile(browser, proxy, files[name], pages);
    }
    const saveTimes = await timeSaves(results.typical.reading.page, [files.huge, files.typical, files.notes]);
    for (const result of Object.values(results)) {
      await result.reading.context.close();
    }

    const report = { chromium: browser.version(), mode: headed ? 'headed' : 'headless', layout };
    const verdicts = [];
    for (const [name, result] of Object.entries(results)) {
      const ours = summary(result.first[Viewer.Ours]);
      const builtIn = summary(result.first[Viewer.BuiltIn]);
      report[name] = {
        bytes: sizes[name],
        firstPageMs: { ours, oursByItsMark: summary(result.marked), builtIn, ratio: builtIn && Math.round((ours.median / builtIn.median) * 100) / 100 },
        bytesServedBeforeFirstPage: result.bytes,
        shareServedBeforeFirstPage: Object.fromEntries(Object.entries(result.bytes)
          .map(([viewer, bytes]) => [viewer, Math.round((bytes / sizes[name]) * 1000) / 1000])),
        bytesOursReceivedBeforeFirstPage: summary(result.received),
        nextPageMs: summary(result.turned.next),
        jumpFarMs: summary(result.turned.far),
      };
      if (builtIn !== null) {
        verdicts.push([`${name}: first page, ours / built-in (medians)`, ours.median / builtIn.median, TARGETS.ratioToBuiltIn, '']);
      } else {
        console.log(`${name}: the built-in viewer did not show the file, so there is no ratio`);
      }
      verdicts.push([`${name}: next page, median`, report[name].nextPageMs.median, TARGETS.nextPageMs, ' ms']);
    }
    verdicts.push(['huge: first page in ours, median', report.huge.firstPageMs.ours.median, TARGETS.hugeFirstPageMs, ' ms']);
    verdicts.push(['typical: served to ours before its first page, of the file', report.typical.shareServedBeforeFirstPage[Viewer.Ours],
      TARGETS.typicalBytesShare, '']);
    report.savePositionsMs = summary(saveTimes);
    console.log(JSON.stringify(report, null, 2));
    for (const [name, result] of Object.entries(report).filter(([, value]) => value?.firstPageMs)) {
      console.log(`${name}: first page ours ${range(result.firstPageMs.ours)} ms (its mark ${range(result.firstPageMs.oursByItsMark)}), ` +
        `built-in ${range(result.firstPageMs.builtIn)} ms; bytes before it: ours ${result.bytesServedBeforeFirstPage[Viewer.Ours]}, ` +
        `built-in ${result.bytesServedBeforeFirstPage[Viewer.BuiltIn]} (of the file: ours ${result.shareServedBeforeFirstPage[Viewer.Ours]}, ` +
        `built-in ${result.shareServedBeforeFirstPage[Viewer.BuiltIn]}); ours received ${range(result.bytesOursReceivedBeforeFirstPage)}; next page ${range(result.nextPageMs)} ms, far jump ${range(result.jumpFarMs)} ms`);
    }
    console.log(`/save_positions from the page (network and server, an upper bound): ${range(report.savePositionsMs)} ms, p90 ${report.savePositionsMs.p90}`);
    for (const [what, value, target, unit] of verdicts) {
      const shown = unit === '' ? value.toFixed(2) : Math.round(value);
      console.log(`${value <= target ? 'within' : 'OVER'} target: ${what} ${shown}${unit} (target ${target}${unit})`);
    }
  } finally {
    await browser?.close();
    await proxy?.close();
    await program?.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.env.QUILLMERE_EXE ??= join(resolve(new URL('../..', import.meta.url).pathname), 'build/quillmere');
  await main();
}

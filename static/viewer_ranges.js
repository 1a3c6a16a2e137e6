// The file as the reader reads it: in ranges of "/open_pdf" from the first request
// on. The first asks for the file's start and learns the whole length from the
// answer's Content-Range; PDF.js is then fed that start and asks for the rest as
// it needs it, through a range transport of ours. A file that is not linearized so
// costs its start, its table and the objects its first page needs before page 1
// shows, never a request for the whole file that is dropped once its answer is
// under way (which on loopback still sends most of it).

// At most this many ranges are asked for at once: a reader that looks at every page
// object of a large flat page tree asks for hundreds, more than the browser takes.
const IN_FLIGHT = 6;
// A range that failed is asked for again this many times before the file is given up.
const RETRIES = 1;
// How far a request that follows the one before reads ahead, at first and at most,
// and how many such pieces are kept for the requests to come (a bound on what
// waits unasked for).
const AHEAD_LEAST = 16 * 1024;
const AHEAD_MOST = 1024 * 1024;
const AHEAD_KEPT = 8;

// What PDF.js would have thrown for the same answer to its own request, so that
// the reader tells a missing file and a refused one (409) apart as before.
function answerError(pdfjs, address, status) {
  const message = `Unexpected server response (${status}) while retrieving PDF "${address}".`;
  return status === 404 ? new pdfjs.MissingPDFException(message) : new pdfjs.UnexpectedResponseException(message, status);
}

// The answer's range as { first, last, total }, or null without a valid one.
export function contentRange(header) {
  const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(header?.trim() ?? '');
  if (match === null) {
    return null;
  }
  const [first, last, total] = match.slice(1).map(Number);
  return first <= last && last < total ? { first, last, total } : null;
}

// Runs at most IN_FLIGHT of the jobs given to `run` at a time, in the order given.
class Queue {
  constructor() {
    this.waiting = [];
    this.running = 0;
  }

  run(job) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ job, resolve, reject });
      this.next();
    });
  }

  next() {
    while (this.running < IN_FLIGHT && this.waiting.length > 0) {
      const { job, resolve, reject } = this.waiting.shift();
      this.running++;
      job().then(resolve, reject).finally(() => {
        this.running--;
        this.next();
      });
    }
  }

  clear() {
    this.waiting.length = 0;
  }
}

// Feeds PDF.js the ranges it asks for. A request that starts where the one before
// it ended, or ends where it started (PDF.js walking through objects that lie
// together, either way, or a page's stream after another's), reads further that
// way, from AHEAD_LEAST on and twice as far each time up to AHEAD_MOST, and the
// next requests are answered from what came; one elsewhere reads only itself. So
// objects that lie together cost a few requests, and objects spread through the
// file only their own small pieces. `onFailure(error)` hears of a range that could
// not be read, once: the file changed or went, or the program refused it.
function rangeTransport(pdfjs, address, first, { chunk, signal, onFailure }) {
  const queue = new Queue();
  let failed = false;
  const fail = (error) => {
    if (!failed && !signal.aborted) {
      failed = true;
      queue.clear();
      onFailure(error);
    }
  };
  const read = async (begin, end) => {
    const response = await fetch(address, { headers: { Range: `bytes=${begin}-${end - 1}` }, signal });
    const range = contentRange(response.headers.get('Content-Range'));
    // Another length or version than the first answer's is another file by now.
    if (response.status !== 206 || range === null || range.first !== begin || range.last !== end - 1 ||
        range.total !== first.total || (first.tag !== null && response.headers.get('ETag') !== first.tag)) {
      throw response.ok || response.status === 206 ? new Error(`the file changed while it was read (${address})`)
        : answerError(pdfjs, address, response.status);
    }
    return new Uint8Array(await response.arrayBuffer());
  };
  const readAgainOnce = (begin, end) => queue.run(async () => {
    for (let attempt = 0; ; attempt++) {
      try {
        return await read(begin, end);
      } catch (error) {
        if (signal.aborted || attempt >= RETRIES || error instanceof pdfjs.UnexpectedResponseException) {
          throw error;
        }
      }
    }
  });
  // What was read ahead, as { begin, end, data: a promise of its bytes }, the newest last.
  const ahead = [];
  let last = { begin: -1, end: -1 };
  let reach = 0;
  const transport = new pdfjs.PDFDataRangeTransport(first.total, first.data);
  transport.requestDataRange = (begin, end) => {
    // PDF.js walks some objects from the file's end towards its start: that is a run too.
    const onwards = begin === last.end;
    const backwards = end === last.begin;
    last = { begin, end };
    const kept = ahead.find((piece) => piece.begin <= begin && end <= piece.end);
    let bytes;
    if (kept !== undefined) {
      bytes = kept.data.then((data) => data.subarray(begin - kept.begin, end - kept.begin));
    } else {
      reach = onwards || backwards ? Math.min(AHEAD_MOST, Math.max(AHEAD_LEAST, 2 * reach)) : 0;
      const from = backwards ? Math.max(0, begin - reach) : begin;
      const to = onwards ? Math.min(first.total, end + reach) : end;
      const read = readAgainOnce(from, to);
      bytes = read.then((data) => data.subarray(begin - from, end - from));
      const extra = from < begin ? { begin: from, end: begin } : to > end ? { begin: end, end: to } : null;
      if (extra !== null) {
        const data = read.then((all) => all.subarray(extra.begin - from, extra.end - from));
        // Its failure is heard through the request that caused it.
        data.catch(() => {});
        ahead.push({ ...extra, data });
        ahead.splice(0, Math.max(0, ahead.length - AHEAD_KEPT));
      }
    }
    bytes.then((data) => {
      if (!signal.aborted && !failed) {
        transport.onDataRange(begin, data);
      }
    }, fail);
  };
  return transport;
}

// Opens the file at `address` (an "/open_pdf" address) with PDF.js's `options`.
// Behaves as PDF.js's loading task: `promise` resolves with the document or
// rejects as PDF.js would, `destroy()` stops everything, and `onPassword` is
// handed to PDF.js's own task once there is one.
export class RangeLoadingTask {
  constructor(pdfjs, address, { chunk, first, onFailure = () => {}, ...options }) {
    this.aborter = new AbortController();
    this.task = null;
    this.passwordHandler = null;
    this.destroyed = false;
    this.promise = this.load(pdfjs, address, { chunk, first, onFailure }, options);
  }

  get onPassword() {
    return this.passwordHandler;
  }

  set onPassword(handler) {
    this.passwordHandler = handler;
    if (this.task !== null) {
      this.task.onPassword = handler;
    }
  }

  // `chunk`: the size of the pieces PDF.js asks for; `first`: the first request's, a multiple of it.
  async load(pdfjs, address, { chunk, first, onFailure }, options) {
    const signal = this.aborter.signal;
    const response = await fetch(address, { headers: { Range: `bytes=0-${first - 1}` }, signal });
    let source;
    if (response.status === 416) {
      // Nothing to ask a range of: an empty file, which PDF.js calls what it is.
      source = { data: new Uint8Array(0) };
    } else if (response.status === 200) {
      source = { data: new Uint8Array(await response.arrayBuffer()) };
    } else if (response.status === 206) {
      const range = contentRange(response.headers.get('Content-Range'));
      if (range === null || range.first !== 0) {
        throw new Error(`the answer for ${address} has no usable Content-Range`);
      }
      const data = new Uint8Array(await response.arrayBuffer());
      source = range.last + 1 === range.total ? { data }
        : {
          range: rangeTransport(pdfjs, address, { total: range.total, data, tag: response.headers.get('ETag') },
            { chunk, signal, onFailure }),
        };
    } else {
      throw answerError(pdfjs, address, response.status);
    }
    if (this.destroyed) {
      throw new pdfjs.AbortException('the file was closed while it opened');
    }
    this.task = pdfjs.getDocument({ ...options, ...source, rangeChunkSize: chunk });
    this.task.onPassword = this.passwordHandler;
    return this.task.promise;
  }

  destroy() {
    this.destroyed = true;
    this.aborter.abort();
    return this.task?.destroy();
  }
}

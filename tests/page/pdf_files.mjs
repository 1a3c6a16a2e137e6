// PDF files for the reader's tests and benchmark: documents of many pages written
// here object by object, a huge one whose bulk is a hole in a sparse file, a
// Hebrew and Latin one with a real font (pdf-lib, with Debian's DejaVu Sans), a
// scan, pages of an image without any text, and one that opens only with its password.

import { createHash } from 'node:crypto';
import { closeSync, ftruncateSync, openSync, readFileSync, writeSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const HEBREW_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// A document of one page per text (Helvetica, `size` points high), in three
// pieces: the objects, a filler stream of `filler` bytes that nothing refers
// to, and the cross-reference table after it. The filler is left to the caller,
// so that a huge file can keep it as a hole. With `fill` ([r, g, b], 0–255) the
// first page is painted that colour under its text; with `info` ({title, author})
// the document says its title and author.
export function pdfPieces(texts, { width = 420, height = 240, size = 24, filler = 0, fill = null, info = null } = {}) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${texts.map((_, i) => `${4 + 2 * i} 0 R`).join(' ')}] /Count ${texts.length} >>`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  texts.forEach((text, i) => {
    const paint = i === 0 && fill !== null ? `${fill.map((c) => (c / 255).toFixed(3)).join(' ')} rg 0 0 ${width} ${height} re f ` : '';
    const content = `${paint}BT /F1 ${size} Tf 40 ${height - 2 * size} Td (${text.replace(/[()\\]/g, '')}) Tj ET`;
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents ${5 + 2 * i} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`,
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    );
  });
  if (info !== null) {
    objects.push(`<< /Title ${pdfText(info.title ?? '')} /Author ${pdfText(info.author ?? '')} >>`);
  }
  const infoEntry = info !== null ? ` /Info ${objects.length} 0 R` : '';
  let head = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(head.length);
    head += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  let count = objects.length;
  if (filler > 0) {
    offsets.push(head.length);
    count += 1;
    head += `${count} 0 obj\n<< /Length ${filler} >>\nstream\n`;
  }
  let tail = filler > 0 ? '\nendstream\nendobj\n' : '';
  const xref = head.length + filler + tail.length;
  tail += `xref\n0 ${count + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) {
    tail += `${String(offset).padStart(10, '0')} 00000 n \n`;
  }
  tail += `trailer\n<< /Size ${count + 1} /Root 1 0 R${infoEntry} >>\nstartxref\n${xref}\n%%EOF\n`;
  return { head: Buffer.from(head, 'latin1'), filler, tail: Buffer.from(tail, 'latin1') };
}

// A text string of the document's own, in UTF-16BE with its byte-order mark, so that
// Hebrew comes through.
function pdfText(text) {
  const units = [...text].flatMap((c) => {
    const point = c.codePointAt(0);
    return point > 0xffff ? [0xd800 + ((point - 0x10000) >> 10), 0xdc00 + ((point - 0x10000) & 0x3ff)] : [point];
  });
  return `<FEFF${units.map((u) => u.toString(16).padStart(4, '0').toUpperCase()).join('')}>`;
}

export function pdfOfPages(texts, options = {}) {
  const { head, tail } = pdfPieces(texts, { ...options, filler: 0 });
  return Buffer.concat([head, tail]);
}

// The texts "Page 1" to "Page count".
export function pageTexts(count) {
  return Array.from({ length: count }, (_, i) => `Page ${i + 1}`);
}

// Writes a document of `pages` pages that is `bytes` long, the filler between
// its objects and its table a hole where the file system allows one.
export function writeHugePdf(file, { pages, bytes, ...options }) {
  // The filler's length is written in the file, so its digits move what follows.
  let filler = bytes;
  let pieces;
  for (let tries = 0; tries < 4; tries++) {
    pieces = pdfPieces(pageTexts(pages), { ...options, filler });
    const total = pieces.head.length + filler + pieces.tail.length;
    if (total === bytes) {
      break;
    }
    filler -= total - bytes;
  }
  const fd = openSync(file, 'w');
  try {
    writeSync(fd, pieces.head, 0, pieces.head.length, 0);
    ftruncateSync(fd, pieces.head.length + filler);
    writeSync(fd, pieces.tail, 0, pieces.tail.length, pieces.head.length + filler);
  } finally {
    closeSync(fd);
  }
  return pieces.head.length + filler + pieces.tail.length;
}

// Pages of lines of Hebrew (with points, and without) and Latin (with accents)
// text in a real font, one page per entry of `pages`, each a list of lines. The
// font's layout draws a Hebrew line's letters left to right in the order seen, as
// such files do, which PDF.js turns back into reading order.
export async function hebrewPdf(pages, { width = 500, height = 300, top = 260, size = 18, gap = 30 } = {}) {
  const { PDFDocument } = await import('pdf-lib');
  const fontkit = (await import('@pdf-lib/fontkit')).default;
  const document = await PDFDocument.create();
  document.registerFontkit(fontkit);
  const font = await document.embedFont(readFileSync(HEBREW_FONT), { subset: false });
  for (const lines of pages) {
    const page = document.addPage([width, height]);
    lines.forEach((line, i) => {
      page.drawText(line, { x: 30, y: top - i * gap, size, font });
    });
  }
  return Buffer.from(await document.save());
}

// The same with pages upright and tall, so that the reader can bring any of them to
// the top of its view.
export function tallTextPdf(pages) {
  return hebrewPdf(pages, { width: 420, height: 600, top: 550, size: 16, gap: 28 });
}

// A document of `pages` pages that are each one grey image and hold no text, as a
// scanner makes them.
export async function scanPdf(pages = 1) {
  const { PDFDocument } = await import('pdf-lib');
  const document = await PDFDocument.create();
  const image = await document.embedPng(greyPng(48, 64));
  for (let i = 0; i < pages; i++) {
    document.addPage([300, 400]).drawImage(image, { x: 0, y: 0, width: 300, height: 400 });
  }
  return Buffer.from(await document.save());
}

// RC4, the cipher of the standard security handler's revision 2 (pdf-lib encrypts nothing).
function rc4(key, data) {
  const box = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + box[i] + key[i % key.length]) & 255;
    [box[i], box[j]] = [box[j], box[i]];
  }
  const out = Buffer.alloc(data.length);
  for (let n = 0, i = 0, j = 0; n < data.length; n++) {
    i = (i + 1) & 255;
    j = (j + box[i]) & 255;
    [box[i], box[j]] = [box[j], box[i]];
    out[n] = data[n] ^ box[(box[i] + box[j]) & 255];
  }
  return out;
}

const md5 = (...parts) => createHash('md5').update(Buffer.concat(parts)).digest();
const PASSWORD_PADDING = Buffer.from('28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A', 'hex');
const padded = (password) => Buffer.concat([Buffer.from(password, 'latin1'), PASSWORD_PADDING]).subarray(0, 32);

// A one-page document with the text `text` that opens only with `password` (Latin
// letters): its content encrypted with 40-bit RC4 by the standard security handler,
// revision 2, as the oldest writers of protected files do and every reader reads.
export function protectedPdf(text, password) {
  const id = Buffer.from('0123456789abcdef0123456789abcdef', 'hex');
  const permissions = Buffer.alloc(4);
  permissions.writeInt32LE(-4);
  const owner = rc4(md5(padded(`${password} owner`)).subarray(0, 5), padded(password));
  const key = md5(padded(password), owner, permissions, id).subarray(0, 5);
  const user = rc4(key, PASSWORD_PADDING);
  const objectKey = (number) => md5(key, Buffer.from([number & 255, (number >> 8) & 255, 0, 0, 0])).subarray(0, 10);
  const content = Buffer.from(`BT /F1 24 Tf 40 180 Td (${text.replace(/[()\\]/g, '')}) Tj ET`, 'latin1');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [4 0 R] /Count 1 >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 240] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >> >>',
    [`<< /Length ${content.length} >>\nstream\n`, rc4(objectKey(5), content), '\nendstream'],
    `<< /Filter /Standard /V 1 /R 2 /O <${owner.toString('hex')}> /U <${user.toString('hex')}> /P -4 >>`,
  ];
  const pieces = [Buffer.from('%PDF-1.4\n', 'latin1')];
  let length = pieces[0].length;
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(length);
    for (const piece of [`${index + 1} 0 obj\n`, ...[body].flat(), '\nendobj\n']) {
      const bytes = Buffer.isBuffer(piece) ? piece : Buffer.from(piece, 'latin1');
      pieces.push(bytes);
      length += bytes.length;
    }
  });
  const rows = offsets.map((at) => `${String(at).padStart(10, '0')} 00000 n \n`).join('');
  const trailer = `<< /Size ${objects.length + 1} /Root 1 0 R /Encrypt 6 0 R /ID [<${id.toString('hex')}> <${id.toString('hex')}>] >>`;
  pieces.push(Buffer.from(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${rows}trailer\n${trailer}\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(pieces);
}

// A PNG of grey stripes: one 8-bit grey channel, each row unfiltered.
export function greyPng(width, height) {
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) {
    rows.fill(y % 8 < 4 ? 90 : 200, y * (width + 1) + 1, (y + 1) * (width + 1));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) {
      crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// PDF files whose pages hold known lines of Hebrew and Latin text in a real font
// (pdf-lib, with Debian's DejaVu Sans), for the search inside the files. Pages are
// upright and tall, so that the reader can bring any of them to the top of its view.

import { readFileSync } from 'node:fs';

const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// One page per entry of `pages`, each a list of lines.
export async function textPdf(pages) {
  const { PDFDocument } = await import('pdf-lib');
  const fontkit = (await import('@pdf-lib/fontkit')).default;
  const document = await PDFDocument.create();
  document.registerFontkit(fontkit);
  const font = await document.embedFont(readFileSync(FONT), { subset: false });
  for (const lines of pages) {
    const page = document.addPage([420, 600]);
    lines.forEach((line, i) => {
      page.drawText(line, { x: 30, y: 550 - i * 28, size: 16, font });
    });
  }
  return Buffer.from(await document.save());
}

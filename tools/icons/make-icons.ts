// Draws the program's icons from frontend/static/logo.svg: logo.png (256 px)
// and favicon.ico (16, 32, 48 and 256 px, each stored as PNG inside the ICO
// container). Chromium renders the drawing; the ICO container is written
// here. Run after changing the drawing, and commit what it writes:
//   cd frontend && npx vite-node ../tools/icons/make-icons.ts

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const staticDir = resolve(here, '..', '..', 'frontend', 'static');
const svg = readFileSync(join(staticDir, 'logo.svg'), 'utf8');

async function render(size: number): Promise<Buffer> {
  const browser = await chromium.launch({ executablePath: process.env.BRINDLEX_CHROMIUM ?? '/usr/bin/chromium', args: ['--disable-gpu'] });
  try {
    const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg.replace('<svg ', `<svg width="${size}" height="${size}" `)}</body></html>`);
    return await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
  } finally {
    await browser.close();
  }
}

// An ICO file whose images are PNG streams: a 6-byte header, a 16-byte
// directory entry per image, then the images.
function ico(images: { size: number; png: Buffer }[]): Buffer {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  const dir = Buffer.alloc(16 * images.length);
  let offset = 6 + dir.length;
  images.forEach(({ size, png }, i) => {
    const at = i * 16;
    dir.writeUInt8(size >= 256 ? 0 : size, at);
    dir.writeUInt8(size >= 256 ? 0 : size, at + 1);
    dir.writeUInt8(0, at + 2);
    dir.writeUInt8(0, at + 3);
    dir.writeUInt16LE(1, at + 4);
    dir.writeUInt16LE(32, at + 6);
    dir.writeUInt32LE(png.length, at + 8);
    dir.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, dir, ...images.map((x) => x.png)]);
}

const sizes = [16, 32, 48, 256];
const images: { size: number; png: Buffer }[] = [];
for (const size of sizes) images.push({ size, png: await render(size) });
writeFileSync(join(staticDir, 'favicon.ico'), ico(images));
writeFileSync(join(staticDir, 'logo.png'), images.find((x) => x.size === 256)!.png);
console.log('wrote favicon.ico and logo.png');

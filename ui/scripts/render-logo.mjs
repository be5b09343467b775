// Renders src/assets/app-logo.svg into the 128 x 128 palette PNG that the page embeds as APP_LOGO.
// Run after changing the drawing: node scripts/render-logo.mjs (uses Debian's Chromium).
import { readFile, writeFile } from "node:fs/promises";
import { crc32, deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const SIZE = 128;
const here = new URL("..", import.meta.url);
const svg = await readFile(new URL("src/assets/app-logo.svg", here), "utf8");

async function render_rgba() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await browser.newPage();
    const pixels = await page.evaluate(
      async ({ markup, size }) => {
        const image = new Image();
        image.src = `data:image/svg+xml;base64,${btoa(markup)}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = size;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0, size, size);
        return Array.from(context.getImageData(0, 0, size, size).data);
      },
      { markup: svg, size: SIZE },
    );
    return Uint8Array.from(pixels);
  } finally {
    await browser.close();
  }
}

// Median cut over RGBA, weighted by how often each colour occurs.
function quantize(rgba, max_colours) {
  const counts = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    // Fully transparent pixels are all one colour.
    const key =
      rgba[i + 3] === 0 ? 0 : ((rgba[i] << 24) | (rgba[i + 1] << 16) | (rgba[i + 2] << 8) | rgba[i + 3]) >>> 0;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const colours = [...counts].map(([key, count]) => ({
    c: [key >>> 24, (key >>> 16) & 255, (key >>> 8) & 255, key & 255],
    count,
  }));
  const range = (box) => {
    let best = { channel: 0, spread: -1 };
    for (let ch = 0; ch < 4; ch++) {
      let lo = 255;
      let hi = 0;
      for (const { c } of box) {
        lo = Math.min(lo, c[ch]);
        hi = Math.max(hi, c[ch]);
      }
      if (hi - lo > best.spread) best = { channel: ch, spread: hi - lo };
    }
    return best;
  };
  const boxes = [colours];
  while (boxes.length < max_colours) {
    let pick = -1;
    let score = 0;
    boxes.forEach((box, index) => {
      if (box.length < 2) return;
      const weight = box.reduce((sum, { count }) => sum + count, 0);
      const s = range(box).spread * Math.sqrt(weight);
      if (s > score) {
        score = s;
        pick = index;
      }
    });
    if (pick < 0) break;
    const box = boxes[pick];
    const { channel } = range(box);
    box.sort((a, b) => a.c[channel] - b.c[channel]);
    const total = box.reduce((sum, { count }) => sum + count, 0);
    let seen = 0;
    let cut = 1;
    for (; cut < box.length - 1; cut++) {
      seen += box[cut - 1].count;
      if (seen >= total / 2) break;
    }
    boxes.splice(pick, 1, box.slice(0, cut), box.slice(cut));
  }
  return boxes.map((box) => {
    const total = box.reduce((sum, { count }) => sum + count, 0);
    return [0, 1, 2, 3].map((ch) => Math.round(box.reduce((sum, { c, count }) => sum + c[ch] * count, 0) / total));
  });
}

function nearest(palette, r, g, b, a) {
  let best = 0;
  let best_distance = Infinity;
  for (let i = 0; i < palette.length; i++) {
    const p = palette[i];
    const d = (p[0] - r) ** 2 + (p[1] - g) ** 2 + (p[2] - b) ** 2 + 2 * (p[3] - a) ** 2;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encode_palette_png(rgba, palette) {
  // Opaque entries last, so the transparency chunk can stop before them.
  palette.sort((a, b) => a[3] - b[3]);
  const rows = Buffer.alloc(SIZE * (SIZE + 1));
  for (let y = 0; y < SIZE; y++) {
    rows[y * (SIZE + 1)] = 0;
    for (let x = 0; x < SIZE; x++) {
      const i = (y * SIZE + x) * 4;
      const a = rgba[i + 3];
      rows[y * (SIZE + 1) + 1 + x] = nearest(palette, a ? rgba[i] : 0, a ? rgba[i + 1] : 0, a ? rgba[i + 2] : 0, a);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header.set([8, 3, 0, 0, 0], 8);
  const opaque_from = palette.findIndex((p) => p[3] === 255);
  const alphas = palette.slice(0, opaque_from < 0 ? palette.length : opaque_from).map((p) => p[3]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("PLTE", Buffer.from(palette.flatMap((p) => [p[0], p[1], p[2]]))),
    ...(alphas.length ? [chunk("tRNS", Buffer.from(alphas))] : []),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const rgba = await render_rgba();
const png = encode_palette_png(rgba, quantize(rgba, 256));
await writeFile(new URL("src/assets/app-logo.png", here), png);
console.log(`app-logo.png: ${png.length} bytes`);

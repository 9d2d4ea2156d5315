'use strict';
// The 1280 x 720 picture the detect benchmarks run on, made here so that no image file is
// committed: written as PNG and as JPEG by sharp (a dev dependency of the benchmarks).
const fs = require('node:fs');
const path = require('node:path');

const WIDTH = 1280;
const HEIGHT = 720;

// A photograph-like picture: a sky gradient, a lit ground plane, soft blobs and sensor noise,
// so that it compresses as a photo does (PNG near 2 MB, JPEG at quality 90 a few hundred KB).
function photograph() {
  const rgb = Buffer.alloc(WIDTH * HEIGHT * 3);
  let seed = 20240611;
  const random = () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 4294967296;
  };
  const blobs = Array.from({ length: 12 }, () => ({
    x: random() * WIDTH, y: random() * HEIGHT, r: 30 + random() * 120,
    c: [random() * 255, random() * 255, random() * 255],
  }));
  const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : v);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const horizon = y < HEIGHT * 0.45;
      let r = horizon ? 90 + (y * 120) / HEIGHT : 60 + (x * 60) / WIDTH;
      let g = horizon ? 140 + (y * 80) / HEIGHT : 90 + (y * 50) / HEIGHT;
      let b = horizon ? 220 - (y * 40) / HEIGHT : 40 + ((x + y) % 97);
      for (const blob of blobs) {
        const d = Math.hypot(x - blob.x, y - blob.y) / blob.r;
        if (d < 1) {
          const w = (1 - d) * (1 - d);
          r += (blob.c[0] - r) * w;
          g += (blob.c[1] - g) * w;
          b += (blob.c[2] - b) * w;
        }
      }
      const n = (random() - 0.5) * 16;
      const i = (y * WIDTH + x) * 3;
      rgb[i] = clamp(Math.round(r + n));
      rgb[i + 1] = clamp(Math.round(g + n));
      rgb[i + 2] = clamp(Math.round(b + n));
    }
  }
  return rgb;
}

async function writeImages(dir) {
  const sharp = require('sharp');
  const raw = { raw: { width: WIDTH, height: HEIGHT, channels: 3 } };
  const rgb = photograph();
  fs.writeFileSync(path.join(dir, 'photo.png'), await sharp(rgb, raw).png().toBuffer());
  fs.writeFileSync(path.join(dir, 'photo.jpg'), await sharp(rgb, raw).jpeg({ quality: 90 }).toBuffer());
}

module.exports = { WIDTH, HEIGHT, photograph, writeImages };

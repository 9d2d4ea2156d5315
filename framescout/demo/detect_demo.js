'use strict';
// Runs detect() on an image with the shipped models, prints the result JSON and writes a copy
// of the image with the boxes and class labels drawn.
//   node framescout/demo/detect_demo.js <out dir> <draw tool> [image]
// Without an image, a 1280 x 720 sample with six marked panels is made in the out dir.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const { paintedPng } = require(path.join(ROOT, 'tools', 'png.js'));

// Said on the console and under the picture: what the models are and which frame the rows are
// in, so that nobody takes the boxes for a real detector's.
const CAPTION = [
  'framescout/models are synthetic test models (a 10x10 grid of colour cells), not a real detector',
  'the rows are in the detector\'s 640x640 canvas; the boxes are drawn scaled to the picture',
];

// Panels the tiny detector finds: red gives the objectness, green / 32 the class.
function sampleImage(file) {
  const panels = [
    [1, 1, 250, 0], [3, 2, 235, 1], [6, 1, 220, 2], [8, 5, 205, 3], [2, 7, 190, 4], [5, 6, 175, 5],
  ].map(([col, row, red, cls]) => ({
    x: col * 128, y: row * 72, w: 128, h: 72, colour: [red, cls * 32, 255],
  }));
  fs.writeFileSync(file, paintedPng(1280, 720, [24, 28, 40], panels));
}

async function main() {
  const [outDir, drawTool, given] = process.argv.slice(2);
  fs.mkdirSync(outDir, { recursive: true });
  const image = given || path.join(outDir, 'sample.png');
  if (!given) sampleImage(image);

  const framescout = require(path.join(ROOT, 'index.js'));
  framescout.init(path.join(ROOT, 'models'), 0);
  const text = fs.readFileSync(image).toString('base64');
  let answer = '';
  for (let tries = 0; answer === '' && tries < 500; tries++) {
    answer = await framescout.detect(text);
    if (answer === '') await new Promise((r) => setTimeout(r, 20));
  }
  if (answer === '') throw new Error('the models did not load');
  console.log(answer);
  console.log(`note: ${CAPTION.join('; ')}`);

  const jsonFile = path.join(outDir, 'detect.json');
  const pngFile = path.join(outDir, 'detect.png');
  fs.writeFileSync(jsonFile, answer + '\n');
  const drawn = spawnSync(drawTool, [image, jsonFile, pngFile, CAPTION.join('\n')],
    { stdio: 'inherit' });
  if (drawn.status !== 0) throw new Error('drawing the boxes failed');
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});

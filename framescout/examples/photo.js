#!/usr/bin/env node
'use strict';
// One photo: load the models, detect, print the labelled boxes and write a copy with them drawn.
//   node photo.js MODEL_DIR photo.jpg [out.png]
const fs = require('node:fs');
const { load, annotateImage } = require('framescout_arm64_mac');

async function main([models, photo, out = 'detections.png']) {
  if (!models || !photo) throw new Error('usage: node photo.js MODEL_DIR photo.jpg [out.png]');
  const detector = await load(models);
  const result = await detector.detect(photo, { minScore: 0.5 });
  console.log(`${photo}: ${result.width}x${result.height}, ${result.detections.length} found in ${result.ms.toFixed(0)} ms`);
  for (const { label, score, box } of result.detections) {
    console.log(`  ${label} ${score.toFixed(2)}: x ${box.x.toFixed(0)} y ${box.y.toFixed(0)} ` +
      `${box.width.toFixed(0)}x${box.height.toFixed(0)}`);
  }
  if (result.classes.length) console.log(`  looks like: ${result.classes[0].label} (${result.classes[0].score.toFixed(2)})`);
  const boxes = result.detections.map((d) => ({ ...d.box, label: d.label }));
  fs.writeFileSync(out, annotateImage(fs.readFileSync(photo), boxes));
  console.log(`  drawn: ${out}`);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`${error.message}${error.code ? ` (${error.code})` : ''}`);
  process.exitCode = 1;
});

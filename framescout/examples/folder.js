#!/usr/bin/env node
'use strict';
// A folder of photos: every image in it, one after the other, with a count per label at the end.
// A file that is no image is reported and skipped.
//   node folder.js MODEL_DIR PHOTO_DIR
const fs = require('node:fs');
const path = require('node:path');
const { load } = require('framescout_arm64_mac');

const IMAGES = /\.(png|jpe?g|webp|bmp|tiff?)$/i;

async function main([models, folder]) {
  if (!models || !folder) throw new Error('usage: node folder.js MODEL_DIR PHOTO_DIR');
  const detector = await load(models);
  const counts = new Map();
  const files = fs.readdirSync(folder).filter((name) => IMAGES.test(name)).sort();
  for (const name of files) {
    try {
      const { detections } = await detector.detect(path.join(folder, name));
      for (const { label } of detections) counts.set(label, (counts.get(label) ?? 0) + 1);
      console.log(`${name}: ${detections.map((d) => d.label).join(', ') || 'nothing'}`);
    } catch (error) {
      if (error.code !== 'ERR_FRAMESCOUT_IMAGE' && error.code !== 'ERR_FRAMESCOUT_FILE') throw error;
      console.log(`${name}: skipped (${error.code})`);
    }
  }
  const summary = [...counts].map(([label, n]) => `${label} ${n}`).join(', ');
  console.log(`${files.length} photos: ${summary || 'nothing found'}`);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`${error.message}${error.code ? ` (${error.code})` : ''}`);
  process.exitCode = 1;
});

'use strict';
// Helpers used inside scenario child processes.
const path = require('node:path');
const { paintedPng } = require('../../tools/png');

const ROOT = path.resolve(__dirname, '..', '..');
const MODELS = process.env.FRAMESCOUT_MODELS || path.join(ROOT, 'models');

function loadModule() {
  return require(path.join(ROOT, 'index.js'));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A plain grey image: something the detector finds nothing in.
function probeImage() {
  return paintedPng(64, 64, [128, 128, 128]).toString('base64');
}

// Polls until the background load has finished; resolves with the number of empty answers seen.
// The bound only stops a broken build from hanging the suite; it is not a speed check.
async function waitForModels(fs, { limitMs = 120000 } = {}) {
  const probe = probeImage();
  const end = Date.now() + limitMs;
  let empty = 0;
  for (;;) {
    const answer = await fs.detect(probe);
    if (answer !== '') return empty;
    empty++;
    if (Date.now() > end) throw new Error('models never became ready');
    await sleep(20);
  }
}

module.exports = { ROOT, MODELS, loadModule, sleep, probeImage, waitForModels };

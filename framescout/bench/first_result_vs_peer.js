'use strict';
// Time to the first result, ours against the peer (sharp + onnxruntime-node): each run a fresh
// node process doing spawn -> require -> init (both models) -> the first detection of a
// 1280 x 720 PNG, timed by this process from just before the spawn to the line that carries the
// answer. The two sides alternate (which goes first swaps every round); the table gives medians,
// the ratio, the peak RSS, and inside the child the split into require, init (to models ready)
// and the first detection.
//
//   ONNXRUNTIME_NODE_INSTALL=skip npm install --prefix framescout/bench     (once)
//   node framescout/bench/first_result_vs_peer.js [--rounds N] [--models DIR]
//
// --models  one folder with ImageDetection.mlmodelc and ImageClassify.mlmodelc; by default two
//           sets: the shipped models (framescout/models) and the YOLOv5n-sized benchmark
//           detector (framescout/tools/make_models.py --bench) beside the shipped classifier
// --rounds  alternated rounds per side and model set (default 10)
// The module comes from FRAMESCOUT_MODULE, else build/release (see framescout/index.js).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { yoloBenchModels } = require('./bench_models.js');
const { writeImages } = require('./bench_images.js');
const { cpuIsa } = require('./cpu_isa.js');

const HERE = __dirname;
const ROOT = path.resolve(HERE, '..');
const POLL_MS = 1;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const now = () => process.hrtime.bigint();
const msBetween = (a, b) => Number(b - a) / 1e6;

// ---- one side in its own process ----------------------------------------------------------

// The application's road: init, then detect until it answers (the empty string means the
// models are still loading). The polls carry a few bytes, not the image.
async function oursFirst(modelsDir, base64) {
  const t0 = now();
  const framescout = require(path.join(ROOT, 'index.js'));
  const t1 = now();
  framescout.init(modelsDir, 0);
  while ((await framescout.detect('AAAA')) === '') {
    await new Promise((r) => setTimeout(r, POLL_MS));
  }
  const t2 = now();
  const answer = await framescout.detect(base64);
  const t3 = now();
  return { requireMs: msBetween(t0, t1), initMs: msBetween(t1, t2), detectMs: msBetween(t2, t3), answer };
}

async function peerFirst(modelsDir, base64) {
  const t0 = now();
  require('sharp');
  require('onnxruntime-node');
  const t1 = now();
  const { makePeer } = require('./peer_pipeline.js');
  const detect = await makePeer(modelsDir);
  const t2 = now();
  const answer = await detect(base64);
  const t3 = now();
  return { requireMs: msBetween(t0, t1), initMs: msBetween(t1, t2), detectMs: msBetween(t2, t3), answer };
}

async function worker(side, imageFile, modelsDir) {
  const base64 = fs.readFileSync(imageFile).toString('base64');
  const r = side === 'ours' ? await oursFirst(modelsDir, base64) : await peerFirst(modelsDir, base64);
  r.peakRssMB = process.resourceUsage().maxRSS / 1024;
  // The parent stops its clock at this line; the process exits right after.
  process.stdout.write(JSON.stringify(r) + '\n');
  process.exit(0);
}

// ---- the parent ----------------------------------------------------------------------------

function timedRun(side, imageFile, modelsDir) {
  return new Promise((resolve, reject) => {
    const t0 = now();
    const child = spawn(process.execPath, [__filename, '--worker', side, imageFile, modelsDir],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    let firstResultMs = 0;
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (firstResultMs === 0 && out.includes('\n')) firstResultMs = msBetween(t0, now());
    });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0 || firstResultMs === 0) {
        reject(new Error(`${side} exited with ${code}`));
        return;
      }
      resolve({ ...JSON.parse(out.trim().split('\n').pop()), firstResultMs });
    });
  });
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function measureSet(label, modelsDir, imageFile, rounds) {
  const runs = { ours: [], peer: [] };
  for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0 ? ['ours', 'peer'] : ['peer', 'ours']) {
      runs[side].push(await timedRun(side, imageFile, modelsDir));
    }
  }
  const m = (side, key) => median(runs[side].map((r) => r[key]));
  const cell = (key, digits) => `${m('ours', key).toFixed(digits)} / ${m('peer', key).toFixed(digits)}`;
  const range = (side) => {
    const v = runs[side].map((r) => r.firstResultMs);
    return `${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)}`;
  };
  console.log(`| ${label} | ${cell('firstResultMs', 0)} | ` +
    `${(m('ours', 'firstResultMs') / m('peer', 'firstResultMs')).toFixed(2)} | ` +
    `${range('ours')} / ${range('peer')} | ${cell('requireMs', 1)} | ${cell('initMs', 1)} | ` +
    `${cell('detectMs', 1)} | ${cell('peakRssMB', 0)} | ` +
    `${(m('ours', 'peakRssMB') / m('peer', 'peakRssMB')).toFixed(2)} |`);
  const first = (side) => JSON.parse(runs[side][0].answer);
  const ours = first('ours');
  const peer = first('peer');
  return `${label}: ours ${ours.size} rows, peer ${peer.size} rows; first rows ${ours.data[0]} | ${peer.data[0]}`;
}

async function main() {
  if (process.argv[2] === '--worker') {
    await worker(process.argv[3], process.argv[4], process.argv[5]);
    return;
  }
  const rounds = Number(option('--rounds', '10'));
  const own = option('--models', null);
  const imagesDir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-first-result-'));
  await writeImages(imagesDir);
  const image = path.join(imagesDir, 'photo.png');
  const sets = own ? [['models of ' + path.resolve(own), path.resolve(own)]]
    : [['shipped models', path.join(ROOT, 'models')], ['YOLOv5n-sized detector', yoloBenchModels()]];

  console.log(`First result (spawn -> require -> init -> first detect of a 1280x720 PNG, ` +
    `${fs.statSync(image).size} bytes), ours vs sharp + onnxruntime-node, fresh process each, ` +
    `${rounds} alternated rounds, medians; ${cpuIsa()}`);
  console.log('| models | first result ours / peer (ms) | ratio | range ours / peer (ms) | ' +
    'require (ms) | init (ms) | first detect (ms) | peak RSS (MB) | RSS ratio |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|');
  const notes = [];
  for (const [label, dir] of sets) notes.push(await measureSet(label, dir, image, rounds));
  for (const note of notes) console.log(note);
  if (!own) fs.rmSync(sets[1][1], { recursive: true, force: true });
  fs.rmSync(imagesDir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

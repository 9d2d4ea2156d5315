'use strict';
// detect() from JavaScript on a 1280 x 720 image: latency (median of 20 calls one after the
// other) and throughput with 1, 2, 4 and 8 calls kept in flight, each level in a fresh node
// process so that its peak memory (max RSS) is its own.
//
//   node framescout/bench/detect_bench.js [--models DIR] [--yolo] [--calls N]
//
// --models  folder with ImageDetection.mlmodelc and ImageClassify.mlmodelc (default: framescout/models/)
// --yolo    use a detector of YOLOv5n size (built with framescout/tools/make_models.py --bench)
// --calls   calls per throughput level (default 48)
// The module comes from FRAMESCOUT_MODULE, else build/release (see framescout/index.js).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { yoloBenchModels } = require('./bench_models.js');

const ROOT = path.resolve(__dirname, '..');
const { encodePng } = require(path.join(ROOT, 'tools', 'png.js'));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// A screenshot-like picture: gradients, a few flat panels and some painted detector cells.
function benchImage(width, height) {
  const rgba = Buffer.alloc(width * height * 4);
  let seed = 12345;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return (seed >> 16) & 7;
  };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const panel = (Math.floor(x / 128) + Math.floor(y / 72)) % 7 === 0;
      rgba[i] = panel ? 240 : (x * 255) / width;
      rgba[i + 1] = panel ? 96 : (y * 255) / height;
      rgba[i + 2] = panel ? 255 : 128 + noise();
      rgba[i + 3] = 255;
    }
  }
  return encodePng(width, height, rgba).toString('base64');
}

async function worker(inFlight, calls, modelsDir) {
  const framescout = require(path.join(ROOT, 'index.js'));
  const image = benchImage(1280, 720);
  framescout.init(modelsDir, 0);
  while ((await framescout.detect(image)) === '') await new Promise((r) => setTimeout(r, 20));
  for (let i = 0; i < 3; i++) await framescout.detect(image); // warm-up

  const result = { inFlight, base64Bytes: image.length };
  if (inFlight === 1) {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t0 = process.hrtime.bigint();
      const answer = await framescout.detect(image);
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      if (!answer.startsWith('{')) throw new Error(`unexpected answer ${answer}`);
    }
    times.sort((a, b) => a - b);
    result.medianMs = (times[9] + times[10]) / 2;
    result.minMs = times[0];
    result.maxMs = times[19];
  }
  let started = 0;
  const t0 = process.hrtime.bigint();
  const lane = async () => {
    while (started < calls) {
      started++;
      await framescout.detect(image);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, lane));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  result.callsPerSecond = calls / seconds;
  result.peakRssMB = process.resourceUsage().maxRSS / 1024;
  process.stdout.write(JSON.stringify(result) + '\n');
}

function main() {
  if (process.argv[2] === '--worker') {
    worker(Number(process.argv[3]), Number(process.argv[4]), process.argv[5]).catch((e) => {
      console.error(e);
      process.exit(1);
    });
    return;
  }
  const calls = Number(option('--calls', '48'));
  const yolo = process.argv.includes('--yolo');
  const modelsDir = yolo ? yoloBenchModels() : path.resolve(option('--models', path.join(ROOT, 'models')));
  const rows = [];
  for (const inFlight of [1, 2, 4, 8]) {
    const run = spawnSync(process.execPath,
      [__filename, '--worker', String(inFlight), String(calls), modelsDir],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    if (run.status !== 0) throw new Error(`worker for ${inFlight} in flight failed`);
    rows.push(JSON.parse(run.stdout.trim().split('\n').pop()));
  }
  if (yolo) fs.rmSync(modelsDir, { recursive: true, force: true });

  const first = rows[0];
  console.log(`detect() on 1280x720 PNG (${first.base64Bytes} base64 bytes), ` +
    `${yolo ? 'YOLOv5n-sized detector' : 'models from ' + modelsDir}, ` +
    `UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || 4}, ${os.cpus().length} CPUs`);
  console.log(`latency: median ${first.medianMs.toFixed(1)} ms of 20 calls ` +
    `(min ${first.minMs.toFixed(1)}, max ${first.maxMs.toFixed(1)})`);
  console.log('| in flight | calls/s | peak RSS (MB) |');
  console.log('|---:|---:|---:|');
  for (const r of rows) {
    console.log(`| ${r.inFlight} | ${r.callsPerSecond.toFixed(1)} | ${r.peakRssMB.toFixed(0)} |`);
  }
}

main();

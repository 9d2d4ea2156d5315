'use strict';
// framescout's detect() against the pipeline a Node developer would write instead: sharp to
// decode and stretch, onnxruntime-node for both models, the same output decoding and suppression
// in JavaScript. Same models, same images (a 1280 x 720 photograph made here, as PNG and JPEG),
// one run, the two sides interleaved. For each side and image: latency with one call in flight
// (median), calls per second with four in flight, and the peak RSS of the process; then the
// stage times of ours from the stage benchmark when it is built.
//
//   ONNXRUNTIME_NODE_INSTALL=skip npm install --prefix framescout/bench     (once)
//   node framescout/bench/detect_vs_peer.js [--rounds N] [--calls N] [--models DIR]
//
// --models  a folder with ImageDetection.mlmodelc and ImageClassify.mlmodelc; by default the
//           YOLOv5n-sized benchmark detector (framescout/tools/make_models.py --bench) and the
//           shipped classifier
// --rounds  interleaved rounds per side and image (default 2); the table shows medians
// --calls   calls per throughput measurement (default 40)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { yoloBenchModels } = require('./bench_models.js');
const { writeImages } = require('./bench_images.js');
const { makePeer } = require('./peer_pipeline.js');
const { cpuIsa } = require('./cpu_isa.js');

const HERE = __dirname;
const ROOT = path.resolve(HERE, '..');
const REPO = path.resolve(ROOT, '..');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

async function makeOurs(modelsDir) {
  const framescout = require(path.join(ROOT, 'index.js'));
  framescout.init(modelsDir, 0);
  const image = fs.readFileSync(path.join(HERE, 'detect_vs_peer.js'));  // any text: not ready yet
  while ((await framescout.detect(image.toString('base64'))) === '') {
    await new Promise((r) => setTimeout(r, 20));
  }
  return (base64) => framescout.detect(base64);
}

// ---- one measurement in its own process ------------------------------------------------------

async function worker(side, imageFile, modelsDir, calls) {
  const base64 = fs.readFileSync(imageFile).toString('base64');
  const detect = side === 'ours' ? await makeOurs(modelsDir) : await makePeer(modelsDir);
  for (let i = 0; i < 3; i++) await detect(base64);
  const times = [];
  let jsThread = 0;
  for (let i = 0; i < 15; i++) {
    const t0 = process.hrtime.bigint();
    const pending = detect(base64);
    jsThread += Number(process.hrtime.bigint() - t0) / 1e6;
    const answer = await pending;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (!answer.startsWith('{')) throw new Error(`unexpected answer ${answer}`);
  }
  times.sort((a, b) => a - b);
  let started = 0;
  const t0 = process.hrtime.bigint();
  const lane = async () => {
    while (started < calls) {
      started++;
      await detect(base64);
    }
  };
  await Promise.all(Array.from({ length: 4 }, lane));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const answer = await detect(base64);
  process.stdout.write(JSON.stringify({
    latencyMs: times[7], callReturnMs: jsThread / 15, callsPerSecond: calls / seconds,
    peakRssMB: process.resourceUsage().maxRSS / 1024, answer,
  }) + '\n');
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function stageTable(imagesDir) {
  const candidates = ['release'].map((p) =>
    path.join(REPO, 'build', p, 'framescout', 'bench', 'fs_stage_bench'));
  const binary = candidates.find((f) => fs.existsSync(f));
  if (!binary) return 'stage benchmark not built (cmake --build --preset release --target fs_stage_bench)';
  // The CPUs of this machine change speed for seconds at a time: every stage runs in short
  // repetitions in random order, and the table gives each one's median.
  const run = spawnSync(binary, ['--benchmark_filter=Stage', '--benchmark_min_time=0.1',
    '--benchmark_repetitions=9', '--benchmark_enable_random_interleaving=true',
    '--benchmark_report_aggregates_only=true'],
  { encoding: 'utf8', env: { ...process.env, FRAMESCOUT_OPENCV_THREADS: '1', FRAMESCOUT_BENCH_IMAGES: imagesDir } });
  const lines = run.stdout.split('\n').filter((line) => !/_(mean|stddev|cv)\b/.test(line));
  const rows = lines.filter((line) => line.startsWith('BM_')).sort();
  const header = lines.filter((line) => line.trim() !== '' && !line.startsWith('BM_'));
  return [...header, ...rows].join('\n');
}

async function main() {
  if (process.argv[2] === '--worker') {
    await worker(process.argv[3], process.argv[4], process.argv[5], Number(process.argv[6]));
    return;
  }
  const rounds = Number(option('--rounds', '2'));
  const calls = Number(option('--calls', '40'));
  const own = option('--models', null);
  const modelsDir = own ? path.resolve(own) : yoloBenchModels();
  const imagesDir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-vs-peer-images-'));
  await writeImages(imagesDir);

  const results = {};
  const answers = {};
  for (let round = 0; round < rounds; round++) {
    for (const image of ['photo.png', 'photo.jpg']) {
      for (const side of round % 2 === 0 ? ['ours', 'peer'] : ['peer', 'ours']) {
        const run = spawnSync(process.execPath, [__filename, '--worker', side,
          path.join(imagesDir, image), modelsDir, String(calls)],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
        if (run.status !== 0) throw new Error(`${side} on ${image} failed`);
        const r = JSON.parse(run.stdout.trim().split('\n').pop());
        (results[`${side} ${image}`] ||= []).push(r);
        answers[`${side} ${image}`] = r.answer;
      }
    }
  }
  const sizes = ['photo.png', 'photo.jpg'].map((f) =>
    `${f} ${fs.statSync(path.join(imagesDir, f)).size} bytes`).join(', ');
  console.log(`detect() vs sharp + onnxruntime-node, 1280x720 photograph (${sizes}), ` +
    `${own ? 'models from ' + modelsDir : 'YOLOv5n-sized detector + shipped classifier'}, ` +
    `${cpuIsa()}, ${rounds} interleaved rounds, medians`);
  console.log('| image | latency ours / peer (ms) | ratio | calls/s at 4 in flight ours / peer | ratio | peak RSS ours / peer (MB) | ratio | detect() returns after (ms) ours / peer |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
  for (const image of ['photo.png', 'photo.jpg']) {
    const o = results[`ours ${image}`];
    const p = results[`peer ${image}`];
    const m = (list, key) => median(list.map((r) => r[key]));
    const lat = [m(o, 'latencyMs'), m(p, 'latencyMs')];
    const cps = [m(o, 'callsPerSecond'), m(p, 'callsPerSecond')];
    const rss = [m(o, 'peakRssMB'), m(p, 'peakRssMB')];
    const ret = [m(o, 'callReturnMs'), m(p, 'callReturnMs')];
    console.log(`| ${image.endsWith('png') ? 'PNG' : 'JPEG'} | ${lat[0].toFixed(1)} / ${lat[1].toFixed(1)} | ` +
      `${(lat[0] / lat[1]).toFixed(2)} | ${cps[0].toFixed(1)} / ${cps[1].toFixed(1)} | ` +
      `${(cps[0] / cps[1]).toFixed(2)} | ${rss[0].toFixed(0)} / ${rss[1].toFixed(0)} | ` +
      `${(rss[0] / rss[1]).toFixed(2)} | ${ret[0].toFixed(2)} / ${ret[1].toFixed(2)} |`);
  }
  for (const image of ['photo.png', 'photo.jpg']) {
    const ours = JSON.parse(answers[`ours ${image}`]);
    const peer = JSON.parse(answers[`peer ${image}`]);
    console.log(`${image}: ours ${ours.size} rows, peer ${peer.size} rows; first rows ` +
      `${ours.data[0]} | ${peer.data[0]}`);
  }
  console.log('\nStages of ours (stage benchmark; a second argument is the threads a stage may use, ' +
    'StagePath is every stage but the forwards as one detect alone runs them, wall time):');
  console.log(stageTable(imagesDir));
  if (!own) fs.rmSync(modelsDir, { recursive: true, force: true });
  fs.rmSync(imagesDir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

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

const HERE = __dirname;
const ROOT = path.resolve(HERE, '..');
const REPO = path.resolve(ROOT, '..');
const WIDTH = 1280;
const HEIGHT = 720;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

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

// ---- the peer: sharp + onnxruntime-node ------------------------------------------------------

const OBJECTNESS = 0.4;
const CLASS_SCORE = 0.25;
const IOU_LIMIT = 0.45;

function iou(a, b) {
  const areaA = a.w * a.h;
  const areaB = b.w * b.h;
  if (!(areaA > 0) || !(areaB > 0)) return 0;
  const ow = Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x));
  const oh = Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));
  const inter = ow * oh;
  return inter / (areaA + areaB - inter);
}

function decodeRows(output, imgWidth, imgHeight) {
  const [, n, c] = output.dims;
  const v = output.data;
  const gain = Math.min(640 / imgHeight, 640 / imgWidth);
  const padX = (640 - imgWidth * gain) / 2;
  const padY = (640 - imgHeight * gain) / 2;
  const boxes = [];
  for (let i = 0; i < n; i++) {
    const o = i * c;
    if (!(v[o + 4] >= OBJECTNESS)) continue;
    let best = 5;
    for (let k = 6; k < c; k++) if (v[o + k] > v[o + best]) best = k;
    if (!(v[o + best] > CLASS_SCORE)) continue;
    const x = (v[o] - v[o + 2] / 2 - padX) / gain;
    const y = (v[o + 1] - v[o + 3] / 2 - padY) / gain;
    if (x < -1 || y < -1) continue;
    boxes.push({ x, y, w: v[o + 2] / gain, h: v[o + 3] / gain, score: v[o + 4], cls: best - 5 });
  }
  boxes.sort((a, b) => b.score - a.score);
  const kept = [];
  for (const box of boxes) if (!kept.some((k) => iou(box, k) > IOU_LIMIT)) kept.push(box);
  if (kept.length === 0) return ['10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000'];
  return kept.map((b) => [b.x, b.y, b.w, b.h, b.score, b.cls, 1].map((f) => f.toFixed(6)).join(','));
}

function planar(rgb, side) {
  const plane = side * side;
  const out = new Float32Array(plane * 3);
  for (let i = 0, p = 0; i < plane; i++, p += 3) {
    out[i] = rgb[p];
    out[plane + i] = rgb[p + 1];
    out[2 * plane + i] = rgb[p + 2];
  }
  return out;
}

async function makePeer(modelsDir) {
  const sharp = require('sharp');
  const ort = require('onnxruntime-node');
  const options = {
    executionProviders: ['cpu'],
    extra: { session: { intra_op: { allow_spinning: '0' }, inter_op: { allow_spinning: '0' } } },
  };
  const detector = await ort.InferenceSession.create(
    path.join(modelsDir, 'ImageDetection.mlmodelc', 'model.onnx'), options);
  const classifier = await ort.InferenceSession.create(
    path.join(modelsDir, 'ImageClassify.mlmodelc', 'model.onnx'), options);
  const stretched = (raw, info, side, kernel) => sharp(raw, { raw: info })
    .resize(side, side, { fit: 'fill', kernel }).removeAlpha().raw().toBuffer();
  return async (base64) => {
    const start = Date.now();
    const bytes = Buffer.from(base64, 'base64');
    const { data, info } = await sharp(bytes).raw().toBuffer({ resolveWithObject: true });
    const raw = { width: info.width, height: info.height, channels: info.channels };
    const fits = info.width === 640 || info.height === 640;
    const [det, cls] = await Promise.all([
      stretched(data, raw, 640, fits ? 'linear' : 'cubic'),
      stretched(data, raw, 224, 'linear'),
    ]);
    const [detOut, clsOut] = await Promise.all([
      detector.run({ image: new ort.Tensor('float32', planar(det, 640), [1, 3, 640, 640]) }),
      classifier.run({ image: new ort.Tensor('float32', planar(cls, 224), [1, 3, 224, 224]) }),
    ]);
    const rows = fits ? decodeRows(detOut.var_904, info.width, info.height)
      : decodeRows(detOut.var_904, 640, 640);
    return JSON.stringify({
      size: rows.length, data: rows, code: 200, time: String(Date.now() - start),
      cls: Array.from(clsOut.var_379.data), image_size: [info.width, info.height],
    });
  };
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
    `${os.cpus().length} CPUs, ${rounds} interleaved rounds, medians`);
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

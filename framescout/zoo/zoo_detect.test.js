'use strict';
// The zoo's detectors through the module's whole detect (PNG in, rows out) against a plain
// JavaScript pipeline over ONNX Runtime with the module's documented processing: a 640 x 640
// image reaches the detector as it is (R, G, B planes of the raw values); a candidate needs
// objectness >= 0.4 and its best class score > 0.25 (the first best class); its row is
// left = cx - w / 2, top = cy - h / 2, w, h, objectness, class, 1, dropped when left or top is
// below -1; class-agnostic non-maximum suppression at IoU > 0.45 in descending objectness (ties
// keep row order; where candidates tie, either may be kept). Needs FS_ZOO_DIR and FRAMESCOUT_MODULE (the module under test). Each
// detector runs in a node process of its own: the module loads one model folder per process.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const ort = require('onnxruntime-node');
const { encodePng } = require('../tools/png');

const zooDir = process.env.FS_ZOO_DIR;
assert.ok(zooDir && process.env.FRAMESCOUT_MODULE, 'FS_ZOO_DIR and FRAMESCOUT_MODULE must be set');
const zoo = JSON.parse(fs.readFileSync(path.join(zooDir, 'zoo.json'), 'utf8'));
const SIDE = 640;
const SHIPPED_CLASSIFIER = path.join(__dirname, '..', 'models', 'ImageClassify.mlmodelc');
const PACKAGE = path.join(__dirname, '..', 'index.js');

// Models no runtime loads yet (not_on_onednn.txt, "none") have no detect to compare.
function loadsNowhere() {
  const text = fs.readFileSync(path.join(__dirname, 'not_on_onednn.txt'), 'utf8');
  return new Set(text.split('\n').map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length === 3 && f[2] === 'none').map((f) => f[0]));
}

// Colour gradients under random noise, the same on every run.
function testImage() {
  const rgba = Buffer.alloc(SIDE * SIDE * 4);
  let seed = 11;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return (seed >> 8) % 96;
  };
  for (let y = 0; y < SIDE; y += 1) {
    for (let x = 0; x < SIDE; x += 1) {
      const i = (y * SIDE + x) * 4;
      rgba[i] = Math.min(255, (x * 160) / SIDE + noise());
      rgba[i + 1] = Math.min(255, (y * 160) / SIDE + noise());
      rgba[i + 2] = Math.min(255, ((x + y) * 80) / SIDE + noise());
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

function planes(rgba) {
  const data = new Float32Array(3 * SIDE * SIDE);
  for (let p = 0; p < SIDE * SIDE; p += 1) {
    for (let c = 0; c < 3; c += 1) data[c * SIDE * SIDE + p] = rgba[p * 4 + c];
  }
  return data;
}

function iou(a, b) {
  const areaA = a.w * a.h;
  const areaB = b.w * b.h;
  if (!(areaA > 0) || !(areaB > 0)) return 0;
  const ow = Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x));
  const oh = Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));
  return (ow * oh) / (areaA + areaB - ow * oh);
}

function decode(output) {
  const [, n, c] = output.dims;
  const v = output.data;
  const boxes = [];
  for (let i = 0; i < n; i += 1) {
    const r = i * c;
    if (!(v[r + 4] >= 0.4)) continue;
    let best = 5;
    for (let k = 6; k < c; k += 1) if (v[r + k] > v[r + best]) best = k;
    if (!(v[r + best] > 0.25)) continue;
    const box = { x: v[r] - v[r + 2] * 0.5, y: v[r + 1] - v[r + 3] * 0.5, w: v[r + 2],
      h: v[r + 3], score: v[r + 4], cls: best - 5 };
    if (box.x < -1 || box.y < -1) continue;
    boxes.push(box);
  }
  return boxes;
}

function suppressed(boxes) {
  const sorted = boxes.map((b, i) => [b, i]).sort((p, q) => q[0].score - p[0].score || p[1] - q[1])
    .map((p) => p[0]);
  const kept = [];
  for (const b of sorted) if (!kept.some((k) => iou(b, k) > 0.45)) kept.push(b);
  return kept;
}

// Our rows and the reference's differ by float rounding (1e-4 relative at most); rows are
// printed with 6 decimals.
const SCORE_SLACK = 1e-4;
const PLACE_SLACK = 1e-4 * SIDE;
const IOU_SLACK = 1e-3;

function sameBox(row, want) {
  return want.cls === row.cls && Math.abs(row.score - want.score) <= SCORE_SLACK
    && ['x', 'y', 'w', 'h'].every((key) => Math.abs(row[key] - want[key]) <= PLACE_SLACK);
}

// Candidates bucketed by their rounded left and top, for matching rows among thousands.
function bucketed(boxes) {
  const buckets = new Map();
  boxes.forEach((b, k) => {
    const key = `${Math.round(b.x)},${Math.round(b.y)}`;
    if (!buckets.has(key)) buckets.set(key, []);
    buckets.get(key).push(k);
  });
  return (row) => {
    const near = [];
    for (let dx = -1; dx <= 1; dx += 1) {
      for (let dy = -1; dy <= 1; dy += 1) {
        near.push(...(buckets.get(`${Math.round(row.x) + dx},${Math.round(row.y) + dy}`) || []));
      }
    }
    return near;
  };
}

// The module's rows are a non-maximum suppression of the reference candidates: each row is a
// candidate, rows come in descending objectness, no two kept rows overlap past the threshold,
// and every candidate left out is covered by a kept row of at least its objectness. Where
// candidates tie to float rounding (random-weight heads saturate: far apart anchors give the
// same values), either of a tied pair may be the one kept, so the rows are checked for being a
// suppression rather than compared with one.
function checkSuppression(rows, candidates, texts) {
  const near = bucketed(candidates);
  const used = new Set();
  rows.forEach((row, i) => {
    const where = `row ${i}: ${texts[i]}`;
    assert.equal(row.one, 1, where);
    if (i > 0) assert.ok(row.score <= rows[i - 1].score + SCORE_SLACK, `${where} after a lower objectness`);
    const match = near(row).find((k) => !used.has(k) && sameBox(row, candidates[k]));
    assert.ok(match !== undefined, `${where} is not a candidate of the reference pipeline`);
    used.add(match);
  });
  for (let i = 0; i < rows.length; i += 1) {
    for (let j = i + 1; j < rows.length; j += 1) {
      assert.ok(iou(rows[i], rows[j]) <= 0.45 + IOU_SLACK, `rows ${i} and ${j} overlap`);
    }
  }
  candidates.forEach((c, k) => {
    if (used.has(k)) return;
    const cover = rows.some((r) => r.score >= c.score - SCORE_SLACK && iou(r, c) > 0.45 - IOU_SLACK);
    assert.ok(cover, `candidate ${JSON.stringify(c)} is neither a row nor covered by one`);
  });
}

function parseRow(row) {
  const [x, y, w, h, score, cls, one] = row.split(',').map(Number);
  return { x, y, w, h, score, cls, one };
}

function moduleRows(modelFolder, png) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fs-zoo-detect-'));
  for (const [name, from] of [['ImageDetection.mlmodelc', modelFolder],
    ['ImageClassify.mlmodelc', SHIPPED_CLASSIFIER]]) {
    fs.mkdirSync(path.join(dir, name));
    fs.copyFileSync(path.join(from, 'model.onnx'), path.join(dir, name, 'model.onnx'));
  }
  fs.writeFileSync(path.join(dir, 'image.png'), png);
  const program = `
    const fs = require(${JSON.stringify(PACKAGE)});
    fs.init(${JSON.stringify(dir)}, 0);
    const image = require('node:fs').readFileSync(${JSON.stringify(path.join(dir, 'image.png'))})
      .toString('base64');
    (async () => {
      const end = Date.now() + 600000;
      for (;;) {
        const answer = await fs.detect(image);
        if (answer !== '') { process.stdout.write(answer); return; }
        if (Date.now() > end) throw new Error('models never became ready');
        await new Promise((r) => setTimeout(r, 20));
      }
    })().catch((e) => { console.error(e); process.exit(1); });`;
  const run = spawnSync(process.execPath, ['-e', program], { encoding: 'utf8', maxBuffer: 1 << 26 });
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(run.status, 0, `${run.error || ''} signal ${run.signal} ${run.stderr}`);
  return { answer: JSON.parse(run.stdout), log: run.stderr };
}

const nowhere = loadsNowhere();
const detectors = zoo.models.filter((m) => m.role === 'detector' && m.side === SIDE
  && !nowhere.has(`${m.name}-op${m.opset}`));
const rgba = testImage();
const png = encodePng(SIDE, SIDE, rgba);

test('the zoo has detectors that some runtime loads', () => {
  assert.ok(detectors.length > 0, 'every zoo detector is listed as loading nowhere');
});

for (const m of detectors) {
  test(`${m.name}-op${m.opset}: detect gives the rows of ONNX Runtime with the documented processing`, async () => {
    const folder = path.join(zooDir, m.folder);
    const session = await ort.InferenceSession.create(path.join(folder, 'model.onnx'));
    const out = await session.run({
      [session.inputNames[0]]: new ort.Tensor('float32', planes(rgba), [1, 3, SIDE, SIDE]),
    });
    const candidates = decode(out[session.outputNames[0]]);
    await session.release();
    const expected = suppressed(candidates);
    assert.ok(expected.length > 0, 'the image gives the reference pipeline no row to compare');

    const { answer } = moduleRows(folder, png);
    assert.equal(answer.code, 200);
    const rows = answer.data.map(parseRow);
    assert.ok(rows.length > 0, 'the module gives no row');
    checkSuppression(rows, candidates, answer.data);
  });
}

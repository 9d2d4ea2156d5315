'use strict';
// Every zoo model (make_zoo.py) on framescout's runtime against ONNX Runtime (onnxruntime-node)
// on the same fixed random input. Needs:
//   FS_ZOO_DIR      the generated zoo (its zoo.json)
//   FS_ZOO_FORWARD  the fs_zoo_forward program of the build under test
// The runtime must be oneDNN for every model except those in not_on_onednn.txt, which must be
// refused by oneDNN naming the listed operator and end where the list says. The runtime of
// each model and its error are written to FS_ZOO_DIR/zoo-report.md.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

// No silent skip: without onnxruntime-node there is no reference, and the stage fails here.
const ort = require('onnxruntime-node');

const zooDir = process.env.FS_ZOO_DIR;
const forward = process.env.FS_ZOO_FORWARD;
assert.ok(zooDir && forward, 'FS_ZOO_DIR and FS_ZOO_FORWARD must be set');
const zoo = JSON.parse(fs.readFileSync(path.join(zooDir, 'zoo.json'), 'utf8'));

// Relative error of an output: max |ours - ort| / max |ort|, over the whole output.
const DEFAULT_TOLERANCE = 1e-4;
// Models that need more, by zoo name, each with its reason.
const TOLERANCES = {
};

function readExpected() {
  const text = fs.readFileSync(path.join(__dirname, 'not_on_onednn.txt'), 'utf8');
  const expected = new Map();
  for (const line of text.split('\n')) {
    const trimmed = line.trim();
    if (!trimmed || trimmed.startsWith('#')) continue;
    const [id, operator, where, ...rest] = trimmed.split(/\s+/);
    assert.ok(id && operator && ['opencv', 'none'].includes(where) && rest.length === 0,
      `not_on_onednn.txt: "${trimmed}" is not "<model> <operator> opencv|none"`);
    expected.set(id, { operator, where });
  }
  return expected;
}

// The same floats on every run: raw colour values 0..255, [1, 3, side, side].
function randomInput(side) {
  const data = new Float32Array(3 * side * side);
  let seed = 7;
  for (let i = 0; i < data.length; i += 1) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    data[i] = (seed >> 8) % 256;
  }
  return data;
}

function relativeError(ours, reference) {
  let diff = 0;
  let scale = 0;
  for (let i = 0; i < reference.length; i += 1) {
    diff = Math.max(diff, Math.abs(ours[i] - reference[i]));
    scale = Math.max(scale, Math.abs(reference[i]));
  }
  if (Number.isNaN(diff)) return Infinity;
  return scale === 0 ? diff : diff / scale;
}

function runOurs(entry, inputFile, outDir) {
  const folder = path.join(zooDir, entry.folder);
  let stdout;
  try {
    stdout = execFileSync(forward, [folder, inputFile, String(entry.side), outDir],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (e.status !== 1) throw e;
    stdout = e.stdout;
  }
  return JSON.parse(stdout.trim().split('\n').pop());
}

function modelId(entry) {
  return `${entry.name}-op${entry.opset}`;
}

const expected = readExpected();
const report = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'fs-zoo-'));
const session = ort.InferenceSession.create.bind(ort.InferenceSession);

test('every model in not_on_onednn.txt is in the zoo', () => {
  const ids = new Set(zoo.models.map(modelId));
  for (const id of expected.keys()) assert.ok(ids.has(id), `${id} is not a zoo model`);
});

for (const entry of zoo.models) {
  const id = modelId(entry);
  test(`${id}: ${entry.role} on our runtime matches ONNX Runtime`, async () => {
    const input = randomInput(entry.side);
    const inputFile = path.join(work, `${id}.bin`);
    fs.writeFileSync(inputFile, Buffer.from(input.buffer));
    const outDir = fs.mkdtempSync(path.join(work, `${id}-`));
    const ours = runOurs(entry, inputFile, outDir);
    const row = { id, runtime: ours.runtime || 'none', refusal: ours.onednn_refusal || '',
      error: ours.error || '', rel: null };
    report.push(row);

    const listed = expected.get(id);
    if (listed) {
      assert.notEqual(ours.runtime, 'onednn',
        `${id} now runs on oneDNN: delete its line from not_on_onednn.txt`);
      const refusal = ours.onednn_refusal || ours.error || '';
      assert.match(refusal, new RegExp(`\\b${listed.operator}\\b`),
        `${id}: oneDNN's refusal should name ${listed.operator}`);
      assert.equal(ours.runtime || 'none', listed.where === 'none' ? 'none' : 'opencv',
        `${id} ends on ${ours.runtime || 'no runtime'} (${ours.error || ''}), the list says ${listed.where}`);
      if (listed.where === 'none') return;
    } else {
      assert.equal(ours.runtime, 'onednn',
        `${id} does not run on oneDNN: ${ours.onednn_refusal || ours.error}`);
    }

    const file = path.join(zooDir, entry.folder, 'model.onnx');
    const ortSession = await session(file, { intraOpNumThreads: 1 });
    const results = await ortSession.run({
      [ortSession.inputNames[0]]: new ort.Tensor('float32', input, [1, 3, entry.side, entry.side]),
    });
    const tolerance = TOLERANCES[entry.name] || DEFAULT_TOLERANCE;
    let worst = 0;
    for (const name of ortSession.outputNames) {
      const produced = ours.outputs.find((o) => o.name === name);
      assert.ok(produced, `${id}: our runtime gives no output ${name}`);
      const reference = results[name];
      assert.deepEqual(produced.shape, reference.dims, `${id}: shape of ${name}`);
      const bytes = fs.readFileSync(path.join(outDir, `${name}.bin`));
      const values = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
      assert.ok(reference.data.some((v) => v !== reference.data[0]), `${id}: ONNX Runtime's ${name} is one value throughout: the comparison would show nothing`);
      const rel = relativeError(values, reference.data);
      worst = Math.max(worst, rel);
      assert.ok(rel <= tolerance,
        `${id} on ${ours.runtime}: ${name} differs from ONNX Runtime by ${rel.toExponential(2)} relative (tolerance ${tolerance})`);
    }
    await ortSession.release();
    row.rel = worst;
  });
}

test.after(() => {
  const lines = ['| model | runtime | max relative error | oneDNN refusal / error |', '|---|---|---|---|'];
  for (const r of report) {
    const rel = r.rel === null ? '-' : r.rel.toExponential(2);
    // The error of a model no runtime loads already carries oneDNN's refusal.
    const why = (r.runtime === 'none' ? r.error || r.refusal : r.refusal)
      .replace(/\|/g, '/').replace(/\s*\n[>\s]*/g, ' ');
    lines.push(`| ${r.id} | ${r.runtime} | ${rel} | ${why} |`);
  }
  fs.writeFileSync(path.join(zooDir, 'zoo-report.md'), `${lines.join('\n')}\n`);
  fs.rmSync(work, { recursive: true, force: true });
});

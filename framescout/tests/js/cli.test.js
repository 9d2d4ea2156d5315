'use strict';
// The command line of the package: detect on photos (text, JSON, a drawn copy), check and
// import through Debian's Python, the version, and exit statuses for failures and misuse.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { paintedPng } = require('../../tools/png');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = path.join(ROOT, 'bin', 'framescout.js');
const FIXTURES = path.join(ROOT, 'tests', 'fixtures');
const { version } = require('../../../package.json');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-cli-'));
const MODELS = path.join(work, 'models');
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function cli(args, env = {}) {
  const run = spawnSync(process.execPath, [CLI, ...args], {
    encoding: 'utf8', cwd: work, env: { ...process.env, ...env },
  });
  // The module's own log lines reach standard error too; they are not the command's output.
  const stderr = run.stderr.split('\n').filter((l) => l && !l.includes('[Node] ')).join('\n');
  return { status: run.status, stdout: run.stdout, stderr };
}

function pngSize(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The RGB of pixel (x, y) of an 8-bit RGB PNG (what the drawing writes), rows unfiltered.
function pngPixel(file, x, y) {
  const bytes = fs.readFileSync(file);
  const [width] = pngSize(file);
  assert.equal(bytes[24], 8, 'bit depth');
  assert.equal(bytes[25], 2, 'colour type RGB');
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * 3;
  let previous = Buffer.alloc(stride);
  let row;
  for (let r = 0; r <= y; r++) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= 3 ? row[i - 3] : 0;
      const b = previous[i];
      const c = i >= 3 ? previous[i - 3] : 0;
      const p = a + b - c;
      const predictor = [0, a, b, (a + b) >> 1,
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
          : Math.abs(p - b) <= Math.abs(p - c) ? b : c][filter];
      row[i] = (line[i] + predictor) & 0xff;
    }
    previous = row;
  }
  return [...row.subarray(x * 3, x * 3 + 3)];
}

test('import, check and detect from the command line', async (t) => {
  const exports = path.join(work, 'exports');
  const made = spawnSync('/usr/bin/python3', [path.join(FIXTURES, 'make_face_model.py'), exports], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  fs.writeFileSync(path.join(work, 'wide.png'), paintedPng(1280, 640, [128, 128, 128],
    [{ x: 256, y: 192, w: 128, h: 128, colour: [255, 0, 0] }]));
  fs.writeFileSync(path.join(work, 'empty.png'), paintedPng(300, 200, [128, 128, 128]));
  fs.writeFileSync(path.join(work, 'broken.png'), 'not an image');

  await t.test('import writes the folder and its labels', () => {
    const run = cli(['import', '--detector', path.join(exports, 'face.onnx'),
      '--classifier', path.join(exports, 'classifier.onnx'), '--classifier-labels',
      path.join(exports, 'classifier.txt'), '--scale', '1/255', '--softmax', '--out', MODELS]);
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.match(run.stdout, /self check passed/);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(MODELS, 'labels.json'), 'utf8')).detector, ['face']);
  });

  await t.test('check passes the imported folder and fails a broken one, failure first', () => {
    assert.equal(cli(['check', MODELS]).status, 0);
    const run = cli(['check', exports]);
    assert.equal(run.status, 1);
    assert.match(run.stdout.split('\n')[0], /^problem: /);
  });

  await t.test('detect prints labelled boxes in image pixels', () => {
    const run = cli(['detect', 'wide.png', 'empty.png', '--models', MODELS]);
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^wide\.png: 1280x640, 1 detection, [\d.]+ ms\n {2}face 1\.000 at x 256\.0, y 192\.0, 128\.0 x 128\.0\n {2}classes: \w+ 0\.\d{3}/m);
    assert.match(run.stdout, /^empty\.png: 300x200, 0 detections/m);
  });

  await t.test('--json gives one object a line, failures with their code, and exit status 1', () => {
    const run = cli(['detect', 'wide.png', 'broken.png', 'missing.png', '--models', MODELS, '--json']);
    assert.equal(run.status, 1);
    const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lines.length, 3);
    assert.deepEqual(lines[0].detections.map((d) => [d.label, d.box]),
      [['face', { x: 256, y: 192, width: 128, height: 128 }]]);
    assert.equal(lines[1].error.code, 'ERR_FRAMESCOUT_IMAGE');
    assert.equal(lines[2].error.code, 'ERR_FRAMESCOUT_FILE');
  });

  await t.test('--draw writes the image with its boxes, one file per image', () => {
    const run = cli(['detect', 'wide.png', 'empty.png', '--models', MODELS, '--draw', 'out.png']);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(pngSize(path.join(work, 'out-1.png')), [1280, 640]);
    assert.deepEqual(pngSize(path.join(work, 'out-2.png')), [300, 200]);
    assert.equal(fs.statSync(path.join(work, 'out-1.png')).mode & 0o777, 0o644);
    // The box's outline is drawn over its edge (yellow); the grey away from it is untouched.
    assert.deepEqual(pngPixel(path.join(work, 'out-1.png'), 256, 250), [255, 255, 0]);
    assert.deepEqual(pngPixel(path.join(work, 'out-1.png'), 320, 250), [255, 0, 0]);
    assert.deepEqual(pngPixel(path.join(work, 'out-1.png'), 900, 500), [128, 128, 128]);
    assert.deepEqual(pngPixel(path.join(work, 'out-2.png'), 150, 100), [128, 128, 128]);
  });

  await t.test('a missing model folder fails with its code', () => {
    const run = cli(['detect', 'wide.png', '--models', path.join(work, 'nowhere')]);
    assert.equal(run.status, 1);
    assert.match(run.stderr, /nowhere: no such folder \(ERR_FRAMESCOUT_MODEL\)/);
  });
});

test('usage errors and the version', () => {
  const cases = [
    [['detect', 'x.png'], /detect needs --models DIR/],
    [['detect', '--models', 'm'], /at least one image/],
    [['detect', 'x.png', '--models', 'm', '--min-score', 'high'], /--min-score takes a number/],
    [['detect', 'x.png', '--modles', 'm'], /Unknown option '--modles'/],
    [['check'], /check takes the model folder/],
    [['frobnicate'], /unknown command "frobnicate"/],
    [[], /^Usage:/],
  ];
  for (const [args, message] of cases) {
    const run = cli(args);
    assert.equal(run.status, 2, `${args.join(' ')}: ${run.stderr}`);
    assert.match(run.stdout + run.stderr, message);
  }
  const run = cli(['--version']);
  assert.equal(run.status, 0);
  assert.equal(run.stdout.trim(), version);
});

test('import without the ONNX module names python3-onnx', () => {
  // An interpreter without Debian's modules: Debian's own with its site packages left out.
  const python = path.join(work, 'python-without-onnx');
  fs.writeFileSync(python, '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n', { mode: 0o755 });
  for (const args of [['import', '--detector', 'x.onnx', '--out', 'o'], ['check', MODELS]]) {
    const run = cli(args, { FRAMESCOUT_PYTHON: python });
    assert.equal(run.status, 3);
    assert.match(run.stderr, /has no ONNX module: install Debian's python3-onnx with: sudo apt-get install python3-onnx python3-numpy/);
  }
  const absent = cli(['check', MODELS], { FRAMESCOUT_PYTHON: path.join(work, 'no-python') });
  assert.equal(absent.status, 3);
  assert.match(absent.stderr, /no-python is not there: .*sudo apt-get install python3 python3-onnx/);
});

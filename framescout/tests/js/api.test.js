'use strict';
// The promise API: load() of a folder made by the import tool (a one-class face detector that
// carries its names, a classifier with a label file), labelled boxes in the pixels of a wide
// photo, the inputs it takes, and every failure as a rejected Error with its code. Each
// scenario runs in its own process: the module loads one model folder per process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runScenario } = require('./scenario');
const { ROOT, MODELS } = require('./child_helpers');

const TOOLS = path.join(ROOT, 'tools');
const FIXTURES = path.join(ROOT, 'tests', 'fixtures');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-api-'));
const FACE_MODELS = path.join(work, 'models');
const CHILD_LIMIT_MS = 120000;

test.before(() => {
  execFileSync('/usr/bin/python3', [path.join(FIXTURES, 'make_face_model.py'), path.join(work, 'exports')]);
  execFileSync('/usr/bin/python3', [path.join(TOOLS, 'import_model.py'),
    '--detector', path.join(work, 'exports', 'face.onnx'),
    '--classifier', path.join(work, 'exports', 'classifier.onnx'),
    '--classifier-labels', path.join(work, 'exports', 'classifier.txt'),
    '--scale', '1/255', '--mean', '0.485,0.456,0.406', '--std', '0.229,0.224,0.225', '--softmax',
    '--out', FACE_MODELS, '--no-self-check']);
});
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

async function scenario(body, args = {}, env = {}) {
  const run = await runScenario(`
    const { paintedPng } = require(${JSON.stringify(path.join(TOOLS, 'png.js'))});
    const failure = async (promise) => {
      try { await promise; return { resolved: true }; } catch (e) {
        return { code: e.code, message: e.message, isError: e instanceof Error };
      }
    };
    ${body}
  `, { args, env, limitMs: CHILD_LIMIT_MS });
  assert.equal(run.timedOut, false, run.stderr);
  assert.equal(run.code, 0, run.stderr);
  return run.report;
}

// A grey photo with one red square: the face detector finds exactly the square when the photo
// reaches it letterboxed. Each size puts the square on one cell of the 640 x 640 canvas.
const PHOTOS = [
  // width, height, square (x, y, side) in photo pixels
  { width: 1280, height: 640, square: [256, 192, 128] }, // gain 0.5, bands of 160 above and below
  { width: 800, height: 500, square: [320, 170, 80] }, // gain 0.8, bands of 120
  { width: 400, height: 1000, square: [100, 400, 100] }, // gain 0.64, bands of 192 left and right
];

test('a wide photo gives the labelled face box in its own pixels, whatever form it comes in', async () => {
  const report = await scenario(`
    const detector = await fs.load(args.dir);
    const out = { labels: detector.labels, photos: [] };
    for (const p of args.photos) {
      const [x, y, side] = p.square;
      const png = paintedPng(p.width, p.height, [128, 128, 128],
        [{ x, y, w: side, h: side, colour: [255, 0, 0] }]);
      const file = require('node:path').join(args.work, 'photo.png');
      require('node:fs').writeFileSync(file, png);
      const forms = {
        buffer: await detector.detect(png),
        uint8: await detector.detect(new Uint8Array(png)),
        base64: await detector.detect({ base64: png.toString('base64') }),
        path: await detector.detect(file),
        stretched: await detector.detect(png, { letterbox: false }),
        above: await detector.detect(png, { minScore: 1.5 }),
      };
      out.photos.push(forms);
    }
    report(out);
  `, { dir: FACE_MODELS, photos: PHOTOS, work });

  assert.deepEqual(report.labels.detector, ['face']);
  assert.deepEqual(report.labels.classifier, ['indoor', 'outdoor', 'portrait', 'screen', 'text']);
  report.photos.forEach((forms, i) => {
    const { width, height, square: [x, y, side] } = PHOTOS[i];
    const result = forms.buffer;
    assert.equal(result.width, width);
    assert.equal(result.height, height);
    assert.equal(typeof result.ms, 'number');
    assert.equal(result.detections.length, 1, JSON.stringify(result.detections));
    const [face] = result.detections;
    assert.equal(face.label, 'face');
    assert.equal(face.classId, 0);
    assert.ok(face.score > 0.99 && face.score <= 1, String(face.score));
    // Within a pixel of the canvas (1 / gain photo pixels).
    const tolerance = 1 / Math.min(640 / width, 640 / height);
    for (const [got, want, name] of [[face.box.x, x, 'x'], [face.box.y, y, 'y'],
      [face.box.width, side, 'width'], [face.box.height, side, 'height']]) {
      assert.ok(Math.abs(got - want) <= tolerance, `photo ${i} ${name}: ${got} vs ${want}`);
    }
    assert.deepEqual(result.classes.map((c) => c.label).sort(),
      ['indoor', 'outdoor', 'portrait', 'screen', 'text']);
    const scores = result.classes.map((c) => c.score);
    assert.deepEqual(scores, [...scores].sort((a, b) => b - a), 'classes by score');
    assert.ok(Math.abs(scores.reduce((a, b) => a + b, 0) - 1) < 1e-5, 'softmax scores');
    for (const form of ['uint8', 'base64', 'path']) {
      assert.deepEqual(forms[form].detections, result.detections, form);
      assert.deepEqual(forms[form].classes, result.classes, form);
    }
    assert.deepEqual(forms.above.detections, [], 'minScore above every score');
    // Stretched onto the canvas, the square is no longer one cell: the boxes differ.
    assert.notDeepEqual(forms.stretched.detections, result.detections, `photo ${i} stretched`);
  });
});

test('inputs that are no image, too large, absent or not there reject with their codes', async () => {
  // A PNG header that states 9000 x 9000 pixels, above the budget, without the pixels.
  const huge = Buffer.from(
    '89504e470d0a1a0a0000000d494844520000232800002328080200000000000000', 'hex');
  const report = await scenario(`
    const detector = await fs.load(args.dir);
    const cases = {
      buffer: [Buffer.from('x')],
      base64: [{ base64: 'aGVsbG8=' }],
      emptyBase64: [{ base64: '' }],
      huge: [Buffer.from(args.huge, 'hex')],
      missingFile: [args.missing],
      window: [{ window: true }],
      number: [42],
      minScore: [Buffer.from('x'), { minScore: 'high' }],
      letterbox: [Buffer.from('x'), { letterbox: 1 }],
    };
    const out = {};
    for (const [name, call] of Object.entries(cases)) out[name] = await failure(detector.detect(...call));
    report(out);
  `, { dir: FACE_MODELS, huge: huge.toString('hex'), missing: path.join(work, 'missing.png') },
  { DISPLAY: '' });
  const expected = {
    buffer: ['ERR_FRAMESCOUT_IMAGE', /cannot be decoded/],
    base64: ['ERR_FRAMESCOUT_IMAGE', /base64 image: the image cannot be decoded/],
    emptyBase64: ['ERR_FRAMESCOUT_IMAGE', /cannot be decoded/],
    huge: ['ERR_FRAMESCOUT_IMAGE_TOO_LARGE', /more than 67108864 pixels/],
    missingFile: ['ERR_FRAMESCOUT_FILE', /missing\.png: ENOENT/],
    window: ['ERR_FRAMESCOUT_NO_DISPLAY', /no display/],
    number: ['ERR_INVALID_ARG_TYPE', /input must be/],
    minScore: ['ERR_INVALID_ARG_TYPE', /options\.minScore/],
    letterbox: ['ERR_INVALID_ARG_TYPE', /options\.letterbox/],
  };
  for (const [name, [code, message]] of Object.entries(expected)) {
    assert.equal(report[name].isError, true, name);
    assert.equal(report[name].code, code, name);
    assert.match(report[name].message, /^framescout: /, name);
    assert.match(report[name].message, message, name);
  }
});

test('folders that cannot be loaded reject with the folder or file and the reason', async (t) => {
  const broken = path.join(work, 'broken');
  fs.cpSync(FACE_MODELS, broken, { recursive: true });
  fs.writeFileSync(path.join(broken, 'ImageDetection.mlmodelc', 'model.onnx'), 'not a model');
  const noClassifier = path.join(work, 'no-classifier');
  fs.mkdirSync(noClassifier);
  fs.cpSync(path.join(FACE_MODELS, 'ImageDetection.mlmodelc'),
    path.join(noClassifier, 'ImageDetection.mlmodelc'), { recursive: true });
  const badLabels = path.join(work, 'bad-labels');
  fs.cpSync(FACE_MODELS, badLabels, { recursive: true });
  fs.writeFileSync(path.join(badLabels, 'labels.json'), '{"detector": "face"}');
  const cases = [
    ['a folder that is not there', path.join(work, 'nowhere'), 'ERR_FRAMESCOUT_MODEL', /nowhere: no such folder/],
    ['no classifier', noClassifier, 'ERR_FRAMESCOUT_MODEL', /ImageClassify\.mlmodelc\/model\.onnx is missing/],
    ['a detector that is no model', broken, 'ERR_FRAMESCOUT_MODEL',
      /cannot load the models of .*broken: ImageDetection\.mlmodelc: \S/],
    ['labels that are not lists', badLabels, 'ERR_FRAMESCOUT_LABELS', /"detector" must be a list of names/],
  ];
  for (const [name, dir, code, message] of cases) {
    await t.test(name, async () => {
      // Then the good folder, in the same process: a folder refused before its load began
      // leaves the process free to load another.
      const report = await scenario(`
        const first = await failure(fs.load(args.dir));
        const second = await failure(fs.load(args.dir));
        let then = 'loaded';
        try { await fs.load(args.good); } catch (e) { then = e.code; }
        report({ first, second, then });
      `, { dir, good: FACE_MODELS });
      for (const attempt of [report.first, report.second]) {
        assert.equal(attempt.isError, true);
        assert.equal(attempt.code, code);
        assert.match(attempt.message, message);
      }
      const loadBegan = name === 'a detector that is no model';
      assert.equal(report.then, loadBegan ? 'ERR_FRAMESCOUT_OTHER_FOLDER' : 'loaded');
    });
  }
});

test('one model folder per process: another folder rejects, the same one resolves again', async () => {
  const report = await scenario(`
    const [a, b] = await Promise.all([fs.load(args.dir), fs.load(args.dir)]);
    const other = await failure(fs.load(args.other));
    const again = await fs.load(args.dir + '/.');
    report({ same: a.directory === b.directory && again.directory === a.directory, other });
  `, { dir: FACE_MODELS, other: MODELS });
  assert.equal(report.same, true);
  assert.equal(report.other.code, 'ERR_FRAMESCOUT_OTHER_FOLDER');
  assert.match(report.other.message, /already loads the models of .*models; one model folder per process/);
});

test('a folder without labels.json: the shipped nine names, then "class N"', async () => {
  const report = await scenario(`
    const detector = await fs.load(args.dir);
    const result = await detector.detect(paintedPng(64, 64, [128, 128, 128]));
    report({ labels: detector.labels, classes: result.classes.map((c) => [c.classId, c.label]),
      names: fs.CLASS_NAMES });
  `, { dir: MODELS });
  assert.deepEqual(report.labels.detector, report.names);
  assert.deepEqual(report.labels.classifier, []);
  for (const [id, label] of report.classes) assert.equal(label, `class ${id}`);
  assert.ok(report.classes.length > 0);
});

test('models never loaded: detect rejects with ERR_FRAMESCOUT_NOT_LOADED', async () => {
  const report = await scenario(`
    const native = require(process.env.FRAMESCOUT_MODULE);
    report({ status: native.modelStatus(), error: await failure(native.detectImage(paintedPng(8, 8, [0, 0, 0]))) });
  `);
  assert.equal(report.status.state, 'idle');
  assert.equal(report.error.code, 'ERR_FRAMESCOUT_NOT_LOADED');
});

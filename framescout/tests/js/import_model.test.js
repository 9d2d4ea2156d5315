'use strict';
// The model import tool: export-style models go through it and answer as the equivalent
// hand-made models do; broken exports and broken folders are refused with a clear message.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runScenario } = require('./scenario');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const PYTHON = process.env.FRAMESCOUT_PYTHON || '/usr/bin/python3';
const TOOL = path.join(ROOT, 'framescout', 'tools', 'import_model.py');
const MAKE_EXPORTS = path.join(__dirname, '..', 'fixtures', 'make_export_models.py');
const SHIPPED = path.join(ROOT, 'framescout', 'models');
const NORMALISATION = ['--scale', '1/255', '--mean', '0.485,0.456,0.406',
  '--std', '0.229,0.224,0.225'];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'fs-import-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const made = spawnSync(PYTHON, [MAKE_EXPORTS, work], { encoding: 'utf8' });
const fixture = (...parts) => path.join(work, ...parts);

function tool(args) {
  const run = spawnSync(PYTHON, [TOOL, ...args], { encoding: 'utf8' });
  return { status: run.status, out: run.stdout + run.stderr };
}

// 640 x 640, one random colour per 64 x 64 cell: many cells pass the decoding's thresholds.
const CELLS_IMAGE = `
  const { paintedPng } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'tools', 'png.js'))});
  let seed = 7;
  const next = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % 256; };
  const fills = [];
  for (let r = 0; r < 10; r++) for (let c = 0; c < 10; c++) {
    fills.push({ x: c * 64, y: r * 64, w: 64, h: 64, colour: [next(), next(), next()] });
  }
  const image = paintedPng(640, 640, [0, 0, 0], fills).toString('base64');
  const quadrants = paintedPng(640, 640, [0, 0, 0], [
    { x: 0, y: 0, w: 320, h: 320, colour: [200, 30, 60] },
    { x: 320, y: 0, w: 320, h: 320, colour: [20, 180, 90] },
    { x: 0, y: 320, w: 320, h: 320, colour: [90, 90, 240] },
    { x: 320, y: 320, w: 320, h: 320, colour: [250, 250, 10] }]).toString('base64');
`;

// `picture`: "image" (the cells) or "quadrants" (four saturated colours, 320 x 320 each).
async function answerFrom(folder, picture = 'image') {
  const run = await runScenario(`${CELLS_IMAGE}
    fs.init(args.folder, 0);
    await h.waitForModels(fs);
    report(JSON.parse(await fs.detect(${picture})));
  `, { args: { folder } });
  assert.equal(run.code, 0, run.stderr);
  return run.report;
}

// The two graphs compute the same function by different arithmetic (the import keeps the
// export's sigmoid, split and power; the hand-made model folds them), so the answers agree to a
// few float32 steps: 1e-4 of the values' scale (100 for box coordinates, which pass through
// sums of hundreds of pixels; 1 for scores). A wrong scaling or channel order is off by far more.
function assertClose(actual, expected, what, scale = 1) {
  const tolerance = 1e-4 * Math.max(scale, Math.abs(expected));
  assert.ok(Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual} differs from ${expected} by more than ${tolerance}`);
}

test('the export fixtures are generated', () => {
  assert.equal(made.status, 0, made.stderr);
});

// The rows of two folders agree: boxes to the tolerance of assertClose, score and class.
function assertSameRows(imported, handmade) {
  assert.ok(handmade.data.length >= 5, `too few rows to compare: ${handmade.data}`);
  assert.equal(imported.data.length, handmade.data.length, JSON.stringify(imported.data));
  imported.data.forEach((row, i) => {
    const got = row.split(',').map(Number);
    const want = handmade.data[i].split(',').map(Number);
    for (let k = 0; k < 4; k++) assertClose(got[k], want[k], `row ${i} field ${k + 1}`, 100);
    assertClose(got[4], want[4], `row ${i} objectness`);
    assert.equal(got[5], want[5], `row ${i} class`);
  });
}

test('imported exports answer the rows and values of the hand-made models', async () => {
  const out = fixture('imported');
  const run = tool(['--detector', fixture('export', 'detector.onnx'),
    '--classifier', fixture('export', 'classifier.onnx'), ...NORMALISATION, '--softmax',
    '--out', out]);
  assert.equal(run.status, 0, run.out);
  assert.match(run.out, /self check passed/);

  const imported = await answerFrom(out);
  const handmade = await answerFrom(fixture('handmade'));
  assertSameRows(imported, handmade);
  assert.equal(imported.cls.length, 5);
  imported.cls.forEach((v, i) => assertClose(v, handmade.cls[i], `cls ${i}`));
  assertClose(imported.cls.reduce((a, b) => a + b, 0), 1, 'softmax sum');
});

// A YOLOv8 export has no objectness: its rows get the best class score there, so each row's
// score is YOLOv8's own score of the candidate and only candidates whose best class score
// reaches the objectness threshold (0.4) become rows. The hand-made model computes that
// column by other arithmetic; the exports differ in opset (Softmax along axis 1 at 17,
// between Transposes and with Split attributes at 11) and in symbolic sizes, whose shape
// arithmetic the import folds once the input is fixed.
test('YOLOv8-style exports at opsets 11 and 17 answer rows whose score is the best class score', async (t) => {
  const handmade = await answerFrom(fixture('handmade_v8'));
  const scores = handmade.data.map((row) => Number(row.split(',')[4]));
  assert.ok(scores.every((s) => s >= 0.4 && s < 1), `scores ${scores}`);
  assert.ok(new Set(handmade.data.map((row) => row.split(',')[5])).size > 1,
    'the rows should name more than one class');
  for (const file of ['v8_opset11.onnx', 'v8_opset17.onnx', 'v8_dynamic.onnx']) {
    await t.test(file, async () => {
      const out = fixture('imported_v8', file);
      const run = tool(['--detector', fixture('export', file),
        '--classifier', fixture('export', 'classifier.onnx'), ...NORMALISATION, '--softmax',
        '--out', out]);
      assert.equal(run.status, 0, run.out);
      assert.match(run.out, /output \[1, 7, 100\] read as YOLOv8's layout.*rows \[1, 100, 8\]/);
      assert.match(run.out, /self check passed/);
      // The names the exporter wrote into the model's metadata, as a Python dict literal.
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(out, 'labels.json'), 'utf8')),
        { detector: ['person', 'bicycle', 'traffic light'] });
      assertSameRows(await answerFrom(out), handmade);
    });
  }
});

// Opset 17 exports of transformers write LayerNormalization, which older opsets (and so the
// fallback runtime) have no operator for; the import writes the operations it stands for.
// The picture's four quadrants are the classifier's four tokens: their channels differ
// widely, since a layer norm of nearly grey tokens magnifies the float32 rounding of the
// pooling (the cells average to grey) far past the tolerance.
test('an opset 17 LayerNormalization classifier answers the hand-made classifier\'s values', async () => {
  const out = fixture('imported_tokens');
  const run = tool(['--detector', fixture('export', 'detector.onnx'),
    '--classifier', fixture('export', 'token_classifier.onnx'), ...NORMALISATION, '--softmax',
    '--out', out]);
  assert.equal(run.status, 0, run.out);
  const imported = (await answerFrom(out, 'quadrants')).cls;
  const handmade = (await answerFrom(fixture('handmade_tokens'), 'quadrants')).cls;
  assert.equal(imported.length, 5);
  assert.ok(Math.max(...handmade) - Math.min(...handmade) > 0.05, `flat values ${handmade}`);
  imported.forEach((v, i) => assertClose(v, handmade[i], `cls ${i}`));
});

test('--detector-layout yolov5 takes the output as it stands and the contract check refuses it', () => {
  const out = fixture('forced_rows');
  const run = tool(['--detector', fixture('export', 'v8_opset17.onnx'), '--detector-layout', 'yolov5',
    '--out', out]);
  assert.equal(run.status, 1, run.out);
  assert.match(run.out, /output is \[1, 7, 100\]: the values of a candidate must be the last axis/);
  assert.doesNotMatch(run.out, /read as YOLOv8's layout/);
  assert.equal(fs.existsSync(out), false);
});

// TensorFlow, Keras and TF.js converters give [1, H, W, 3] inputs. One export begins with a
// Transpose to NCHW and expects -1..1 (scaled by the tool); the other rescales 0..255 itself
// before its Transpose. Both compute the hand-made YOLOv5-style detector's function.
test('channels-last exports answer the rows of the hand-made detector', async (t) => {
  const handmade = await answerFrom(fixture('handmade'));
  const cases = [
    ['detector_nhwc.onnx', ['--detector-scale', '1/127.5', '--detector-mean', '1']],
    ['detector_nhwc_rescaling.onnx', ['--detector-scale', '1']],
  ];
  for (const [file, scaling] of cases) {
    await t.test(file, async () => {
      const out = fixture('imported_nhwc', file);
      const run = tool(['--detector', fixture('export', file), ...scaling,
        '--classifier', fixture('export', 'classifier.onnx'), ...NORMALISATION, '--softmax',
        '--out', out]);
      assert.equal(run.status, 0, run.out);
      assert.match(run.out, /input image \[1, 3, 640, 640\]/);
      assertSameRows(await answerFrom(out), handmade);
    });
  }
});

test('without --softmax the classifier answers the export\'s logits', async () => {
  const out = fixture('logits');
  const run = tool(['--classifier', fixture('export', 'classifier_4d.onnx'), ...NORMALISATION,
    '--out', out]);
  assert.equal(run.status, 0, run.out);
  assert.match(run.out, /self check waits: .* no ImageDetection\.mlmodelc/);
  fs.cpSync(path.join(SHIPPED, 'ImageDetection.mlmodelc'),
    path.join(out, 'ImageDetection.mlmodelc'), { recursive: true });
  const logits = (await answerFrom(out)).cls;
  const probabilities = (await answerFrom(fixture('handmade'))).cls;
  const sum = logits.reduce((a, v) => a + Math.exp(v), 0);
  logits.forEach((v, i) => assertClose(Math.exp(v) / sum, probabilities[i], `cls ${i}`));
  assert.ok(logits.some((v) => v < 0 || v > 1), 'logits should not look like probabilities');
});

test('broken exports are refused with what is wrong', async (t) => {
  const cases = [
    ['detector', 'not_onnx.onnx', /not an ONNX model/],
    ['detector', 'detector_320.onnx', /is \[1, 3, 320, 320\]; the detector takes \[1, 3, 640, 640\] or \[1, 640, 640, 3\]/],
    ['detector', 'detector_half.onnx', /is float16; export the model in float32/],
    ['detector', 'detector_no_classes.onnx', /5 values per candidate/],
    ['detector', 'detector_two_inputs.onnx', /has 2 inputs \(images, scale\)/],
    ['detector', 'detector_v8_dynamic_float_bounds.onnx', /symbolic dimensions .*: export it for a fixed 640 x 640 input/],
    ['detector', 'detector_v8_no_classes.onnx', /\[1, 4, 100\] \(YOLOv8's layout\): 4 values per candidate leave no class score/],
    ['classifier', 'classifier_256.onnx', /is \[1, 3, 256, 256\]; the classifier takes/],
  ];
  for (const [role, file, message] of cases) {
    await t.test(file, () => {
      const out = fixture('refused', file);
      const args = role === 'detector' ? ['--detector', fixture('broken', file)]
        : ['--classifier', fixture('broken', file), ...NORMALISATION];
      const run = tool([...args, '--out', out]);
      assert.equal(run.status, 1, run.out);
      assert.match(run.out, /^refused /m);
      assert.match(run.out, message);
      assert.equal(fs.existsSync(out), false, 'a refused export leaves no model behind');
    });
  }
});

test('usage errors name the missing option', () => {
  const cases = [
    [['--classifier', 'x.onnx', '--out', work], /--classifier needs --scale/],
    [['--detector', 'x.onnx'], /give --out DIR/],
    [['--classifier', 'x.onnx', '--scale', '1', '--mean', '1,2', '--out', work], /three \(R,G,B\)/],
    [['--classifier', 'x.onnx', '--scale', '1', '--std', '0', '--out', work], /std must be positive/],
    [['--detector', 'x.onnx', '--detector-layout', 'yolov9', '--out', work], /invalid choice: 'yolov9'/],
    [['--detector', 'x.onnx', '--detector-mean', '1,2', '--out', work], /three \(R,G,B\)/],
  ];
  for (const [args, message] of cases) {
    const run = tool(args);
    assert.equal(run.status, 2, run.out);
    assert.match(run.out, message);
  }
});

test('--check passes the shipped folder after loading it through the module', () => {
  const run = tool(['--check', SHIPPED]);
  assert.equal(run.status, 0, run.out);
  assert.match(run.out, /one detect: \d+ rows, 9 classifier values/);
  assert.match(run.out, /self check passed/);
});

test('--check says what is wrong with a folder', async (t) => {
  const fixtures = path.join(ROOT, 'framescout', 'tests', 'pipeline', 'fixtures');
  const cases = [
    ['no classifier', null, /ImageClassify\.mlmodelc\/model\.onnx is missing/],
    ['not a network', 'BrokenDetection.mlmodelc', /not an ONNX model/],
    ['short rows', 'ShortRowDetection.mlmodelc', /4 values per candidate/],
    ['320 input', 'WrongInputDetection.mlmodelc', /input is \[1, 3, 320, 320\]; the module feeds \[1, 3, 640, 640\]/],
    ['export not imported', 'export', /output is named 'output0'; the module reads 'var_904'/],
  ];
  for (const [name, detector, message] of cases) {
    await t.test(name, () => {
      const dir = fixture('check', name.replace(/ /g, '_'));
      fs.mkdirSync(dir, { recursive: true });
      if (detector === 'export') {
        fs.mkdirSync(path.join(dir, 'ImageDetection.mlmodelc'));
        fs.copyFileSync(fixture('export', 'detector.onnx'),
          path.join(dir, 'ImageDetection.mlmodelc', 'model.onnx'));
      } else if (detector) {
        fs.cpSync(path.join(fixtures, detector), path.join(dir, 'ImageDetection.mlmodelc'),
          { recursive: true });
      } else {
        fs.cpSync(path.join(SHIPPED, 'ImageDetection.mlmodelc'),
          path.join(dir, 'ImageDetection.mlmodelc'), { recursive: true });
      }
      if (detector) {
        fs.cpSync(path.join(SHIPPED, 'ImageClassify.mlmodelc'),
          path.join(dir, 'ImageClassify.mlmodelc'), { recursive: true });
      }
      const run = tool(['--check', dir]);
      assert.equal(run.status, 1, run.out);
      assert.match(run.out, /^problem: /m);
      assert.match(run.out, message);
      assert.doesNotMatch(run.out, /self check passed/);
    });
  }
});

test('--check reports a folder that fits on paper but that the module cannot load, failure first', () => {
  const run = tool(['--check', fixture('unloadable')]);
  assert.equal(run.status, 1, run.out);
  const lines = run.out.trim().split('\n');
  // The loader's own reason, with the model file it is about.
  assert.match(lines[0], /^self check failed: ImageDetection\.mlmodelc uses the operator Hardmax, which neither runtime runs \(framescout: cannot load the models of .*unloadable: ImageDetection\.mlmodelc: \S/);
  assert.doesNotMatch(run.out, /holds both models as the module reads them/);
});

test('labels.json from the label files or from the names the export carries', async (t) => {
  const faces = fixture('faces');
  const made = spawnSync(PYTHON, [path.join(__dirname, '..', 'fixtures', 'make_face_model.py'), faces],
    { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const names = (file, list) => {
    fs.writeFileSync(fixture(file), list.join('\n') + '\n');
    return fixture(file);
  };
  const labelsOf = (dir) => JSON.parse(fs.readFileSync(path.join(dir, 'labels.json'), 'utf8'));
  const cases = [
    ['the export names its classes', ['--detector', path.join(faces, 'face.onnx')],
      { detector: ['face'] }],
    ['a label file wins over the export', ['--detector', path.join(faces, 'face.onnx'),
      '--labels', names('one.txt', ['human face'])], { detector: ['human face'] }],
    ['both models, the classifier from its file', ['--detector', path.join(faces, 'face.onnx'),
      '--classifier', path.join(faces, 'classifier.onnx'), ...NORMALISATION, '--softmax',
      '--classifier-labels', path.join(faces, 'classifier.txt')],
    { detector: ['face'], classifier: ['indoor', 'outdoor', 'portrait', 'screen', 'text'] }],
    ['an export without names and no file: no labels.json', ['--detector',
      fixture('export', 'detector.onnx')], null],
    ['names that are code are read as data, not run', ['--detector',
      fixture('export', 'v8_names_code.onnx')], null],
  ];
  for (const [name, args, expected] of cases) {
    await t.test(name, () => {
      const out = fixture('labelled', name.replace(/\W+/g, '_'));
      const run = tool([...args, '--out', out, '--no-self-check']);
      assert.equal(run.status, 0, run.out);
      assert.equal(fs.existsSync(fixture('names_ran')), false, 'the names were evaluated');
      if (expected === null) {
        assert.equal(fs.existsSync(path.join(out, 'labels.json')), false);
      } else {
        assert.deepEqual(labelsOf(out), expected);
      }
      // Readable by a service running as another user.
      for (const file of ['labels.json', 'ImageDetection.mlmodelc/model.onnx',
        'ImageClassify.mlmodelc/model.onnx']) {
        const at = path.join(out, file);
        if (fs.existsSync(at)) assert.equal(fs.statSync(at).mode & 0o777, 0o644, file);
      }
    });
  }
  await t.test('a label file with the wrong number of names is refused', () => {
    const out = fixture('labelled', 'wrong');
    const run = tool(['--detector', path.join(faces, 'face.onnx'),
      '--labels', names('two.txt', ['face', 'hand']), '--out', out]);
    assert.equal(run.status, 1, run.out);
    assert.match(run.out, /two\.txt gives 2 names; the detector has 1 classes/);
    assert.equal(fs.existsSync(out), false);
  });
  await t.test('--check finds labels that do not fit the models', () => {
    const dir = fixture('labelled', 'both_models_the_classifier_from_its_file');
    fs.writeFileSync(path.join(dir, 'labels.json'), JSON.stringify({ classifier: ['a', 'b'] }));
    const run = tool(['--check', dir]);
    assert.equal(run.status, 1, run.out);
    assert.match(run.out, /^problem: labels\.json gives 2 names; the classifier has 5 classes/m);
  });
});

test('without the onnx module the tool says which Debian packages and interpreter it needs', () => {
  // -S leaves Debian's dist-packages off the path, as another Python would.
  const run = spawnSync(PYTHON, ['-S', TOOL, '--check', SHIPPED], { encoding: 'utf8' });
  assert.equal(run.status, 3, run.stdout + run.stderr);
  assert.match(run.stderr, /python3-onnx/);
  assert.match(run.stderr, /sudo apt-get install python3-onnx python3-numpy/);
  assert.match(run.stderr, /\/usr\/bin\/python3 .*import_model\.py/);
  assert.doesNotMatch(run.stderr, /Traceback/);
});

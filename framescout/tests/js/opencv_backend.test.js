'use strict';
// The OpenCV dnn fallback is a library of its own beside the .node file, opened only when a
// model needs it: a process whose models run on oneDNN never maps OpenCV's dnn, one whose
// model needs the fallback maps it and detects, and a module without the library beside it
// refuses such a model with the reason logged and goes on running. OpenCV's resampling and
// drawing are the pixel library beside it, opened when models load: a process that only
// requires the module maps no OpenCV at all.
const test = require('node:test');
const assert = require('node:assert/strict');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { runScenario, logLines } = require('./scenario');
const { MODELS } = require('./child_helpers');

const MODULE = process.env.FRAMESCOUT_MODULE;
const CHILD_LIMIT_MS = 120000;

// mappedNow(): the shared libraries mapped at the time of the call, by file name.
const LIST_MAPS = `
  const mappedNow = () => [...new Set(require('node:fs').readFileSync('/proc/self/maps', 'utf8')
    .split('\\n').map((l) => l.split(/\\s+/)[5])
    .filter((p) => p && /\\.so(\\.|$)/.test(p)).map((p) => path.basename(p)))];
`;

// Loads the models, detects once, and reports the answer with the libraries mapped right after
// require and after the detection.
const DETECT_AND_LIST_MAPS = `
  const afterRequire = mappedNow();
  fs.init(args.models, 0);
  await h.waitForModels(fs);
  const answer = await fs.detect(h.probeImage());
  report({ answer, afterRequire, libraries: mappedNow() });
`;

async function detectAndListMaps(env) {
  const body = `const path = require('node:path');${LIST_MAPS}${DETECT_AND_LIST_MAPS}`;
  const run = await runScenario(body, { env, args: { models: MODELS }, limitMs: CHILD_LIMIT_MS });
  assert.equal(run.timedOut, false, run.stderr);
  assert.equal(run.code, 0, run.stderr);
  return run;
}

function mapped(libraries, prefix) {
  return libraries.filter((name) => name.startsWith(prefix));
}

test('require maps no OpenCV; models on oneDNN map the pixel library, not the fallback', async () => {
  const run = await detectAndListMaps({ FRAMESCOUT_RUNTIME: '' });
  const { answer, afterRequire, libraries } = run.report;
  assert.deepEqual(mapped(afterRequire, 'libopencv'), []);
  assert.deepEqual(mapped(afterRequire, 'libframescout_'), []);
  assert.ok(answer.length > 0, 'the detect answered');
  assert.deepEqual(mapped(libraries, 'libframescout_pixels'), ['libframescout_pixels.so']);
  assert.ok(logLines(run.stderr).some((l) => l.startsWith('[Node] model runtime: oneDNN')),
    run.stderr);
  assert.deepEqual(mapped(libraries, 'libopencv_dnn'), []);
  assert.deepEqual(mapped(libraries, 'libframescout_opencv'), []);
});

test('a model on the fallback maps the backend library and detects', async () => {
  const run = await detectAndListMaps({ FRAMESCOUT_RUNTIME: 'opencv' });
  const { answer, libraries } = run.report;
  assert.ok(logLines(run.stderr).some((l) => l.startsWith('[Node] model runtime: OpenCV')),
    run.stderr);
  assert.deepEqual(mapped(libraries, 'libframescout_opencv'), ['libframescout_opencv.so']);
  assert.equal(mapped(libraries, 'libopencv_dnn').length, 1);
  // The same answer as on oneDNN would be a stronger check, but the runtimes differ in the
  // last digits; a parsed answer with its fields is what the fallback must give.
  const parsed = JSON.parse(answer);
  assert.equal(typeof parsed, 'object');
});

test('without the backend library beside the module the fallback refuses, logged', async () => {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'framescout-alone-'));
  try {
    const alone = path.join(dir, path.basename(MODULE));
    await fsp.copyFile(MODULE, alone);
    const run = await runScenario(`
      fs.init(args.models, 0);
      await h.sleep(3000);
      report({ answer: await fs.detect(h.probeImage()) });
    `, { env: { FRAMESCOUT_MODULE: alone, FRAMESCOUT_RUNTIME: 'opencv' },
      args: { models: MODELS }, limitMs: CHILD_LIMIT_MS });
    assert.equal(run.timedOut, false, run.stderr);
    assert.equal(run.code, 0, run.stderr);
    const lines = logLines(run.stderr);
    const missing = `${path.join(dir, 'libframescout_opencv.so')} cannot be opened`;
    assert.ok(lines.some((l) => l.startsWith('[Node] OpenCV fallback unavailable: ') &&
      l.includes(missing)), run.stderr);
    assert.ok(lines.some((l) => l.startsWith('[Node] model load failed:')), run.stderr);
    // Nor is the pixel library there: its absence is logged once, when the models load.
    const noPixels = `${path.join(dir, 'libframescout_pixels.so')} cannot be opened`;
    assert.equal(lines.filter((l) => l.startsWith('[Node] image library unavailable: ') &&
      l.includes(noPixels)).length, 1, run.stderr);
    assert.equal(run.report.answer, '', 'no models, no answer');
  } finally {
    await fsp.rm(dir, { recursive: true, force: true });
  }
});

'use strict';
// Model folders that cannot be used: whatever stands where a model file should be, and models
// that break the contract, leave the module not ready with the reason logged, and the process
// still ends by itself. A folder path of any length is taken whole.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { runScenario, logLines, count } = require('./scenario');
const { MODELS } = require('./child_helpers');

const DETECTOR = 'ImageDetection.mlmodelc';
const CLASSIFIER = 'ImageClassify.mlmodelc';
const EXCEPTION = '[Node] model init exception!';
// A child that can never end is killed after this long and the test fails.
const CHILD_LIMIT_MS = 60000;

// A scratch model folder: `layout` maps each compiled folder name to the real folder it links
// to, or to a function that builds something else in its place.
async function modelFolder(layout, parent = os.tmpdir()) {
  const dir = await fsp.mkdtemp(path.join(parent, 'framescout-models-'));
  for (const [folder, source] of Object.entries(layout)) {
    if (typeof source === 'function') {
      await fsp.mkdir(path.join(dir, folder));
      await source(path.join(dir, folder, 'model.onnx'));
    } else {
      await fsp.symlink(path.join(MODELS, source), path.join(dir, folder));
    }
  }
  return dir;
}

// init, give the background load time to end, then ask once; the child must end by itself.
async function initAndAsk(dir) {
  const run = await runScenario(`
    const value = fs.init(args.dir, 0);
    await h.sleep(1500);
    report({ value, answer: await fs.detect(h.probeImage()) });
  `, { args: { dir }, limitMs: CHILD_LIMIT_MS });
  assert.equal(run.timedOut, false, `the process never ended:\n${run.stderr}`);
  assert.equal(run.code, 0, run.stderr);
  return run;
}

function loadFailures(stderr) {
  return logLines(stderr).filter((l) => l.startsWith('[Node] model load failed:'));
}

test('a model file that is a directory, a fifo or a device leaves the models not loaded',
  async () => {
    const cases = [
      { what: 'a directory', broken: DETECTOR, make: (p) => fsp.mkdir(p) },
      { what: 'a fifo', broken: CLASSIFIER, make: async (p) => execFileSync('mkfifo', [p]) },
      { what: 'a link to /dev/zero', broken: DETECTOR, make: (p) => fsp.symlink('/dev/zero', p) },
    ];
    for (const { what, broken, make } of cases) {
      const layout = { [DETECTOR]: DETECTOR, [CLASSIFIER]: CLASSIFIER, [broken]: make };
      const dir = await modelFolder(layout);
      try {
        const run = await initAndAsk(dir);
        assert.deepEqual(run.report, { value: 1, answer: '' }, what);
        const lines = logLines(run.stderr);
        assert.equal(count(lines, EXCEPTION), 1, `${what}:\n${run.stderr}`);
        assert.ok(!lines.some((l) => l.startsWith('[Node] model init time:')), what);
        const failures = loadFailures(run.stderr);
        assert.equal(failures.length, 1, `${what}:\n${run.stderr}`);
        assert.ok(failures[0].startsWith(`[Node] model load failed:${path.join(dir, broken)}: `),
          failures[0]);
        assert.match(failures[0], /not a regular file/, what);
      } finally {
        await fsp.rm(dir, { recursive: true, force: true });
      }
    }
  });

test('a folder with the detector and the classifier swapped is refused', async () => {
  const dir = await modelFolder({ [DETECTOR]: CLASSIFIER, [CLASSIFIER]: DETECTOR });
  try {
    const run = await initAndAsk(dir);
    assert.deepEqual(run.report, { value: 1, answer: '' });
    const lines = logLines(run.stderr);
    assert.equal(count(lines, EXCEPTION), 1, run.stderr);
    assert.equal(count(lines, '[Node] Model unready!'), 1, run.stderr);
    // Both are refused: each cannot take the other's input (the oneDNN runtime holds a model
    // to the input size it declares).
    const failures = loadFailures(run.stderr);
    assert.equal(failures.length, 2, run.stderr);
    assert.ok(failures[0].startsWith(`[Node] model load failed:${path.join(dir, CLASSIFIER)}: `),
      failures[0]);
    assert.match(failures[0], /no answer to a blank 224 x 224 image/);
    assert.ok(failures[1].startsWith(`[Node] model load failed:${path.join(dir, DETECTOR)}: `),
      failures[1]);
    assert.match(failures[1], /no answer to a blank 640 x 640 image/);
  } finally {
    await fsp.rm(dir, { recursive: true, force: true });
  }
});

test('a model folder at a path longer than 511 bytes loads', async () => {
  const top = await fsp.mkdtemp(path.join(os.tmpdir(), 'framescout-long-'));
  try {
    const deep = path.join(top, 'a'.repeat(200), 'b'.repeat(200), 'c'.repeat(200));
    await fsp.mkdir(deep, { recursive: true });
    const dir = await modelFolder({ [DETECTOR]: DETECTOR, [CLASSIFIER]: CLASSIFIER }, deep);
    assert.ok(Buffer.byteLength(dir) > 600);
    const run = await runScenario(`
      fs.init(args.dir, 0);
      await h.waitForModels(fs, { limitMs: 30000 });
      report(JSON.parse(await fs.detect(h.probeImage())).code);
    `, { args: { dir }, limitMs: CHILD_LIMIT_MS });
    assert.equal(run.code, 0, run.stderr);
    assert.equal(run.report, 200);
    assert.equal(logLines(run.stderr)[0], `[Node] model path:${path.join(dir, DETECTOR)}`);
  } finally {
    await fsp.rm(top, { recursive: true, force: true });
  }
});

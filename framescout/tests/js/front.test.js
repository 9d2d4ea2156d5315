'use strict';
// The JavaScript face of the module: exports, argument errors, the synchronous functions and
// the answers before the models are ready.
const test = require('node:test');
const assert = require('node:assert/strict');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { runScenario, logLines, count } = require('./scenario');
const { MODELS, loadModule } = require('./child_helpers');

const UNINIT = '[Node] Model uninit!';
const UNREADY = '[Node] Model unready!';

test('the native module exports exactly the four functions; the package the same four first', () => {
  const native = require(path.resolve(process.env.FRAMESCOUT_MODULE));
  const names = ['detect', 'init', 'adjustThreshold', 'captureScreenRect'];
  assert.deepEqual(Object.keys(native), names);
  for (const name of names) {
    assert.equal(typeof native[name], 'function');
    assert.equal(native[name].name, name);
  }
  const fs = loadModule();
  assert.deepEqual(Object.keys(fs).slice(0, 4), names);
  for (const name of names) assert.equal(fs[name], native[name], name);
  assert.deepEqual(Object.keys(fs).slice(4),
    ['DETECTOR_CANVAS', 'CLASS_NAMES', 'parseRow', 'rowToImage', 'load', 'annotateImage', 'ERROR_CODES', 'version']);
  // The promise API's native functions are there, but not listed by the exports object.
  for (const name of ['modelStatus', 'detectImage', 'captureWindow', 'annotateImage']) {
    assert.equal(typeof native[name], 'function', name);
    assert.equal(Object.getOwnPropertyDescriptor(native, name).enumerable, false, name);
  }
});

test('argument errors are thrown synchronously with the exact messages', () => {
  const fs = loadModule();
  const cases = [
    [() => fs.detect(''), 'image data is empty'],
    [() => fs.detect(42), 'image data is empty'],
    [() => fs.detect(), 'image data is empty'],
    [() => fs.detect(null, true, 1, 2, 3), 'image data is empty'],
    [() => fs.detect({ toString: () => 'abcd' }), 'image data is empty'],
    [() => fs.init(), 'Expected two arguments'],
    [() => fs.init('/models'), 'Expected two arguments'],
    [() => fs.captureScreenRect(), 'Expected four arguments: left, top, right, bottom'],
    [() => fs.captureScreenRect(0, 0, 100), 'Expected four arguments: left, top, right, bottom'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (error) => error instanceof Error && error.message === message,
      `${call} should throw "${message}"`);
  }
});

test('adjustThreshold returns 1 whatever it is given', () => {
  const fs = loadModule();
  const argLists = [[], [0, 0], [1, 2], [-5, 1e12], ['a', {}], [NaN], [1, 2, 3, 4]];
  for (const args of argLists) assert.equal(fs.adjustThreshold(...args), 1);
});

test('before init, detect and capture resolve "" and log that the model is uninitialised',
  async () => {
    const run = await runScenario(`
      const results = [];
      results.push(await fs.detect(h.probeImage()));
      results.push(await fs.detect('not even base64', true, 1, 2, 3));
      results.push(await fs.captureScreenRect(0, 0, 100, 100));
      report(results);
    `);
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(run.report, ['', '', '']);
    assert.deepEqual(logLines(run.stderr), [UNINIT, UNINIT, UNINIT]);
  });

test('a negative capture size resolves "" without a log line, even before init', async () => {
  const run = await runScenario(`
    report([
      await fs.captureScreenRect(100, 0, 50, 80),
      await fs.captureScreenRect(0, 100, 80, 50),
      await fs.captureScreenRect(-0x7fffffff, 0, 0x7fffffff, 10),
    ]);
  `);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(run.report, ['', '', '']);
  assert.deepEqual(logLines(run.stderr), []);
});

test('init returns 1 at once and logs the detector path; without models every answer is ""',
  async () => {
    const run = await runScenario(`
      const value = fs.init('/nonexistent/models', 0);
      const answers = [];
      for (let i = 0; i < 3; i++) answers.push(await fs.detect(h.probeImage()));
      answers.push(await fs.captureScreenRect(0, 0, 10, 10));
      report({ value, type: typeof value, answers });
    `);
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(run.report, { value: 1, type: 'number', answers: ['', '', '', ''] });
    const lines = logLines(run.stderr);
    assert.deepEqual(lines[0], '[Node] model path:/nonexistent/models/ImageDetection.mlmodelc');
    assert.equal(count(lines, UNREADY), 4);
    assert.equal(count(lines, UNINIT), 0);
  });

test('a second init stores the folder but never loads again', async () => {
  const run = await runScenario(`
    fs.init('/nonexistent/models', 0);
    fs.init(h.MODELS, 0);
    await h.sleep(300);
    report(await fs.detect(h.probeImage()));
  `);
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.report, '');
  const lines = logLines(run.stderr);
  assert.equal(lines.filter((l) => l.startsWith('[Node] model path:')).length, 1);
  assert.equal(count(lines, UNREADY), 1);
  assert.ok(!lines.some((l) => l.startsWith('[Node] model init time:')), lines.join('\n'));
});

test('init with a folder argument that is not a string uses an empty directory', async () => {
  // An empty directory is the working directory: give the child one that holds the models.
  const cwd = await fsp.mkdtemp(path.join(os.tmpdir(), 'framescout-cwd-'));
  try {
    for (const folder of ['ImageDetection.mlmodelc', 'ImageClassify.mlmodelc']) {
      await fsp.symlink(path.join(MODELS, folder), path.join(cwd, folder));
    }
    const run = await runScenario(`
      process.chdir(args.cwd);
      const value = fs.init(42, 0);
      await h.waitForModels(fs);
      report({ value, answer: JSON.parse(await fs.detect(h.probeImage())).code });
    `, { args: { cwd } });
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(run.report, { value: 1, answer: 200 });
    assert.equal(logLines(run.stderr)[0], '[Node] model path:ImageDetection.mlmodelc');
  } finally {
    await fsp.rm(cwd, { recursive: true, force: true });
  }
});

test('a folder text of any length is taken whole', async () => {
  const run = await runScenario(`
    report(fs.init('/' + 'd'.repeat(4000), 0));
  `);
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.report, 1);
  const line = logLines(run.stderr)[0];
  assert.equal(line, `[Node] model path:/${'d'.repeat(4000)}/ImageDetection.mlmodelc`);
});

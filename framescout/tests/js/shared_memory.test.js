'use strict';
// The capture's held connection on X servers of the tests' own: with and without the MIT-SHM
// extension the answers are the same, a window moved and resized between captures is followed,
// the shared segments go with the process, and a server that goes away and comes back is
// answered with the failure form and then captured from again.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runScenario } = require('./scenario');
const { failureForm, withoutTime } = require('./expectations');
const { openWindow } = require('./windows');
const { startXvfb } = require('./x_proxy');

const CELLS = [{ col: 1, row: 1, red: 255, cls: 4 }, { col: 7, row: 8, red: 220, cls: 2 }];

// System V segments created by process `pid` that still exist.
function segmentsOf(pid) {
  const lines = fs.readFileSync('/proc/sysvipc/shm', 'utf8').trim().split('\n');
  const header = lines[0].trim().split(/\s+/);
  const at = (name) => header.indexOf(name);
  return lines.slice(1).map((l) => l.trim().split(/\s+/))
    .filter((f) => Number(f[at('cpid')]) === pid)
    .map((f) => ({ size: Number(f[at('size')]), attached: Number(f[at('nattch')]) }));
}

// Runs `body` in a child on `display`; `await step(name)` in the body waits there until the
// test has run `actions[name]`, which is given the child's process id.
async function runWithSteps(display, body, actions) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-shm-'));
  const marker = (name) => path.join(dir, name);
  const running = runScenario(`
    const fsys = require('node:fs');
    const marker = (name) => require('node:path').join(args.dir, name);
    const step = async (name) => {
      fsys.writeFileSync(marker('at-' + name), String(process.pid));
      while (!fsys.existsSync(marker('go-' + name))) await h.sleep(20);
    };
    fs.init(h.MODELS, 0);
    await h.waitForModels(fs);
    ${body}
  `, { env: { DISPLAY: `:${display}` }, args: { dir } });
  let done = false;
  running.then(() => { done = true; });
  try {
    for (const [name, action] of Object.entries(actions)) {
      while (!done && !fs.existsSync(marker(`at-${name}`))) {
        await new Promise((r) => setTimeout(r, 20));
      }
      if (done) break;
      await action(Number(fs.readFileSync(marker(`at-${name}`), 'utf8')));
      fs.writeFileSync(marker(`go-${name}`), '');
    }
    const run = await running;
    assert.equal(run.code, 0, run.stderr);
    return run;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function onOwnServer(options, use) {
  const xserver = await startXvfb(options);
  try {
    return await use(xserver);
  } finally {
    await xserver.stop();
  }
}

async function openOn(display, options) {
  const previous = process.env.DISPLAY;
  process.env.DISPLAY = `:${display}`;
  try {
    return await openWindow(options);
  } finally {
    process.env.DISPLAY = previous;
  }
}

// Captures before and after the window grows and moves, and after it shrinks; the segments of
// the child while it still runs and after it has ended.
function movingWindow(sharedMemory) {
  return onOwnServer({ sharedMemory }, async (xserver) => {
    const win = await openOn(xserver.display, { cells: CELLS });
    const segments = {};
    try {
      const run = await runWithSteps(xserver.display, `
        const answers = { first: await fs.captureScreenRect(0, 0, 640, 640) };
        await step('grow');
        answers.moved = await fs.captureScreenRect(200, 100, 840, 740);
        answers.overlap = await fs.captureScreenRect(0, 0, 640, 640);
        await step('shrink');
        answers.small = await fs.captureScreenRect(0, 0, 1280, 800);
        await step('count');
        report(answers);
      `, {
        grow: () => win.move(200, 100, 700, 660),
        shrink: () => win.move(50, 60, 320, 300),
        count: (pid) => {
          segments.pid = pid;
          segments.during = segmentsOf(pid);
        },
      });
      segments.after = segmentsOf(segments.pid);
      return { answers: run.report, segments };
    } finally {
      await win.close();
    }
  });
}

test('with and without MIT-SHM, a window moved and resized between captures', async () => {
  const shared = await movingWindow(true);
  const plain = await movingWindow(false);
  for (const { answers } of [shared, plain]) {
    assert.equal(JSON.parse(answers.first).size, 2, answers.first);
    // The window's own pixels, followed to their new place.
    assert.deepEqual(withoutTime(answers.moved), withoutTime(answers.first));
    assert.deepEqual(JSON.parse(answers.overlap).image_size, [440, 540]);
    assert.deepEqual(JSON.parse(answers.small).image_size, [320, 300]);
  }
  for (const key of Object.keys(shared.answers)) {
    assert.deepEqual(withoutTime(shared.answers[key]), withoutTime(plain.answers[key]), key);
  }
  // One segment attached by the child and the server, sized for the grown window (the first
  // was too small for it and went); none without the extension, and none after the process.
  assert.deepEqual(shared.segments.during, [{ size: 700 * 660 * 4, attached: 2 }]);
  assert.deepEqual(plain.segments.during, []);
  assert.deepEqual(shared.segments.after, []);
});

test('a server that goes away and comes back: the failure form, then captures again',
  async () => {
    const first = await startXvfb();
    const display = first.display;
    let win = await openOn(display, { cells: CELLS });
    let second = null;
    try {
      const run = await runWithSteps(display, `
        const answers = [await fs.captureScreenRect(0, 0, 640, 640)];
        await step('away');
        answers.push(await fs.captureScreenRect(0, 0, 640, 640));
        await step('back');
        answers.push(await fs.captureScreenRect(0, 0, 640, 640));
        answers.push(await fs.captureScreenRect(0, 0, 640, 640));
        report(answers);
      `, {
        away: async () => {
          await win.close();
          await first.stop();
        },
        back: async () => {
          second = await startXvfb({ display });
          win = await openOn(display, { cells: CELLS });
        },
      });
      const [before, away, back, again] = run.report;
      assert.equal(JSON.parse(before).size, 2, before);
      assert.deepEqual(JSON.parse(away), failureForm());
      assert.deepEqual(withoutTime(back), withoutTime(before));
      assert.deepEqual(withoutTime(again), withoutTime(before));
    } finally {
      await win.close();
      if (second) await second.stop();
    }
  });

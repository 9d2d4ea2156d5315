'use strict';
// X servers of the tests' own: a display connection lost in the middle of a capture must not end
// the host process, and a screen of another pixel layout must read in the right colours.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runScenario } = require('./scenario');
const { failureForm, withoutTime, parseRow } = require('./expectations');
const { openWindow } = require('./windows');
const { startXvfb, startRelay } = require('./x_proxy');

const CELLS = [{ col: 2, row: 2, red: 255, cls: 3 }];

test('a broken display connection gives the failure form and the process lives on', async () => {
  const xserver = await startXvfb();
  const relay = await startRelay(xserver.display);
  const previous = process.env.DISPLAY;
  process.env.DISPLAY = `:${xserver.display}`;
  const win = await openWindow({ cells: CELLS });
  process.env.DISPLAY = previous;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-xrelay-'));
  const marker = (name) => path.join(dir, name);
  const waitFor = async (name) => {
    while (!fs.existsSync(marker(name))) await new Promise((r) => setTimeout(r, 20));
  };
  try {
    const running = runScenario(`
      const fsys = require('node:fs');
      const marker = (name) => require('node:path').join(args.dir, name);
      const step = async (name) => {
        fsys.writeFileSync(marker('at-' + name), '');
        while (!fsys.existsSync(marker('go-' + name))) await h.sleep(20);
      };
      fs.init(h.MODELS, 0);
      await h.waitForModels(fs);
      const answers = [await fs.captureScreenRect(0, 0, 640, 640)];
      await step('cut');
      answers.push(await fs.captureScreenRect(0, 0, 640, 640));
      answers.push(await fs.captureScreenRect(0, 0, 640, 640));
      await step('pass');
      answers.push(await fs.captureScreenRect(0, 0, 640, 640));
      report(answers);
    `, { env: { DISPLAY: `:${relay.display}` }, args: { dir } });
    await Promise.race([waitFor('at-cut'), running]);
    relay.state.mode = 'cut';
    fs.writeFileSync(marker('go-cut'), '');
    await Promise.race([waitFor('at-pass'), running]);
    relay.state.mode = 'pass';
    fs.writeFileSync(marker('go-pass'), '');
    const run = await running;
    assert.equal(run.code, 0, run.stderr);
    const [before, cut1, cut2, after] = run.report;
    assert.deepEqual(JSON.parse(before).data,
      ['128.000000,128.000000,64.000000,64.000000,1.000000,3.000000,1.000000']);
    assert.deepEqual(JSON.parse(cut1), failureForm());
    assert.deepEqual(JSON.parse(cut2), failureForm());
    assert.ok(relay.state.cuts >= 2, `connections cut: ${relay.state.cuts}`);
    // A fresh connection after the broken ones works as before.
    assert.deepEqual(withoutTime(after), withoutTime(before));
  } finally {
    await win.close();
    await relay.stop();
    await xserver.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a 16-bit screen is read through its colour masks', async () => {
  const xserver = await startXvfb({ depth: 16 });
  const previous = process.env.DISPLAY;
  process.env.DISPLAY = `:${xserver.display}`;
  const cells = [{ col: 1, row: 6, red: 255, cls: 2 }, { col: 8, row: 2, red: 200, cls: 5 }];
  const win = await openWindow({ x: 40, y: 30, cells });
  process.env.DISPLAY = previous;
  try {
    const run = await runScenario(`
      fs.init(h.MODELS, 0);
      await h.waitForModels(fs);
      report(await fs.captureScreenRect(40, 30, 680, 670));
    `, { env: { DISPLAY: `:${xserver.display}` } });
    assert.equal(run.code, 0, run.stderr);
    const result = JSON.parse(run.report);
    assert.deepEqual(result.image_size, [640, 640]);
    const rows = result.data.map(parseRow);
    assert.equal(rows.length, 2, result.data.join('\n'));
    // 5 bits of red and 6 of green: the scores come back within a step of the painted ones.
    assert.deepEqual(rows.map((r) => [r.x, r.y, r.w, r.h, r.cls]),
      [[64, 384, 64, 64, 2], [512, 128, 64, 64, 5]]);
    assert.ok(Math.abs(rows[0].score - 1) < 0.01, result.data[0]);
    assert.ok(Math.abs(rows[1].score - 200 / 255) < 0.02, result.data[1]);
  } finally {
    await win.close();
    await xserver.stop();
  }
});

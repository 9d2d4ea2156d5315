'use strict';
// captureScreenRect on a real X server (run under xvfb-run): the window is found by its
// WM_CLASS class "Zentavio" and the rectangle is captured from it alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runScenario, runWithModels, logLines, count } = require('./scenario');
const { expectedBox, failureForm } = require('./expectations');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openWindow, startFakeWindowManager } = require('./windows');

const CELLS = [
  { col: 0, row: 0, red: 255, cls: 1 },
  { col: 5, row: 4, red: 230, cls: 6 },
  { col: 9, row: 9, red: 204, cls: 2 },
];

// A capture of the whole 640 x 640 painted window gives exactly the painted cells' rows.
function assertCellRows(answer, cells = CELLS) {
  const result = JSON.parse(answer);
  assert.equal(result.code, 200, answer);
  assert.deepEqual(result.image_size, [640, 640]);
  assert.match(result.time, /^\d+$/);
  const expected = [...cells].sort((a, b) => b.red - a.red).map((cell) => {
    const box = expectedBox(640, 640, cell);
    return [box.x, box.y, box.w, box.h].map((v) => v.toFixed(6)).join(',') +
      `,${(cell.red / 255).toFixed(6)},${cell.cls.toFixed(6)},1.000000`;
  });
  assert.deepEqual(result.data, expected);
  assert.equal(result.size, expected.length);
}

test('the rectangle over the window gives the painted cells and the rectangle\'s size',
  async () => {
    const win = await openWindow({ x: 100, y: 50, cells: CELLS });
    try {
      const run = await runWithModels(`
        report({
          whole: await fs.captureScreenRect(100, 50, 740, 690),
          part: await fs.captureScreenRect(300, 150, 600, 350),
        });
      `);
      assertCellRows(run.report.whole);
      const part = JSON.parse(run.report.part);
      assert.deepEqual(part.image_size, [300, 200]);
      assert.equal(part.code, 200);
    } finally {
      await win.close();
    }
  });

test('without a window owned by "Zentavio" every capture gives the failure form', async () => {
  // Owner names compare exactly: other classes, other case.
  const others = await Promise.all([
    openWindow({ cls: 'zentavio', cells: CELLS }),
    openWindow({ cls: 'ZentavioHelper', x: 640, cells: CELLS }),
  ]);
  try {
    const run = await runWithModels(`
      report([
        await fs.captureScreenRect(0, 0, 640, 640),
        await fs.captureScreenRect(640, 0, 1280, 640),
      ]);
    `);
    for (const answer of run.report) assert.deepEqual(JSON.parse(answer), failureForm());
  } finally {
    await Promise.all(others.map((w) => w.close()));
  }
});

test('negative sizes resolve "", zero sizes give the failure form once the models are loaded',
  async () => {
    const win = await openWindow({ cells: CELLS });
    try {
      const run = await runScenario(`
        fs.init(h.MODELS, 0);
        const emptyPolls = await h.waitForModels(fs);
        report({
          emptyPolls,
          negative: [await fs.captureScreenRect(100, 0, 50, 80),
                     await fs.captureScreenRect(0, 80, 50, 0)],
          zero: [await fs.captureScreenRect(10, 10, 10, 80),
                 await fs.captureScreenRect(10, 10, 80, 10)],
        });
      `);
      assert.equal(run.code, 0, run.stderr);
      assert.deepEqual(run.report.negative, ['', '']);
      for (const answer of run.report.zero) assert.deepEqual(JSON.parse(answer), failureForm());
      // The only refusals logged are those of the polls made while the models were loading.
      const lines = logLines(run.stderr);
      assert.equal(count(lines, '[Node] Model unready!'), run.report.emptyPolls, run.stderr);
      assert.equal(count(lines, '[Node] Model uninit!'), 0, run.stderr);
    } finally {
      await win.close();
    }
  });

// A child scenario that captures, then waits for the test to change the windows before the next
// capture. The steps meet through marker files in a scratch folder.
function steppedScenario(rects) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-windows-'));
  const running = runWithModels(`
    const fsys = require('node:fs');
    const marker = (name) => require('node:path').join(args.dir, name);
    const answers = [];
    for (const [i, rect] of args.rects.entries()) {
      while (i > 0 && !fsys.existsSync(marker('go-' + i))) await h.sleep(20);
      answers.push(await fs.captureScreenRect(...rect));
      fsys.writeFileSync(marker('done-' + i), '');
    }
    report(answers);
  `, { dir, rects });
  const marker = (name) => path.join(dir, name);
  return {
    running,
    async captured(i) {
      while (!fs.existsSync(marker(`done-${i}`))) await new Promise((r) => setTimeout(r, 20));
    },
    next(i) {
      fs.writeFileSync(marker(`go-${i}`), '');
    },
    cleanup() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('a window closed and opened again is found again', async () => {
  let win = await openWindow({ cells: CELLS });
  const firstId = win.id;
  let decoy = null;
  const steps = steppedScenario([[0, 0, 640, 640], [0, 0, 640, 640], [200, 100, 840, 740]]);
  try {
    await steps.captured(0);
    await win.close();
    win = null;
    steps.next(1);
    await steps.captured(1);
    // The server may hand a closed client's window numbers to the next client. A window that
    // got the old number again would hide the lookup, so it is replaced while it still holds
    // that number.
    decoy = await openWindow({ cls: 'Other', x: 700, y: 700, width: 10, height: 10 });
    win = await openWindow({ x: 200, y: 100, cells: CELLS });
    while (win.id === firstId) {
      const again = await openWindow({ x: 200, y: 100, cells: CELLS });
      await win.close();
      win = again;
    }
    steps.next(2);
    const [before, whileClosed, after] = (await steps.running).report;
    assertCellRows(before);
    assert.deepEqual(JSON.parse(whileClosed), failureForm());
    assertCellRows(after);
  } finally {
    await Promise.all([win, decoy].filter(Boolean).map((w) => w.close()));
    steps.cleanup();
  }
});

test('a window number the server hands to another application is not captured', async () => {
  let win = await openWindow({ cells: CELLS });
  const firstId = win.id;
  let other = null;
  let later = null;
  const steps = steppedScenario([[0, 0, 640, 640], [0, 0, 640, 640], [200, 100, 840, 740]]);
  try {
    await steps.captured(0);
    await win.close();
    win = null;
    // A new client gets the client slot, and so the window numbers, of the one that left: the
    // same program makes its window under the same number.
    for (let attempt = 0; attempt < 20 && !other; attempt++) {
      const candidate = await openWindow({
        cls: 'Other', cells: [{ col: 3, row: 3, red: 255, cls: 4 }],
      });
      if (candidate.id === firstId) {
        other = candidate;
      } else {
        await candidate.close();
      }
    }
    assert.ok(other, `the server never handed out window ${firstId} again`);
    steps.next(1);
    await steps.captured(1);
    later = await openWindow({ x: 200, y: 100, cells: CELLS });
    steps.next(2);
    const [before, reused, after] = (await steps.running).report;
    assertCellRows(before);
    assert.deepEqual(JSON.parse(reused), failureForm());
    // The companion window that appears afterwards is found.
    assertCellRows(after);
  } finally {
    await Promise.all([win, other, later].filter(Boolean).map((w) => w.close()));
    steps.cleanup();
  }
});

test('with two "Zentavio" windows the rear-most one is captured, and it stays so', async () => {
  // Mapped first, so below the second one in the stacking order; the on-screen list runs
  // front to back and its last match wins.
  const rear = await openWindow({ x: 0, y: 0, cells: CELLS });
  const front = await openWindow({
    x: 640, y: 0, cells: [{ col: 3, row: 3, red: 255, cls: 4 }],
  });
  let lowest = null;
  const steps = steppedScenario([[0, 0, 640, 640], [640, 0, 1280, 640], [0, 0, 640, 640]]);
  try {
    steps.next(1);
    await steps.captured(1);
    // A new window put below both would now be the last match, but the found one stays.
    lowest = await openWindow({ x: 0, y: 0, lower: true, cells: [] });
    steps.next(2);
    const [first, frontArea, later] = (await steps.running).report;
    assertCellRows(first);
    // The front window's area is not part of the captured window.
    assert.deepEqual(JSON.parse(frontArea), failureForm());
    assertCellRows(later);
  } finally {
    await Promise.all([rear, front, lowest].filter(Boolean).map((w) => w.close()));
    steps.cleanup();
  }
});

test('with a window manager its stacking list decides; a dead one\'s list is ignored', async () => {
  const first = await openWindow({ x: 0, y: 0, cells: CELLS });
  const second = await openWindow({ x: 640, y: 0, cells: [{ col: 3, row: 3, red: 255, cls: 4 }] });
  const SECOND_ROW = '192.000000,192.000000,64.000000,64.000000,1.000000,4.000000,1.000000';
  // The manager stacks them the other way round from the server's own order.
  const wm = await startFakeWindowManager([second.id, first.id]);
  let stopped = false;
  const captureBoth = `report([await fs.captureScreenRect(0, 0, 640, 640),
                               await fs.captureScreenRect(640, 0, 1280, 640)]);`;
  try {
    const managed = await runWithModels(captureBoth);
    assert.deepEqual(JSON.parse(managed.report[0]), failureForm());
    assert.deepEqual(JSON.parse(managed.report[1]).data, [SECOND_ROW]);

    await wm.stop();
    stopped = true;
    const unmanaged = await runWithModels(captureBoth);
    assertCellRows(unmanaged.report[0]);
    assert.deepEqual(JSON.parse(unmanaged.report[1]), failureForm());
  } finally {
    if (!stopped) await wm.stop();
    await Promise.all([first.close(), second.close()]);
  }
});

test('detect({ window: true }) captures the whole window; without one it rejects with ERR_FRAMESCOUT_NO_WINDOW',
  async () => {
    const none = await runScenario(`
      const detector = await fs.load(h.MODELS);
      try { await detector.detect({ window: true }); report({ resolved: true }); }
      catch (e) { report({ code: e.code, message: e.message }); }
    `);
    assert.equal(none.code, 0, none.stderr);
    assert.equal(none.report.code, 'ERR_FRAMESCOUT_NO_WINDOW');
    assert.match(none.report.message, /^framescout: window capture: no window of the application/);

    const win = await openWindow({ x: 100, y: 50, cells: CELLS });
    try {
      const run = await runScenario(`
        const detector = await fs.load(h.MODELS);
        report(await detector.detect({ window: true }));
      `);
      assert.equal(run.code, 0, run.stderr);
      const result = run.report;
      assert.equal(result.width, 640);
      assert.equal(result.height, 640);
      const expected = [...CELLS].sort((a, b) => b.red - a.red).map((cell) => {
        const box = expectedBox(640, 640, cell);
        return { classId: cell.cls, box: [box.x, box.y, box.w, box.h] };
      });
      assert.equal(result.detections.length, expected.length, JSON.stringify(result.detections));
      result.detections.forEach((d, i) => {
        assert.equal(d.classId, expected[i].classId);
        const want = expected[i].box;
        // The decoding's six decimals, and boxes held inside the window.
        [d.box.x, d.box.y].forEach((v, k) => assert.ok(Math.abs(v - Math.max(0, want[k])) < 1e-3, `${i}: ${v} vs ${want[k]}`));
      });
    } finally {
      await win.close();
    }
  });

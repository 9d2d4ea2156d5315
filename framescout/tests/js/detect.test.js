'use strict';
// detect() with the tiny models: rows, classifier values, sizes, base64 handling, the text
// limit and concurrent calls. Each scenario runs in its own node process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runScenario, runWithModels, logLines, count } = require('./scenario');
const {
  FAILURE_ROW, paintCells, expectedBox, parseRow, withoutTime, failureForm,
} = require('./expectations');
const zlib = require('node:zlib');
const { paintedPng, pngChunk } = require('../../tools/png');

const TEXT_LIMIT = 33177598;

function checkRows(answer, detectorSize, cells, { exactScores }) {
  const result = JSON.parse(answer);
  assert.equal(result.code, 200);
  assert.equal(result.size, result.data.length);
  assert.match(result.time, /^\d+$/);
  const rows = result.data.map(parseRow);
  assert.equal(rows.length, cells.length, result.data.join('\n'));
  // Rows come in descending objectness, so the brightest red cell first.
  const byScore = [...cells].sort((a, b) => b.red - a.red);
  byScore.forEach((cell, i) => {
    const row = rows[i];
    const box = expectedBox(detectorSize[0], detectorSize[1], cell);
    const where = `cell ${cell.col},${cell.row}: ${result.data[i]}`;
    assert.ok(Math.abs(row.x - box.x) < 1e-3, where);
    assert.ok(Math.abs(row.y - box.y) < 1e-3, where);
    assert.ok(Math.abs(row.w - box.w) < 1e-3, where);
    assert.ok(Math.abs(row.h - box.h) < 1e-3, where);
    assert.equal(row.cls, cell.cls, where);
    assert.equal(row.one, 1, where);
    if (exactScores) {
      assert.equal(row.score.toFixed(6), (cell.red / 255).toFixed(6), where);
    } else {
      // Resampling blends the cell's border with its black neighbours.
      assert.ok(Math.abs(row.score - cell.red / 255) < 0.05, where);
    }
  });
  return result;
}

const CELLS = [
  { col: 1, row: 2, red: 255, cls: 0 },
  { col: 7, row: 3, red: 230, cls: 3 },
  { col: 4, row: 8, red: 204, cls: 7 },
];

test('rows follow the painted cells for 640x640, 1280x720, 640x480 and 1000x640 images',
  async () => {
    const sizes = [[640, 640], [1280, 720], [640, 480], [1000, 640]];
    const images = sizes.map(([w, h]) => paintCells(w, h, CELLS).toString('base64'));
    const run = await runWithModels(`
      const answers = [];
      for (const image of args.images) answers.push(await fs.detect(image));
      report(answers);
    `, { images });
    const [square, wide, short, tall] = run.report;

    // 640 x 640 reaches the detector as it is: canvas units, exact objectness.
    let result = checkRows(square, [640, 640], CELLS, { exactScores: true });
    assert.deepEqual(result.image_size, [640, 640]);
    // 1280 x 720 is stretched onto the 640 x 640 canvas: rows in canvas units, the input's size.
    result = checkRows(wide, [640, 640], CELLS, { exactScores: false });
    assert.deepEqual(result.image_size, [1280, 720]);
    // 640 x 480 goes unresized: rows in its own units, shifted up by the 80-pixel pad.
    result = checkRows(short, [640, 480], CELLS, { exactScores: false });
    assert.deepEqual(result.image_size, [640, 480]);
    assert.equal(parseRow(result.data[0]).y, 2 * 64 - 80);
    // 1000 x 640 goes unresized too (one side is 640): gain 0.64, pad 115.2.
    result = checkRows(tall, [1000, 640], CELLS, { exactScores: false });
    assert.deepEqual(result.image_size, [1000, 640]);
  });

test('the classifier values read back as the model\'s 32-bit floats', async () => {
  const image = paintedPng(300, 200, [51, 102, 0]).toString('base64');
  const run = await runWithModels('report(await fs.detect(args.image));', { image });
  const result = JSON.parse(run.report);
  const expected = [51 / 255, 102 / 255, 0, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8].map(Math.fround);
  assert.equal(result.cls.length, 9);
  for (let i = 0; i < 9; i++) {
    assert.equal(Math.fround(result.cls[i]), result.cls[i], `cls[${i}] is not a 32-bit float`);
    assert.ok(Math.abs(result.cls[i] - expected[i]) < 1e-6, `cls[${i}] = ${result.cls[i]}`);
  }
  // The fixed values come out of the model unchanged, so they read back bit for bit.
  assert.deepEqual(result.cls.slice(3), expected.slice(3));
  // Nothing painted red: no detection, the failure row with real time and size.
  assert.deepEqual(result.data, [FAILURE_ROW]);
  assert.deepEqual(result.image_size, [300, 200]);
  // Compact text, members by name.
  assert.doesNotMatch(run.report, /\s/);
  assert.deepEqual(Object.keys(result).sort(),
    ['cls', 'code', 'data', 'image_size', 'size', 'time']);
});

test('base64 with line breaks and spaces inside reads as if they were absent', async () => {
  const clean = paintCells(640, 640, CELLS).toString('base64');
  const wrapped = clean.match(/.{1,76}/g).join('\r\n').replace(/(.{19})/g, '$1 ');
  const run = await runWithModels(`
    report([await fs.detect(args.clean), await fs.detect(args.wrapped)]);
  `, { clean, wrapped });
  const [a, b] = run.report;
  assert.notDeepEqual(withoutTime(a).data, [FAILURE_ROW]);
  assert.deepEqual(withoutTime(b), withoutTime(a));
});

test('texts that are not an image give the failure form', async () => {
  const inputs = [
    Buffer.from('these bytes are not an image of any kind').toString('base64'),
    'A',
    '!!!!',
    paintCells(64, 64, []).toString('base64').slice(0, 200),
  ];
  const run = await runWithModels(`
    const answers = [];
    for (const text of args.inputs) answers.push(await fs.detect(text));
    report(answers);
  `, { inputs });
  for (const [i, answer] of run.report.entries()) {
    assert.deepEqual(JSON.parse(answer), failureForm(), `input ${i}: ${answer}`);
  }
});

// A black one-bit greyscale PNG: a few kilobytes that stand for width x height pixels.
function bilevelPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bit depth
  header[9] = 0; // greyscale
  const raw = Buffer.alloc((Math.ceil(width / 8) + 1) * height);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

test('an image above 8192 x 8192 pixels is refused with the failure form, one below is read',
  async () => {
    // 8200 x 8200 is just above the budget of 2^26 pixels; 20000 x 20000 would take gigabytes.
    const sizes = [[4096, 4096], [8200, 8200], [20000, 20000], [65536, 1025]];
    const images = sizes.map(([w, h]) => bilevelPng(w, h).toString('base64'));
    const run = await runWithModels(`
      const answers = [];
      for (const image of args.images) answers.push(await fs.detect(image));
      report(answers);
    `, { images });
    const [within, ...above] = run.report;
    const read = JSON.parse(within);
    assert.equal(read.code, 200);
    assert.deepEqual(read.image_size, [4096, 4096]);
    for (const [i, answer] of above.entries()) {
      assert.deepEqual(JSON.parse(answer), failureForm(), `${sizes[i + 1]}: ${answer}`);
    }
  });

test(`a text longer than ${TEXT_LIMIT} bytes is cut to that length`, async () => {
  // A valid image, padded with skipped spaces up to the limit, then one more base64 character.
  // Taken whole that character would be a dangling group and the text would not decode.
  const image = paintCells(640, 640, CELLS).toString('base64');
  const run = await runWithModels(`
    const at = (length) => args.image + ' '.repeat(length - args.image.length - 1) + 'A';
    report({
      plain: await fs.detect(args.image),
      overLimit: await fs.detect(at(${TEXT_LIMIT} + 1)),
      atLimit: await fs.detect(at(${TEXT_LIMIT})),
    });
  `, { image });
  const { plain, overLimit, atLimit } = run.report;
  assert.deepEqual(withoutTime(overLimit), withoutTime(plain));
  assert.deepEqual(JSON.parse(atLimit), failureForm());
});

test('32 detect calls in flight resolve to the same answer as one call', async () => {
  const image = paintCells(1280, 720, CELLS).toString('base64');
  const run = await runWithModels(`
    const one = await fs.detect(args.image);
    const many = await Promise.all(Array.from({ length: 32 }, (_, i) =>
      fs.detect(args.image, i % 2 === 0, i, 'x', -1)));
    report({ one, many });
  `, { image });
  const one = withoutTime(run.report.one);
  assert.notDeepEqual(one.data, [FAILURE_ROW]);
  assert.equal(run.report.many.length, 32);
  for (const answer of run.report.many) assert.deepEqual(withoutTime(answer), one);
});

test('right after init, detect answers "" with "[Node] Model unready!" until the load is done',
  async () => {
    const run = await runScenario(`
      fs.init(h.MODELS, 0);
      const first = await fs.detect(h.probeImage());
      const emptyWhilePolling = await h.waitForModels(fs);
      report({ first, emptyWhilePolling, last: await fs.detect(h.probeImage()) });
    `);
    assert.equal(run.code, 0, run.stderr);
    const { first, emptyWhilePolling, last } = run.report;
    const lines = logLines(run.stderr);
    // Every empty answer was explained by exactly one log line, and none came after the load.
    const empties = (first === '' ? 1 : 0) + emptyWhilePolling;
    assert.equal(count(lines, '[Node] Model unready!'), empties);
    assert.equal(count(lines, '[Node] Model uninit!'), 0);
    if (first !== '') assert.equal(JSON.parse(first).code, 200);
    assert.equal(JSON.parse(last).code, 200);
    assert.ok(lines.some((l) => /^\[Node\] model init time:=\d+\.\d+$/.test(l)), lines.join('\n'));
  });

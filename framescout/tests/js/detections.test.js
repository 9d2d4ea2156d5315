'use strict';
// The JavaScript layer beside the native functions: class names, row parsing, and the mapping
// of a row back to the pixels of the analysed image, checked against the module's own answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runWithModels } = require('./scenario');
const layer = require('../../js/detections');

const ROOT = path.resolve(__dirname, '..', '..', '..');

test('the class names are the ones the module draws with', () => {
  const source = fs.readFileSync(
    path.join(ROOT, 'framescout', 'detection', 'bounding_box.cpp'), 'utf8');
  const table = source.match(/kLabels = \{([^}]*)\}/);
  assert.ok(table, 'the label table of bounding_box.cpp');
  const names = [...table[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual([...layer.CLASS_NAMES], names);
  assert.ok(Object.isFrozen(layer.CLASS_NAMES));
});

test('parseRow reads the seven fields and knows the failure row', () => {
  assert.deepEqual(layer.parseRow('128.000000,192.000000,64.000000,64.000000,0.901961,2.000000,1.000000'),
    { x: 128, y: 192, width: 64, height: 64, objectness: 0.901961, classIndex: 2, className: 'anus' });
  assert.equal(layer.parseRow('10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000'),
    null);
  assert.equal(layer.parseRow('1,2,3,4,0.5,12,1').className, '');
  for (const bad of ['', '1,2,3', '1,2,3,4,5,6,x', '1,2,3,4,5,6,7,8']) {
    assert.throws(() => layer.parseRow(bad), TypeError, bad);
  }
});

test('rowToImage refuses a size that is not one', () => {
  for (const size of [[0, 10], [10], null, { width: 5 }]) {
    assert.throws(() => layer.rowToImage('1,2,3,4,0.5,1,1', size), TypeError);
  }
  assert.equal(layer.rowToImage('10000.000000,0,0,0,0,0,0', [10, 10]), null);
});

// One cell of the tiny detector's 10 x 10 grid painted in an image of each size: the row the
// module answers, mapped back, must be that cell in the image's own pixels, whichever way the
// image reached the detector (stretched onto the canvas, or as it is when a side is 640).
test('rowToImage maps the module\'s rows onto the painted pixels', async () => {
  const sizes = [[1280, 720], [640, 480], [480, 640], [1000, 640], [300, 200], [640, 640]];
  const run = await runWithModels(`
    const { paintedPng } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'tools', 'png.js'))});
    const answers = [];
    for (const [w, h] of args.sizes) {
      const cell = { x: 3 * w / 10, y: 6 * h / 10, w: w / 10, h: h / 10, colour: [230, 64, 255] };
      const image = paintedPng(w, h, [0, 0, 0], [cell]).toString('base64');
      answers.push({ cell, result: JSON.parse(await fs.detect(image)) });
    }
    report(answers);
  `, { sizes });
  for (const { cell, result } of run.report) {
    const where = `image ${result.image_size}`;
    assert.equal(result.data.length, 1, `${where}: ${result.data}`);
    const box = layer.rowToImage(result.data[0], result.image_size);
    for (const [got, want] of [[box.x, cell.x], [box.y, cell.y], [box.width, cell.w],
      [box.height, cell.h]]) {
      assert.ok(Math.abs(got - want) < 1e-3, `${where}: ${JSON.stringify(box)} vs ${JSON.stringify(cell)}`);
    }
  }
});

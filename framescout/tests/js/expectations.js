'use strict';
// What the tiny test detector (models/README.md) answers for painted cells.
// It pools its 640 x 640 input into a 10 x 10 grid of 64-pixel cells and emits one candidate
// per cell: the cell itself as the box, objectness = mean red / 255, and class k scoring
// max(0, 1 - |mean green / 32 - k|) + mean blue / 255 - 1. A cell painted (R, 32 k, 255) is
// therefore found with objectness R / 255 and class k (k up to 7, green being one byte); a black
// cell is not found.
const { paintedPng } = require('../../tools/png');

const FAILURE_ROW = '10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000';
const GRID = 10;
const MODEL_SIDE = 640;

function cellColour(cell) {
  return [cell.red, 32 * cell.cls, 255];
}

// The image region that becomes grid cell (col, row) of the model input once the image is
// stretched onto 640 x 640.
function cellRegion(width, height, cell) {
  const x0 = Math.round((cell.col * width) / GRID);
  const x1 = Math.round(((cell.col + 1) * width) / GRID);
  const y0 = Math.round((cell.row * height) / GRID);
  const y1 = Math.round(((cell.row + 1) * height) / GRID);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0, colour: cellColour(cell) };
}

function paintCells(width, height, cells) {
  return paintedPng(width, height, [0, 0, 0], cells.map((c) => cellRegion(width, height, c)));
}

// The box the decoding reports for a cell when the detector was handed an image of
// detectorWidth x detectorHeight (mapped back with its gain and pads), in that image's units.
function expectedBox(detectorWidth, detectorHeight, cell) {
  const gain = Math.min(MODEL_SIDE / detectorHeight, MODEL_SIDE / detectorWidth);
  const padX = (MODEL_SIDE - detectorWidth * gain) * 0.5;
  const padY = (MODEL_SIDE - detectorHeight * gain) * 0.5;
  const side = MODEL_SIDE / GRID;
  return {
    x: (cell.col * side - padX) / gain,
    y: (cell.row * side - padY) / gain,
    w: side / gain,
    h: side / gain,
  };
}

function parseRow(row) {
  const f = row.split(',').map(Number);
  assertSixDecimals(row);
  return { x: f[0], y: f[1], w: f[2], h: f[3], score: f[4], cls: f[5], one: f[6] };
}

function assertSixDecimals(row) {
  if (!/^-?\d+\.\d{6}(,-?\d+\.\d{6}){6}$/.test(row)) throw new Error(`malformed row ${row}`);
}

function withoutTime(json) {
  const parsed = JSON.parse(json);
  delete parsed.time;
  return parsed;
}

function failureForm() {
  return {
    code: 200,
    size: 1,
    data: [FAILURE_ROW],
    cls: [0, 0, 0, 0, 0, 0, 0, 0, 0],
    time: '0',
    image_size: [0, 0],
  };
}

module.exports = {
  FAILURE_ROW, cellColour, cellRegion, paintCells, expectedBox, parseRow, withoutTime,
  failureForm,
};

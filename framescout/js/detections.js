'use strict';
// What a detection row means: the detector's class names, the frame the row's box is in, and
// the mapping of that box back to the pixels of the image handed to detect().
//
// The module stretches an image that is neither 640 wide nor 640 high onto the detector's
// 640 x 640 canvas (no aspect ratio kept, no padding), so its rows are in canvas pixels. An
// image 640 wide or 640 high reaches the detector as it is; the model input is still that image
// stretched to 640 x 640, and the decoding maps the box back as if the image had been
// letterboxed (scaled by `gain`, centred with pads), so its rows are in that letterbox frame.
// rowToImage undoes whichever applies.

const DETECTOR_CANVAS = Object.freeze({ width: 640, height: 640 });

// The detector's classes in index order (row field 6); the module's drawing uses the same names.
const CLASS_NAMES = Object.freeze(
  ['chest', 'penis', 'anus', 'pussy', 'butt', 'hand', 'mouth', 'foot', 'other']);

// First field of the row that stands for "no detection".
const FAILURE_X = 10000;

// "x,y,width,height,objectness,class,1" -> an object, or null for the failure row.
function parseRow(text) {
  const fields = String(text).split(',').map(Number);
  if (fields.length !== 7 || fields.some(Number.isNaN)) {
    throw new TypeError(`not a detection row: ${JSON.stringify(text)}`);
  }
  const [x, y, width, height, objectness, classIndex] = fields;
  if (x === FAILURE_X) return null;
  return { x, y, width, height, objectness, classIndex, className: CLASS_NAMES[classIndex] ?? '' };
}

function sizeOf(imageSize) {
  const [width, height] = Array.isArray(imageSize)
    ? imageSize : [imageSize?.width, imageSize?.height];
  if (!(width > 0 && height > 0)) {
    throw new TypeError(`not an image size: ${JSON.stringify(imageSize)}`);
  }
  return { width, height };
}

// The box of a row (text or parseRow's object) in pixels of the image that was analysed;
// imageSize is the result's "image_size" ([width, height]) or { width, height }.
function rowToImage(row, imageSize) {
  const box = typeof row === 'string' ? parseRow(row) : row;
  if (box === null) return null;
  const { width: w, height: h } = sizeOf(imageSize);
  const side = DETECTOR_CANVAS.width;
  const direct = w === side || h === side;
  const inW = direct ? w : side;
  const inH = direct ? h : side;
  const gain = Math.min(side / inH, side / inW);
  const padX = (side - inW * gain) / 2;
  const padY = (side - inH * gain) / 2;
  const sx = w / side;
  const sy = h / side;
  return {
    x: (box.x * gain + padX) * sx,
    y: (box.y * gain + padY) * sy,
    width: box.width * gain * sx,
    height: box.height * gain * sy,
  };
}

module.exports = { DETECTOR_CANVAS, CLASS_NAMES, FAILURE_X, parseRow, rowToImage };

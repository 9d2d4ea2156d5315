'use strict';
// The pipeline a Node developer would write instead of framescout: sharp to decode and stretch,
// onnxruntime-node for both models, the same output decoding and suppression in JavaScript.
// makePeer(modelsDir) resolves to detect(base64) answering with the same JSON as ours.
const path = require('node:path');

const OBJECTNESS = 0.4;
const CLASS_SCORE = 0.25;
const IOU_LIMIT = 0.45;

function iou(a, b) {
  const areaA = a.w * a.h;
  const areaB = b.w * b.h;
  if (!(areaA > 0) || !(areaB > 0)) return 0;
  const ow = Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x));
  const oh = Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));
  const inter = ow * oh;
  return inter / (areaA + areaB - inter);
}

function decodeRows(output, imgWidth, imgHeight) {
  const [, n, c] = output.dims;
  const v = output.data;
  const gain = Math.min(640 / imgHeight, 640 / imgWidth);
  const padX = (640 - imgWidth * gain) / 2;
  const padY = (640 - imgHeight * gain) / 2;
  const boxes = [];
  for (let i = 0; i < n; i++) {
    const o = i * c;
    if (!(v[o + 4] >= OBJECTNESS)) continue;
    let best = 5;
    for (let k = 6; k < c; k++) if (v[o + k] > v[o + best]) best = k;
    if (!(v[o + best] > CLASS_SCORE)) continue;
    const x = (v[o] - v[o + 2] / 2 - padX) / gain;
    const y = (v[o + 1] - v[o + 3] / 2 - padY) / gain;
    if (x < -1 || y < -1) continue;
    boxes.push({ x, y, w: v[o + 2] / gain, h: v[o + 3] / gain, score: v[o + 4], cls: best - 5 });
  }
  boxes.sort((a, b) => b.score - a.score);
  const kept = [];
  for (const box of boxes) if (!kept.some((k) => iou(box, k) > IOU_LIMIT)) kept.push(box);
  if (kept.length === 0) return ['10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000'];
  return kept.map((b) => [b.x, b.y, b.w, b.h, b.score, b.cls, 1].map((f) => f.toFixed(6)).join(','));
}

function planar(rgb, side) {
  const plane = side * side;
  const out = new Float32Array(plane * 3);
  for (let i = 0, p = 0; i < plane; i++, p += 3) {
    out[i] = rgb[p];
    out[plane + i] = rgb[p + 1];
    out[2 * plane + i] = rgb[p + 2];
  }
  return out;
}

async function makePeer(modelsDir) {
  const sharp = require('sharp');
  const ort = require('onnxruntime-node');
  const options = {
    executionProviders: ['cpu'],
    extra: { session: { intra_op: { allow_spinning: '0' }, inter_op: { allow_spinning: '0' } } },
  };
  // Both sessions made at once, as ours loads both models side by side.
  const [detector, classifier] = await Promise.all(['ImageDetection', 'ImageClassify'].map(
    (name) => ort.InferenceSession.create(path.join(modelsDir, `${name}.mlmodelc`, 'model.onnx'),
      options)));
  const stretched = (raw, info, side, kernel) => sharp(raw, { raw: info })
    .resize(side, side, { fit: 'fill', kernel }).removeAlpha().raw().toBuffer();
  return async (base64) => {
    const start = Date.now();
    const bytes = Buffer.from(base64, 'base64');
    const { data, info } = await sharp(bytes).raw().toBuffer({ resolveWithObject: true });
    const raw = { width: info.width, height: info.height, channels: info.channels };
    const fits = info.width === 640 || info.height === 640;
    const [det, cls] = await Promise.all([
      stretched(data, raw, 640, fits ? 'linear' : 'cubic'),
      stretched(data, raw, 224, 'linear'),
    ]);
    const [detOut, clsOut] = await Promise.all([
      detector.run({ image: new ort.Tensor('float32', planar(det, 640), [1, 3, 640, 640]) }),
      classifier.run({ image: new ort.Tensor('float32', planar(cls, 224), [1, 3, 224, 224]) }),
    ]);
    const rows = fits ? decodeRows(detOut.var_904, info.width, info.height)
      : decodeRows(detOut.var_904, 640, 640);
    return JSON.stringify({
      size: rows.length, data: rows, code: 200, time: String(Date.now() - start),
      cls: Array.from(clsOut.var_379.data), image_size: [info.width, info.height],
    });
  };
}

module.exports = { makePeer };

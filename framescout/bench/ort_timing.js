'use strict';
// What the benchmarks against ONNX Runtime share: the same pseudo-random raw image for every
// model and one timed ONNX Runtime run.

// A [1, 3, side, side] tensor of raw 0..255 values, the same on every run.
function randomInput(ort, side) {
  const data = new Float32Array(3 * side * side);
  let seed = 3;
  for (let i = 0; i < data.length; i += 1) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    data[i] = seed % 256;
  }
  return new ort.Tensor('float32', data, [1, 3, side, side]);
}

// Milliseconds one run of the session takes.
async function timeOrt(session, feeds) {
  const start = process.hrtime.bigint();
  await session.run(feeds);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

module.exports = { randomInput, timeOrt };

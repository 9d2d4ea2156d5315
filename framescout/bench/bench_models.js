'use strict';
// The model folder the detect benchmarks run on: a detector of YOLOv5n size, built by
// tools/make_models.py --bench into a fresh temporary folder, next to the shipped classifier.
// The caller removes the folder when done.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');

function yoloBenchModels() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-bench-models-'));
  const detector = path.join(dir, 'ImageDetection.mlmodelc');
  fs.mkdirSync(detector);
  const made = spawnSync('/usr/bin/python3', [path.join(ROOT, 'tools', 'make_models.py'),
    '--bench', path.join(detector, 'model.onnx')], { stdio: 'inherit' });
  if (made.status !== 0) throw new Error('could not build the benchmark detector');
  fs.symlinkSync(path.join(ROOT, 'models', 'ImageClassify.mlmodelc'),
    path.join(dir, 'ImageClassify.mlmodelc'));
  return dir;
}

module.exports = { yoloBenchModels };

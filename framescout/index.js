'use strict';
// The package's CommonJS entry: the native module's four functions and, beside them, the
// JavaScript layer that says what a detection row means (js/detections.js).
//
// The native module is looked for in this order: FRAMESCOUT_MODULE (a specific build; the test
// suites name the build under test), the build that installing the package made (build/npm/),
// then the CMake preset builds of a source checkout (build/<preset>/framescout/addon/).
const fs = require('node:fs');
const path = require('node:path');
const detections = require('./js/detections');

const FILE_NAME = 'framescout_arm64_mac.node';
const BUILD = path.join(__dirname, '..', 'build');

function candidates() {
  const own = process.env.FRAMESCOUT_MODULE;
  if (own) return [path.resolve(own)];
  return [path.join(BUILD, 'npm', FILE_NAME)].concat(['release', 'asan', 'tsan'].map((preset) =>
    path.join(BUILD, preset, 'framescout', 'addon', FILE_NAME)));
}

function locate() {
  const list = candidates();
  const found = list.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error(`${FILE_NAME} not found (looked at ${list.join(', ')}); ` +
      'reinstall the package (npm rebuild framescout_arm64_mac) or, in a source checkout, ' +
      'build it with: cmake --preset release && cmake --build --preset release');
  }
  return found;
}

// The native exports object is left as the module made it; the package's exports carry the
// same four functions.
const native = require(locate());

module.exports = {
  detect: native.detect,
  init: native.init,
  adjustThreshold: native.adjustThreshold,
  captureScreenRect: native.captureScreenRect,
  DETECTOR_CANVAS: detections.DETECTOR_CANVAS,
  CLASS_NAMES: detections.CLASS_NAMES,
  parseRow: detections.parseRow,
  rowToImage: detections.rowToImage,
};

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
const api = require('./js/api');
const { CODES } = require('./js/errors');
const { version } = require('../package.json');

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

// The models run on oneDNN over OpenMP. By default libgomp's threads spin for 300000 rounds
// (milliseconds) after every parallel region before they sleep: with the other core busy (the
// host application, a second detect) such a spinning thread holds the core its team-mate needs,
// and a forward stalled several-fold. Sleeping at once is no cure: waking a sleeping thread took
// about 75 us here, paid at each of a forward's primitives, and a two-thread forward was hardly
// faster than a one-thread one. So the threads spin for 3000 rounds (about 35 us): enough to
// bridge the gap between two primitives of a forward, short enough to give the core up as soon
// as the forward ends. libgomp reads this once, when the module loads it, so it is set here
// before the module is. A policy the caller set stays.
if (process.env.OMP_WAIT_POLICY === undefined && process.env.GOMP_SPINCOUNT === undefined) {
  process.env.GOMP_SPINCOUNT = '3000';
}

// The native exports object is left as the module made it; the package's exports carry the
// same four functions, then the JavaScript layer and the promise API.
const native = require(locate());

/** Resolves to a detector once both models of the folder are loaded. */
function load(dir, options) {
  return api.load(native, dir, options);
}

/** The encoded image with labelled boxes drawn on it, as a PNG Buffer (runs synchronously). */
function annotateImage(image, boxes) {
  return native.annotateImage(image, boxes);
}

module.exports = {
  detect: native.detect,
  init: native.init,
  adjustThreshold: native.adjustThreshold,
  captureScreenRect: native.captureScreenRect,
  DETECTOR_CANVAS: detections.DETECTOR_CANVAS,
  CLASS_NAMES: detections.CLASS_NAMES,
  parseRow: detections.parseRow,
  rowToImage: detections.rowToImage,
  load,
  annotateImage,
  ERROR_CODES: CODES,
  version,
};

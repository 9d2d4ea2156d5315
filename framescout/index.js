'use strict';
// Loads the native module built by the project's CMake build. FRAMESCOUT_MODULE names a
// specific build of it (the test suites use this to load the build under test).
const fs = require('node:fs');
const path = require('node:path');

const FILE_NAME = 'framescout_arm64_mac.node';
const BUILD = path.join(__dirname, '..', 'build');

function candidates() {
  const own = process.env.FRAMESCOUT_MODULE;
  if (own) return [path.resolve(own)];
  return ['release', 'asan', 'tsan'].map((preset) =>
    path.join(BUILD, preset, 'framescout', 'addon', FILE_NAME));
}

function locate() {
  const list = candidates();
  const found = list.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error(`${FILE_NAME} not found (looked at ${list.join(', ')}); ` +
      'build it with: cmake --preset release && cmake --build --preset release');
  }
  return found;
}

// The models run on oneDNN, whose OpenMP threads by default spin for a while after every
// parallel region. With the other core busy (the host application, a second detect) a spinning
// thread holds the core its team-mate needs, and a forward stalls several-fold; sleeping at
// once costs little. libgomp reads the policy once, when the module loads it, so it is set here
// before the module is. A policy the caller set stays.
if (process.env.OMP_WAIT_POLICY === undefined && process.env.GOMP_SPINCOUNT === undefined) {
  process.env.OMP_WAIT_POLICY = 'PASSIVE';
}

module.exports = require(locate());

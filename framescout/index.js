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

module.exports = require(locate());

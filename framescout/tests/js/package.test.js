'use strict';
// What `npm pack` puts into the package: the module's sources and the CMake that builds them,
// the shipped models, the entries, typings, README and licence, and nothing else.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');

function packedFiles() {
  const run = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'],
    { cwd: ROOT, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout)[0].files.map((f) => f.path).sort();
}

const ALLOWED = [
  /^package\.json$/, /^README\.md$/, /^CHANGELOG\.md$/, /^LICENSE$/,
  /^framescout\/examples\/[\w-]+\.m?js$/, /^CMakeLists\.txt$/, /^cmake\/[\w.-]+\.cmake$/,
  /^framescout\/CMakeLists\.txt$/,
  /^framescout\/index\.(js|mjs|d\.ts|d\.mts)$/, /^framescout\/js\/[\w-]+\.js$/,
  /^framescout\/install\/[\w-]+\.(js|json)$/,
  /^framescout\/(addon|detection|imaging|runtime|system|util)\/.*\.(cpp|h|txt)$/,
  /^framescout\/bin\/framescout\.js$/,
  /^framescout\/models\/(README\.md|Image(Detection|Classify)\.mlmodelc\/model\.onnx)$/,
  /^framescout\/tools\/import_model\.py$/, /^framescout\/tools\/model_import\/\w+\.py$/,
];

test('the package holds only what installing and using the module needs', () => {
  const files = packedFiles();
  const stray = files.filter((f) => !ALLOWED.some((pattern) => pattern.test(f)));
  assert.deepEqual(stray, []);
});

test('the package holds every file the install and the entries use', () => {
  const files = new Set(packedFiles());
  for (const needed of [
    'package.json', 'README.md', 'LICENSE', 'CMakeLists.txt', 'framescout/CMakeLists.txt',
    'framescout/index.js', 'framescout/index.mjs', 'framescout/index.d.ts',
    'framescout/index.d.mts', 'framescout/js/detections.js', 'framescout/install/build_module.js',
    'framescout/install/debian-packages.json', 'framescout/addon/framescout_node.cpp',
    'framescout/models/ImageDetection.mlmodelc/model.onnx',
    'framescout/models/ImageClassify.mlmodelc/model.onnx', 'framescout/tools/import_model.py',
    'framescout/bin/framescout.js', 'framescout/js/api.js', 'framescout/js/labels.js',
    'CHANGELOG.md', 'framescout/examples/photo.js', 'framescout/examples/folder.js',
    'framescout/examples/watch-window.mjs', 'framescout/install/pack_readme.js',
    'framescout/tools/model_import/labels.py',
  ]) {
    assert.ok(files.has(needed), `${needed} is missing from the package`);
  }
  // Every CMake file the install's configure reads travels with the package; only what sits
  // behind an option the install turns off may stay behind.
  const switchedOff = new Set(['stickflash', 'tests', 'bench', 'tools', 'fuzz', 'zoo', 'cmake/Hidapi.cmake']);
  const lists = [...files].filter((f) => f.endsWith('CMakeLists.txt'));
  for (const list of lists) {
    const dir = path.dirname(list);
    const text = fs.readFileSync(path.join(ROOT, list), 'utf8');
    for (const [, sub] of text.matchAll(/add_subdirectory\((\w+)\)/g)) {
      const needed = path.join(dir, sub, 'CMakeLists.txt');
      if (!switchedOff.has(sub)) assert.ok(files.has(needed), `${needed} (from ${list}) is not packed`);
    }
    for (const [, included] of text.matchAll(/include\((cmake\/[\w.]+)\)/g)) {
      if (!switchedOff.has(included)) assert.ok(files.has(included), `${included} is not packed`);
    }
  }
});

test('the Debian packages the install checks are the ones setup installs', () => {
  const { packages } = require('../../install/debian-packages.json');
  const setup = fs.readFileSync(path.join(ROOT, 'scripts', 'setup.sh'), 'utf8');
  const listed = new Set(setup.split(/\s+/));
  assert.deepEqual(packages.filter((p) => !listed.has(p)), []);
});

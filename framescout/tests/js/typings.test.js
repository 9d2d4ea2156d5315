'use strict';
// The typings type-check in strict mode, through require (.cts) and import (.mts), with the
// project's TypeScript (a devDependency: npm install at the checkout's root). The sources in
// typings/ use the package by its name, from a scratch app whose node_modules links to this
// checkout; scripts/test-npm-install.sh checks the same sources against the installed tarball.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const TSC = path.join(ROOT, 'node_modules', 'typescript', 'bin', 'tsc');
const SOURCES = path.join(__dirname, 'typings');

test('the typings type-check in strict mode for require and import', () => {
  assert.ok(fs.existsSync(TSC), `no TypeScript at ${TSC}: run npm install at the checkout's root`);
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-typings-'));
  try {
    fs.mkdirSync(path.join(app, 'node_modules'));
    fs.symlinkSync(ROOT, path.join(app, 'node_modules', 'framescout_arm64_mac'));
    for (const file of fs.readdirSync(SOURCES)) {
      fs.copyFileSync(path.join(SOURCES, file), path.join(app, file));
    }
    const run = spawnSync(process.execPath, [TSC, '-p', app], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  } finally {
    fs.rmSync(app, { recursive: true, force: true });
  }
});

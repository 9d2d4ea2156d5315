'use strict';
// The install step's decisions before it builds: the Debian packages it needs, read from dpkg
// as a stand-in dpkg-query reports them, and the project's own checkout, which it leaves alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const SCRIPT = path.join(ROOT, 'framescout', 'install', 'build_module.js');
const { packages } = require('../../install/debian-packages.json');

// A dpkg-query that answers like the real one for the packages asked: "name ii" when
// installed, "name un" when not, and nothing for names it has never heard of.
function fakeDpkg(notInstalled) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fs-dpkg-'));
  const lines = packages.map((p) => `${p} ${notInstalled.includes(p) ? 'un' : 'ii'}`);
  fs.writeFileSync(path.join(dir, 'dpkg-query'),
    `#!/bin/sh\nprintf '%s\\n' ${lines.map((l) => `'${l}'`).join(' ')}\n`, { mode: 0o755 });
  // cmake must never be reached when packages are missing: a stand-in that leaves a trace.
  fs.writeFileSync(path.join(dir, 'cmake'), `#!/bin/sh\ntouch "${dir}/cmake-ran"\nexit 1\n`,
    { mode: 0o755 });
  return dir;
}

function install(env) {
  return spawnSync(process.execPath, [SCRIPT], {
    encoding: 'utf8',
    env: { ...process.env, FRAMESCOUT_SKIP_BUILD: '', ...env },
  });
}

test('missing Debian packages stop the install with one line naming them', () => {
  const missing = ['libopencv-dnn-dev', 'nlohmann-json3-dev'];
  const bin = fakeDpkg(missing);
  try {
    const run = install({ PATH: `${bin}:${process.env.PATH}`, INIT_CWD: os.tmpdir() });
    assert.equal(run.status, 1, run.stdout + run.stderr);
    const lines = run.stderr.trim().split('\n');
    assert.equal(lines.length, 1, run.stderr);
    assert.equal(lines[0], 'framescout: missing Debian packages: libopencv-dnn-dev ' +
      'nlohmann-json3-dev; install them with: sudo apt-get install libopencv-dnn-dev ' +
      'nlohmann-json3-dev');
    assert.equal(fs.existsSync(path.join(bin, 'cmake-ran')), false);
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

test('an npm install inside the project\'s own checkout builds nothing', () => {
  const bin = fakeDpkg([]);
  try {
    const run = install({ PATH: `${bin}:${process.env.PATH}`, INIT_CWD: ROOT });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /source checkout: build with cmake --preset release/);
    assert.equal(fs.existsSync(path.join(bin, 'cmake-ran')), false);
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

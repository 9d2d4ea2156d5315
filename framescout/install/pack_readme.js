'use strict';
// npm shows the README.md at the package's root. The checkout's README.md describes the whole
// project; the package gets framescout/README.npm.md in its place while npm packs it
// (prepack), and the checkout's own is put back afterwards (postpack).
//   node pack_readme.js prepack | postpack
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const README = path.join(ROOT, 'README.md');
const PACKAGE_README = path.join(ROOT, 'framescout', 'README.npm.md');
const KEPT = path.join(ROOT, 'build', 'README.project.md');

function restore() {
  if (fs.existsSync(KEPT)) fs.renameSync(KEPT, README);
}

function prepack() {
  // A pack that stopped half-way left the project's README aside: put it back first.
  restore();
  fs.mkdirSync(path.dirname(KEPT), { recursive: true });
  fs.renameSync(README, KEPT);
  fs.copyFileSync(PACKAGE_README, README);
}

const action = { prepack, postpack: restore }[process.argv[2]];
if (!action) {
  process.stderr.write('usage: node pack_readme.js prepack | postpack\n');
  process.exit(2);
}
action();

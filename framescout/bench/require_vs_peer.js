'use strict';
// require() alone: ours against the peer's two packages (sharp and onnxruntime-node), each run a
// fresh node process that times its own require with the high-resolution clock and counts the
// shared libraries mapped once it returns (/proc/self/maps). The sides alternate (which goes
// first swaps every round); the table gives medians and ranges.
//
//   ONNXRUNTIME_NODE_INSTALL=skip npm install --prefix framescout/bench     (once)
//   node framescout/bench/require_vs_peer.js [--rounds N]
//
// The module comes from FRAMESCOUT_MODULE, else build/release (see framescout/index.js).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { cpuIsa } = require('./cpu_isa.js');

const ROOT = path.resolve(__dirname, '..');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// Distinct shared objects in the process's mappings.
function sharedLibraries() {
  const maps = fs.readFileSync('/proc/self/maps', 'utf8');
  const files = new Set();
  for (const line of maps.split('\n')) {
    const file = line.split(/\s+/).slice(5).join(' ');
    if (/\.so(\.|$)|\.node$/.test(file)) files.add(file);
  }
  return files.size;
}

function worker(side) {
  const before = sharedLibraries();
  const t0 = process.hrtime.bigint();
  if (side === 'ours') {
    require(path.join(ROOT, 'index.js'));
  } else {
    require('sharp');
    require('onnxruntime-node');
  }
  const requireMs = Number(process.hrtime.bigint() - t0) / 1e6;
  process.stdout.write(JSON.stringify({ requireMs, libraries: sharedLibraries(), nodeLibraries: before }) + '\n');
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function main() {
  if (process.argv[2] === '--worker') {
    worker(process.argv[3]);
    return;
  }
  const rounds = Number(option('--rounds', '15'));
  const runs = { ours: [], peer: [] };
  for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0 ? ['ours', 'peer'] : ['peer', 'ours']) {
      const run = spawnSync(process.execPath, [__filename, '--worker', side],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      if (run.status !== 0) throw new Error(`${side} failed`);
      runs[side].push(JSON.parse(run.stdout.trim().split('\n').pop()));
    }
  }
  const m = (side, key) => median(runs[side].map((r) => r[key]));
  const range = (side) => {
    const v = runs[side].map((r) => r.requireMs);
    return `${Math.min(...v).toFixed(1)}-${Math.max(...v).toFixed(1)}`;
  };
  console.log(`require() alone, ours vs sharp + onnxruntime-node, fresh process each, ${rounds} ` +
    `alternated rounds, medians; ${cpuIsa()}`);
  console.log('| side | require (ms) | range (ms) | shared libraries mapped after (node alone) |');
  console.log('|---|---:|---:|---:|');
  for (const side of ['ours', 'peer']) {
    console.log(`| ${side === 'ours' ? 'framescout' : 'sharp + onnxruntime-node'} | ` +
      `${m(side, 'requireMs').toFixed(1)} | ${range(side)} | ${m(side, 'libraries')} ` +
      `(${m(side, 'nodeLibraries')}) |`);
  }
  console.log(`ratio ours / peer: ${(m('ours', 'requireMs') / m('peer', 'requireMs')).toFixed(2)}`);
}

main();

'use strict';
// Forward time of every full-size zoo model on our runtime and on ONNX Runtime
// (onnxruntime-node), alternated round by round, on 1 and 2 threads; then the same with both
// held to AVX2, in a child run by under_avx2.js (oneDNN by ONEDNN_MAX_CPU_ISA, ONNX Runtime by
// its cpuid answers).
//
//   cd framescout/zoo && ONNXRUNTIME_NODE_INSTALL=skip npm ci
//   node framescout/bench/zoo_vs_onnxruntime.js BUILD_DIR [rounds] [--only a,b] [--no-cap]
//        [--zoo DIR]
//
// BUILD_DIR is a release build with fs_forward_server; the full-size zoo is written to
// BUILD_DIR/framescout/zoo/full (models older than their generator are made again), or --zoo
// names a zoo made earlier, taken as it is. Ours is
// oneDNN (FRAMESCOUT_RUNTIME=onednn); a model oneDNN refuses is timed on OpenCV dnn and marked.
// Each model also gets one ONEDNN_VERBOSE=1 forward, to count the primitives that ran on a
// reference ("ref") implementation. Prints the CPU's ISA and the one oneDNN reports, a table
// per ISA setting with medians and ours / ORT, and the geometric mean per thread count.

const { execFileSync, spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');

function requireOrt() {
  for (const dir of [__dirname, path.join(__dirname, '..', 'zoo')]) {
    try {
      return require(require.resolve('onnxruntime-node', { paths: [dir] }));
    } catch (e) { /* the next place */ }
  }
  throw new Error('onnxruntime-node is not installed: cd framescout/zoo && '
    + 'ONNXRUNTIME_NODE_INSTALL=skip npm ci');
}
const ort = requireOrt();
const { randomInput, timeOrt } = require('./ort_timing');
const capped = Boolean(process.env.FS_MASKED_ORT_MODULES);

const args = process.argv.slice(2);
const flag = (name) => { const i = args.indexOf(name); return i < 0 ? null : args.splice(i, 2)[1]; };
const only = flag('--only');
const givenZoo = flag('--zoo');
const noCap = args.includes('--no-cap');
const positional = args.filter((a) => !a.startsWith('--'));
const buildDir = path.resolve(positional[0] || 'build/release');
const rounds = Number(positional[1] || 7);
const server = path.join(buildDir, 'framescout', 'bench', 'fs_forward_server');
const zooDir = givenZoo ? path.resolve(givenZoo) : path.join(buildDir, 'framescout', 'zoo', 'full');

function makeZoo() {
  if (givenZoo) return JSON.parse(fs.readFileSync(path.join(zooDir, 'zoo.json'), 'utf8')).models;
  const generator = path.join(__dirname, '..', 'zoo', 'make_zoo.py');
  const extra = only ? ['--only', only] : [];
  execFileSync('/usr/bin/python3', [generator, zooDir, '--full', '--if-stale', ...extra],
    { stdio: 'inherit' });
  return JSON.parse(fs.readFileSync(path.join(zooDir, 'zoo.json'), 'utf8')).models;
}

function cpuIsa() {
  const flags = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^flags\s*:(.*)$/m) || ['', ''])[1]
    .trim().split(/\s+/);
  const model = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:(.*)$/m) || ['', '?'])[1];
  const has = ['avx512f', 'avx512_vnni', 'avx512_bf16', 'avx2', 'fma'].filter((f) => flags.includes(f));
  const cap = capped ? '; held to AVX2 on both sides (ONEDNN_MAX_CPU_ISA, ONNX Runtime cpuid masked)' : '';
  return `${model.trim()}; flags: ${has.join(' ') || 'no avx2'}${cap}`;
}

// One verbose forward: the ISA line oneDNN prints and the primitives that ran on "ref" kernels.
function verboseRun(folder, side) {
  const out = spawnSync(server, [], {
    input: `load ${folder} ${side}\nrun\n`, encoding: 'utf8', maxBuffer: 1 << 28,
    env: { ...process.env, ONEDNN_VERBOSE: '1', DNNL_VERBOSE: '1',
      FRAMESCOUT_RUNTIME: 'onednn', OMP_NUM_THREADS: '1' },
  });
  const lines = `${out.stdout}\n${out.stderr}`.split('\n');
  const isa = (lines.find((l) => /_verbose,info,cpu,isa:/.test(l)) || '').replace(/.*isa:/, '');
  const refs = new Set();
  for (const l of lines) {
    const f = l.split(',');
    if (/_verbose$/.test(f[0]) && f.includes('exec')) {
      const impl = f.find((x) => /^ref|:ref|ref:/.test(x));
      if (impl) refs.add(`${f[f.indexOf('exec') + 2] || '?'}:${impl}`);
    }
  }
  return { isa, refs: [...refs] };
}

function startServer(env, threads) {
  const child = spawn(server, [], {
    env: { ...process.env, ...env, GOMP_SPINCOUNT: '3000', OMP_NUM_THREADS: String(threads),
      FRAMESCOUT_OPENCV_THREADS: String(threads) },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  // OpenCV's refusals run over several lines: the first is the answer, the rest belong to it.
  lines.on('line', (line) => { if (waiting.length) waiting.shift()(line); });
  return {
    ask: (c) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(`${c}\n`); }),
    stop: () => child.stdin.end(),
  };
}

function cpuList() {
  return execFileSync('taskset', ['-p', '-c', String(process.pid)], { encoding: 'utf8' })
    .trim().split(': ').pop();
}
function pinTo(cpus) {
  execFileSync('taskset', ['-a', '-p', '-c', cpus, String(process.pid)], { stdio: 'ignore' });
}
const lastCpu = (list) => list.split(',').pop().split('-').pop();
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function benchPass(models, label) {
  const rows = [];
  const allCpus = cpuList();
  for (const threads of [1, 2]) {
    pinTo(threads === 1 ? lastCpu(allCpus) : allCpus);
    const onednn = startServer({ FRAMESCOUT_RUNTIME: 'onednn' }, threads);
    const opencv = startServer({ FRAMESCOUT_RUNTIME: 'opencv' }, threads);
    for (const m of models) {
      const folder = path.join(zooDir, m.folder);
      let ours = onednn;
      let runtime = 'oneDNN';
      let loaded = await onednn.ask(`load ${folder} ${m.side}`);
      let refusal = '';
      if (loaded !== 'ok') {
        refusal = loaded.replace(/^error /, '');
        ours = opencv;
        runtime = 'OpenCV';
        loaded = await opencv.ask(`load ${folder} ${m.side}`);
      }
      const row = { model: `${m.name}-op${m.opset}`, threads, runtime, refusal };
      rows.push(row);
      if (loaded !== 'ok') {
        row.runtime = 'none';
        row.refusal = `${refusal}; OpenCV: ${loaded.replace(/^error /, '')}`;
        continue;
      }
      const session = await ort.InferenceSession.create(path.join(folder, 'model.onnx'), {
        intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential',
        extra: { session: { intra_op: { allow_spinning: '0' } } },
      });
      const feeds = { [session.inputNames[0]]: randomInput(ort, m.side) };
      const ourTimes = [];
      const ortTimes = [];
      for (let round = -2; round < rounds; round += 1) {
        const a = Number(await ours.ask('run'));
        const b = await timeOrt(session, feeds);
        if (round >= 0) { ourTimes.push(a); ortTimes.push(b); }
      }
      await session.release();
      Object.assign(row, { ours: median(ourTimes), ort: median(ortTimes) });
      row.ratio = row.ours / row.ort;
      process.stderr.write(`${label} ${row.model} ${threads}t ${row.runtime} ${row.ours.toFixed(1)} ms `
        + `ORT ${row.ort.toFixed(1)} ms\n`);
    }
    onednn.stop();
    opencv.stop();
  }
  return rows;
}

function printPass(label, rows, verbose) {
  console.log(`\n### ${label}: medians of ${rounds} alternated rounds, ms`);
  console.log('| model | threads | runtime | ours | ONNX Runtime | ours / ORT | reference kernels |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const refs = r.threads === 1 ? (verbose[r.model] || []).join(' ') || '-' : '';
    if (r.ours === undefined) {
      console.log(`| ${r.model} | ${r.threads} | does not load | | | | ${r.refusal} |`);
      continue;
    }
    const note = r.runtime === 'OpenCV' ? ` (oneDNN: ${r.refusal})` : '';
    console.log(`| ${r.model} | ${r.threads} | ${r.runtime}${note} | ${r.ours.toFixed(2)} | `
      + `${r.ort.toFixed(2)} | ${r.ratio.toFixed(2)} | ${refs} |`);
  }
  for (const threads of [1, 2]) {
    const ratios = rows.filter((r) => r.threads === threads && r.ratio !== undefined);
    const onOnednn = ratios.filter((r) => r.runtime === 'oneDNN');
    const geo = (list) => (list.length
      ? Math.exp(list.reduce((s, r) => s + Math.log(r.ratio), 0) / list.length).toFixed(2) : '-');
    const worst = ratios.reduce((w, r) => (r.ratio > (w ? w.ratio : 0) ? r : w), null);
    console.log(`geometric mean ours / ORT, ${threads} thread(s): ${geo(ratios)} over ${ratios.length} models `
      + `(${geo(onOnednn)} over the ${onOnednn.length} on oneDNN); highest ${worst ? `${worst.model} ${worst.ratio.toFixed(2)}` : '-'}`);
  }
}

async function main() {
  let models = makeZoo();
  if (only) models = models.filter((m) => only.split(',').includes(m.name));
  console.log(`CPU: ${cpuIsa()}`);
  console.log(`ONNX Runtime ${ort.env.versions ? ort.env.versions.common : ''}, full-size zoo in ${zooDir}`);
  const label = capped ? 'AVX2 on both sides' : 'native ISA';
  const verbose = {};
  let isa = '';
  for (const m of models) {
    const v = verboseRun(path.join(zooDir, m.folder), m.side);
    isa = isa || v.isa;
    verbose[`${m.name}-op${m.opset}`] = v.refs;
  }
  console.log(`\noneDNN reports (${label}): ${isa || 'nothing (no model loaded on oneDNN)'}`);
  printPass(label, await benchPass(models, label), verbose);
  if (!noCap && !capped) {
    const again = [path.join(__dirname, 'under_avx2.js'), buildDir, __filename, buildDir,
      String(rounds), '--no-cap', '--zoo', zooDir, ...(only ? ['--only', only] : [])];
    const run = spawnSync(process.execPath, again, { stdio: 'inherit' });
    if (run.status !== 0) throw new Error('the AVX2 pass failed');
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

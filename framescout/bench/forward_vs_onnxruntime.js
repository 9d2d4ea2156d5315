'use strict';
// Forward time of each model on framescout's runtimes and on ONNX Runtime (onnxruntime-node),
// side by side: every round runs each runtime once, in turn, on 1 and then 2 threads.
//
//   cd framescout/bench && ONNXRUNTIME_NODE_INSTALL=skip npm install
//   node framescout/bench/forward_vs_onnxruntime.js BUILD_DIR [rounds]
//
// BUILD_DIR is a build of the project (build/release): its fs_forward_server runs framescout's
// runtimes, its generated models join the two shipped ones. ONNX Runtime runs with its
// spin-waiting off. One-thread rounds run every runtime on the same CPU (taskset).

const { execFileSync, spawn } = require('child_process');
const path = require('path');
const readline = require('readline');
const ort = require('onnxruntime-node');
const { randomInput, timeOrt } = require('./ort_timing');

const [buildDir, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 15);
const server = path.resolve(buildDir, 'framescout', 'bench', 'fs_forward_server');
const generated = path.resolve(buildDir, 'framescout', 'tools', 'generated-models');
const shipped = path.resolve(__dirname, '..', 'models');
const models = [
  { name: 'yolov5n-sized detector', folder: path.join(generated, 'BenchDetection.mlmodelc'), side: 640 },
  { name: 'MobileNet-style classifier', folder: path.join(generated, 'MobileNetClassify.mlmodelc'), side: 224 },
  { name: 'shipped detector', folder: path.join(shipped, 'ImageDetection.mlmodelc'), side: 640 },
  { name: 'shipped classifier', folder: path.join(shipped, 'ImageClassify.mlmodelc'), side: 224 },
];

// One forward_server child: a line out, a line back.
// The OpenMP wait policy the module itself sets (index.js) unless one is given.
const waitPolicy = process.env.OMP_WAIT_POLICY === undefined
  && process.env.GOMP_SPINCOUNT === undefined ? { GOMP_SPINCOUNT: '3000' } : {};

function startServer(runtime, threads) {
  const child = spawn(server, [], {
    env: { ...process.env, ...waitPolicy, FRAMESCOUT_RUNTIME: runtime,
      OMP_NUM_THREADS: String(threads), FRAMESCOUT_OPENCV_THREADS: String(threads) },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()(line));
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  return {
    ask(command) {
      return new Promise((resolve) => { waiting.push(resolve); child.stdin.write(command + '\n'); });
    },
    log: () => log,
    stop() { child.stdin.end(); },
  };
}

// The CPUs this process may run on ("0-1"), and pinning it with all its threads to some of them:
// the servers started afterwards inherit it. A one-thread round runs every runtime on the same
// CPU: the CPUs of a virtual machine differed in speed by up to half here, for minutes at a time
// (whatever else the host ran on them), and the scheduler leaves each process where it is.
function cpuList() {
  const out = execFileSync('taskset', ['-p', '-c', String(process.pid)], { encoding: 'utf8' });
  return out.trim().split(': ').pop();
}

function pinTo(cpus) {
  execFileSync('taskset', ['-a', '-p', '-c', cpus, String(process.pid)], { stdio: 'ignore' });
}

function lastCpu(list) {
  return list.split(',').pop().split('-').pop();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function ortSession(file, threads) {
  return ort.InferenceSession.create(file, {
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    extra: { session: { intra_op: { allow_spinning: '0' } } },
  });
}

async function main() {
  const rows = [];
  const allCpus = cpuList();
  for (const threads of [1, 2]) {
    pinTo(threads === 1 ? lastCpu(allCpus) : allCpus);
    const onednn = startServer('onednn', threads);
    const opencv = startServer('opencv', threads);
    for (const model of models) {
      const { folder } = model;
      const loaded = [await onednn.ask(`load ${folder} ${model.side}`),
        await opencv.ask(`load ${folder} ${model.side}`)];
      const session = await ortSession(path.join(folder, 'model.onnx'), threads);
      const feeds = { [session.inputNames[0]]: randomInput(ort, model.side) };
      const times = { onednn: [], opencv: [], ort: [] };
      for (let round = -3; round < rounds; round += 1) {
        const a = loaded[0] === 'ok' ? Number(await onednn.ask('run')) : NaN;
        const b = loaded[1] === 'ok' ? Number(await opencv.ask('run')) : NaN;
        const c = await timeOrt(session, feeds);
        if (round >= 0) { times.onednn.push(a); times.opencv.push(b); times.ort.push(c); }
      }
      await session.release();
      rows.push({ model: model.name, threads, onednn: median(times.onednn),
        opencv: median(times.opencv), ort: median(times.ort) });
    }
    onednn.stop();
    opencv.stop();
  }
  console.log(`medians of ${rounds} interleaved rounds, ms`);
  console.log('| model | threads | oneDNN | OpenCV | ONNX Runtime | oneDNN / ORT | OpenCV / ORT |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.model} | ${r.threads} | ${r.onednn.toFixed(2)} | ${r.opencv.toFixed(2)} | `
      + `${r.ort.toFixed(2)} | ${(r.onednn / r.ort).toFixed(2)} | ${(r.opencv / r.ort).toFixed(2)} |`);
  }
  // Peak resident memory of a process that loads both shipped models and runs each once.
  for (const runtime of ['onednn', 'opencv']) {
    const s = startServer(runtime, 2);
    for (const model of models.slice(2)) {
      await s.ask(`load ${model.folder} ${model.side}`);
      await s.ask('run');
    }
    console.log(`peak RSS, shipped models on ${runtime}: ${await s.ask('rss')} kB`);
    s.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

'use strict';
// Capture + detect against detect on a PNG of the same pixels: calls per second with four in
// flight. A 1920 x 1080 Xvfb (started here with xvfb-run when DISPLAY is unset), the test window
// program's 1280 x 720 window (class "Zentavio") at +100+80 painted with two coloured quarters,
// and the same pixels written as a PNG here. Each measurement is a fresh node process; the two
// sides alternate (which goes first swaps every round); the table gives medians.
//
//   cmake --build --preset release --target framescout_arm64_mac zentavio_window
//   node framescout/bench/capture_detect_vs_png.js [--rounds N] [--calls N] [--models DIR] [--yolo]
//
// --models  folder with ImageDetection.mlmodelc and ImageClassify.mlmodelc (default: the shipped
//           models, framescout/models)
// --yolo    the YOLOv5n-sized benchmark detector beside the shipped classifier instead
// --rounds  alternated rounds (default 5); --calls calls per measurement (default 60)
// The module comes from FRAMESCOUT_MODULE, else build/release (see framescout/index.js); the
// window program from ZENTAVIO_WINDOW, else build/release.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { yoloBenchModels } = require('./bench_models.js');
const { cpuIsa } = require('./cpu_isa.js');

const ROOT = path.resolve(__dirname, '..');
const REPO = path.resolve(ROOT, '..');
const { encodePng } = require(path.join(ROOT, 'tools', 'png.js'));

const WINDOW = { x: 100, y: 80, width: 1280, height: 720 };
const FILLS = [[0, 0, 640, 360, 0xff2020], [640, 360, 640, 360, 0x20ff20]];
const IN_FLIGHT = 4;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// The window's pixels: black, with the fills the window program paints.
function windowPng() {
  const { width, height } = WINDOW;
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  for (const [fx, fy, fw, fh, rgb] of FILLS) {
    for (let y = fy; y < fy + fh; y++) {
      for (let x = fx; x < fx + fw; x++) {
        const i = (y * width + x) * 4;
        rgba[i] = rgb >> 16;
        rgba[i + 1] = (rgb >> 8) & 255;
        rgba[i + 2] = rgb & 255;
      }
    }
  }
  return encodePng(width, height, rgba);
}

// ---- one measurement in its own process ---------------------------------------------------

async function worker(side, modelsDir, pngFile, calls) {
  const framescout = require(path.join(ROOT, 'index.js'));
  framescout.init(modelsDir, 0);
  const base64 = fs.readFileSync(pngFile).toString('base64');
  const { x, y, width, height } = WINDOW;
  const once = side === 'capture'
    ? () => framescout.captureScreenRect(x, y, x + width, y + height)
    : () => framescout.detect(base64);
  while ((await once()) === '') await new Promise((r) => setTimeout(r, 5));
  for (let i = 0; i < 3; i++) await once();
  let started = 0;
  const t0 = process.hrtime.bigint();
  const lane = async () => {
    while (started < calls) {
      started++;
      const answer = await once();
      if (!answer.startsWith('{')) throw new Error(`unexpected answer ${answer}`);
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, lane));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const answer = JSON.parse(await once());
  process.stdout.write(JSON.stringify({ callsPerSecond: calls / seconds, rows: answer.data,
    imageSize: answer.image_size }) + '\n');
}

// ---- the parent, on the X server ----------------------------------------------------------

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function openWindow() {
  const program = process.env.ZENTAVIO_WINDOW ||
    path.join(REPO, 'build', 'release', 'framescout', 'tests', 'js', 'zentavio_window');
  const args = ['--geometry', `${WINDOW.width}x${WINDOW.height}+${WINDOW.x}+${WINDOW.y}`];
  for (const [fx, fy, fw, fh, rgb] of FILLS) {
    args.push('--fill', `${fx},${fy},${fw},${fh},${rgb.toString(16).padStart(6, '0')}`);
  }
  // The window lives until its standard input ends.
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('ready')) resolve(child);
    });
    child.on('exit', (code) => reject(new Error(`window program exited with ${code}`)));
  });
}

async function main() {
  const side = process.argv[2] === '--worker' ? process.argv[3] : null;
  if (side) {
    await worker(side, process.argv[4], process.argv[5], Number(process.argv[6]));
    return;
  }
  if (!process.env.DISPLAY) {
    const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24 -nolisten tcp',
      process.execPath, __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
    process.exit(run.status === null ? 1 : run.status);
  }
  const rounds = Number(option('--rounds', '5'));
  const calls = Number(option('--calls', '60'));
  const yolo = process.argv.includes('--yolo');
  const modelsDir = yolo ? yoloBenchModels()
    : path.resolve(option('--models', path.join(ROOT, 'models')));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'framescout-capture-detect-'));
  const pngFile = path.join(dir, 'window.png');
  fs.writeFileSync(pngFile, windowPng());
  const window = await openWindow();
  const runs = { capture: [], png: [] };
  try {
    for (let round = 0; round < rounds; round++) {
      for (const s of round % 2 === 0 ? ['capture', 'png'] : ['png', 'capture']) {
        const run = spawnSync(process.execPath, [__filename, '--worker', s, modelsDir, pngFile,
          String(calls)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
        if (run.status !== 0) throw new Error(`${s} failed`);
        runs[s].push(JSON.parse(run.stdout.trim().split('\n').pop()));
      }
    }
  } finally {
    window.stdin.end();
  }
  const cps = (s) => median(runs[s].map((r) => r.callsPerSecond));
  const same = JSON.stringify(runs.capture[0].rows) === JSON.stringify(runs.png[0].rows);
  console.log(`Capture + detect vs detect on a PNG of the same pixels (${WINDOW.width}x` +
    `${WINDOW.height} window on a 1920x1080 Xvfb, PNG ${fs.statSync(pngFile).size} bytes), ` +
    `${IN_FLIGHT} in flight, ${calls} calls, ${rounds} alternated rounds, medians, ` +
    `${yolo ? 'YOLOv5n-sized detector' : 'models of ' + modelsDir}; ${cpuIsa()}`);
  console.log('| capture + detect (calls/s) | detect on the PNG (calls/s) | ratio | same rows |');
  console.log('|---:|---:|---:|---|');
  console.log(`| ${cps('capture').toFixed(1)} | ${cps('png').toFixed(1)} | ` +
    `${(cps('capture') / cps('png')).toFixed(2)} | ${same ? 'yes' : 'no'} |`);
  if (yolo) fs.rmSync(modelsDir, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

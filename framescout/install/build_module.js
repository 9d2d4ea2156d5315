'use strict';
// Builds the native module when the package is installed as a dependency (from the registry
// tarball, a path or a git URL): the project's own CMake, configured for the module alone, then
// the .node file copied to build/npm/. Nothing is downloaded here: the Node-API headers come
// from the node-api-headers package, everything else from Debian packages that must be there.
//   FRAMESCOUT_SKIP_BUILD=1     skip the build (a prebuilt module named by FRAMESCOUT_MODULE)
//   CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default: the number of processors)
//   FRAMESCOUT_BUILD_VERBOSE=1  show CMake's own output as it comes
// It prints one line per step. npm keeps an install script's output to itself unless it fails
// or runs with --foreground-scripts, so the lines also go to the terminal when there is one.
// CMake's own output is kept and shown only when a step fails.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const OUT_DIR = path.join(ROOT, 'build', 'npm');
const WORK_DIR = path.join(ROOT, 'build', 'npm-cmake');
const MODULE_FILE = 'framescout_arm64_mac.node';
// Opened only when a model needs the OpenCV dnn fallback, and at the first image (or model
// load) for the pixel library.
const BESIDE_MODULE = ['libframescout_opencv.so', 'framescout_opencv_check',
  'libframescout_pixels.so'];
const { packages: DEBIAN_PACKAGES } = require('./debian-packages.json');

const STEPS = 4;
const VERBOSE = process.env.FRAMESCOUT_BUILD_VERBOSE === '1';
// Kept open for the whole install; null when there is no terminal (CI) or stdout is one.
const terminal = openTerminal();

function openTerminal() {
  if (process.stdout.isTTY) return null;
  try {
    return fs.openSync('/dev/tty', 'w');
  } catch {
    return null;
  }
}

function say(text) {
  const line = `framescout: ${text}\n`;
  process.stdout.write(line);
  if (terminal !== null) {
    try {
      fs.writeSync(terminal, line);
    } catch {
      // the terminal went away; stdout still has the line
    }
  }
}

function step(number, text) {
  say(`[${number}/${STEPS}] ${text}`);
}

function fail(text) {
  process.stderr.write(`framescout: ${text}\n`);
  process.exit(1);
}

// `npm install` inside the project's own checkout runs this script too; that checkout builds
// with the CMake presets instead.
function isOwnCheckout() {
  const from = process.env.INIT_CWD;
  return Boolean(from) && path.resolve(from) === ROOT &&
    fs.existsSync(path.join(ROOT, 'CMakePresets.json'));
}

function missingDebianPackages() {
  const query = spawnSync('dpkg-query', ['-W', '-f=${Package} ${db:Status-Abbrev}\n',
    ...DEBIAN_PACKAGES], { encoding: 'utf8' });
  if (query.error) return []; // not a Debian system: CMake will name what it cannot find
  const installed = new Set(query.stdout.split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter(([, status]) => status === 'ii')
    .map(([name]) => name.split(':')[0]));
  return DEBIAN_PACKAGES.filter((p) => !installed.has(p));
}

function nodeApiIncludeDir() {
  try {
    return require('node-api-headers').include_dir;
  } catch {
    const system = '/usr/include/node';
    return fs.existsSync(path.join(system, 'node_api.h')) ? system : null;
  }
}

// The last lines of a failed step's output are all a user needs to see what went wrong.
const SHOWN_ON_FAILURE = 60;

function run(command, args) {
  const result = spawnSync(command, args, {
    cwd: ROOT,
    stdio: VERBOSE ? 'inherit' : ['ignore', 'pipe', 'pipe'],
    encoding: 'utf8',
    maxBuffer: 256 * 1024 * 1024,
  });
  if (result.error) fail(`cannot run ${command}: ${result.error.message}`);
  if (result.status !== 0) {
    if (!VERBOSE) {
      const output = `${result.stdout}${result.stderr}`.trimEnd().split('\n');
      process.stderr.write(`${output.slice(-SHOWN_ON_FAILURE).join('\n')}\n`);
    }
    fail(`${command} ${args.join(' ')} failed (exit status ${result.status}); its output is above`);
  }
}

function build(includeDir) {
  step(2, 'configuring the module build (cmake)');
  run('cmake', ['-S', ROOT, '-B', WORK_DIR, '-DCMAKE_BUILD_TYPE=Release',
    '-DBUILD_STICKFLASH=OFF', '-DBUILD_TESTING=OFF', '-DBUILD_BENCHMARKS=OFF',
    '-DBUILD_FUZZERS=OFF', '-DFRAMESCOUT_DEMO_TOOLS=OFF', `-DFS_NODE_API_INCLUDE_DIR=${includeDir}`]);
  const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.cpus().length || 1);
  step(3, `compiling framescout_arm64_mac.node with ${jobs} job${jobs === '1' ? '' : 's'} ` +
    '(a minute or more on a small machine)');
  run('cmake', ['--build', WORK_DIR, '--target', 'framescout_arm64_mac', '--parallel', jobs]);
  const built = fs.readdirSync(WORK_DIR, { recursive: true })
    .filter((file) => path.basename(file) === MODULE_FILE)
    .map((file) => path.join(WORK_DIR, file));
  if (built.length !== 1) fail(`the build left ${built.length} copies of ${MODULE_FILE}`);
  fs.mkdirSync(OUT_DIR, { recursive: true });
  // The OpenCV fallback's library and checker and the pixel library are looked up beside the
  // .node file.
  for (const file of [MODULE_FILE, ...BESIDE_MODULE]) {
    const from = path.join(path.dirname(built[0]), file);
    if (!fs.existsSync(from)) fail(`the build left no ${file} beside ${MODULE_FILE}`);
    fs.copyFileSync(from, path.join(OUT_DIR, file));
  }
  fs.rmSync(WORK_DIR, { recursive: true, force: true });
  step(4, `installed ${path.join(OUT_DIR, MODULE_FILE)}`);
}

function main() {
  if (process.env.FRAMESCOUT_SKIP_BUILD === '1') return say('build skipped (FRAMESCOUT_SKIP_BUILD)');
  if (isOwnCheckout()) {
    return say('source checkout: build with cmake --preset release && cmake --build --preset release');
  }
  if (process.platform !== 'linux') fail(`this build of the module runs on Linux, not ${process.platform}`);
  step(1, 'checking the Debian packages the build needs');
  const missing = missingDebianPackages();
  if (missing.length) {
    fail(`missing Debian packages: ${missing.join(' ')}; install them with: ` +
      `sudo apt-get install ${missing.join(' ')}`);
  }
  const includeDir = nodeApiIncludeDir();
  if (!includeDir) fail('no Node-API headers: the node-api-headers package is missing');
  build(includeDir);
}

main();

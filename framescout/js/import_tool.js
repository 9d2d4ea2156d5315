'use strict';
// Runs the model import tool (tools/import_model.py) with Debian's Python, which carries the
// python3-onnx and python3-numpy modules it needs. FRAMESCOUT_PYTHON names another interpreter.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const TOOL = path.join(__dirname, '..', 'tools', 'import_model.py');
const DEBIAN_PYTHON = '/usr/bin/python3';
const PACKAGES = 'python3-onnx python3-numpy';

function interpreter() {
  return process.env.FRAMESCOUT_PYTHON || DEBIAN_PYTHON;
}

// null when the interpreter runs and has both modules; else the line that says what to install.
function missingModules(python) {
  if (!fs.existsSync(python)) {
    return `${python} is not there: the import tool needs Debian's Python with its ONNX module; ` +
      `install them with: sudo apt-get install python3 ${PACKAGES}`;
  }
  const probe = spawnSync(python, ['-c', 'import onnx, numpy'], { encoding: 'utf8' });
  if (probe.error) return `cannot run ${python}: ${probe.error.message}`;
  if (probe.status !== 0) {
    return `${python} has no ONNX module: install Debian's python3-onnx with: ` +
      `sudo apt-get install ${PACKAGES}`;
  }
  return null;
}

// The tool's exit status, its output going straight to ours.
function runImportTool(args, { module } = {}) {
  const python = interpreter();
  const missing = missingModules(python);
  if (missing) {
    process.stderr.write(`framescout: ${missing}\n`);
    return 3;
  }
  const env = { ...process.env, FRAMESCOUT_NODE: process.env.FRAMESCOUT_NODE || process.execPath };
  if (module) env.FRAMESCOUT_INDEX = module;
  const run = spawnSync(python, [TOOL, ...args], { stdio: 'inherit', env });
  if (run.error) {
    process.stderr.write(`framescout: cannot run ${python}: ${run.error.message}\n`);
    return 1;
  }
  return run.status ?? 1;
}

module.exports = { runImportTool, missingModules, TOOL };

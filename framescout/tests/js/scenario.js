'use strict';
// Runs one scenario in a fresh node process, since the module keeps process-wide state (the
// started load, the cached window). The child's stderr carries the module's log lines.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');

const HELPERS = path.join(__dirname, 'child_helpers.js');

// `body` is the text of an async function body; inside it `fs` is the loaded module, `h` the
// child helpers, and `report(value)` hands a JSON value back to the test. A child still running
// after `limitMs` is killed and reported with `timedOut`; the bound only keeps a child that can
// never end from hanging the suite.
function runScenario(body, { env = {}, args = {}, limitMs = 0 } = {}) {
  const program = `
    const h = require(${JSON.stringify(HELPERS)});
    const fs = h.loadModule();
    const args = ${JSON.stringify(args)};
    const report = (value) => process.stdout.write('@@report ' + JSON.stringify(value) + '\\n');
    (async () => { ${body} })().then(
      () => process.exit(0),
      (error) => { console.error('scenario failed:', error); process.exit(1); });
  `;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', program], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    const timer = limitMs > 0 ? setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, limitMs) : null;
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (timer) clearTimeout(timer);
      const reports = stdout.split('\n').filter((l) => l.startsWith('@@report '))
        .map((l) => JSON.parse(l.slice('@@report '.length)));
      resolve({
        code, signal, timedOut, stdout, stderr, reports, report: reports[reports.length - 1],
      });
    });
  });
}

// Runs `body` in a child once the models have loaded (they load once per child); the child must
// end cleanly.
async function runWithModels(body, args = {}) {
  const run = await runScenario(`
    fs.init(h.MODELS, 0);
    await h.waitForModels(fs);
    ${body}
  `, { args });
  assert.equal(run.code, 0, run.stderr);
  return run;
}

// Lines of the module's own log (each starts with "[Node] ") in the order written.
function logLines(stderr) {
  return stderr.split('\n').filter((l) => l.includes('[Node] '))
    .map((l) => l.slice(l.indexOf('[Node] ')));
}

function count(lines, text) {
  return lines.filter((l) => l === text).length;
}

module.exports = { runScenario, runWithModels, logLines, count };

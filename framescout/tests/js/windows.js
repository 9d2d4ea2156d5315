'use strict';
// Opens stand-ins for the companion window (framescout/tests/js/zentavio_window.cpp) on the test's X
// server.
const { spawn } = require('node:child_process');
const { cellRegion } = require('./expectations');

const PROGRAM = process.env.ZENTAVIO_WINDOW;

function hex([r, g, b]) {
  return ((r << 16) | (g << 8) | b).toString(16).padStart(6, '0');
}

// Resolves once the window is mapped and painted; `lower` puts it below every other window.
// close() destroys it and waits for the program to end.
function openWindow({
  cls = 'Zentavio', x = 0, y = 0, width = 640, height = 640, cells = [], lower = false,
}) {
  const args = ['--class', cls, '--geometry', `${width}x${height}+${x}+${y}`];
  if (lower) args.push('--lower', '1');
  for (const cell of cells) {
    const r = cellRegion(width, height, cell);
    args.push('--fill', `${r.x},${r.y},${r.w},${r.h},${hex(r.colour)}`);
  }
  const child = spawn(PROGRAM, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`window program ended early (${code})`)));
    child.stdout.on('data', (d) => {
      out += d;
      const match = /ready (\d+)/.exec(out);
      if (match) {
        resolve({
          id: Number(match[1]),
          // Moves and resizes the window; resolves once the server has done it.
          move: (mx, my, mw, mh) => new Promise((done) => {
            const seen = out.length;
            const poll = () => (out.indexOf('moved', seen) >= 0 ? done() : setTimeout(poll, 10));
            child.stdin.write(`move ${mx} ${my} ${mw} ${mh}\n`);
            poll();
          }),
          close: async () => {
            child.stdin.end();
            await exited;
          },
        });
      }
    });
  });
}

// Announces a window manager whose stacking list (bottom to top) is `ids`. stop() ends it; its
// check window goes with it while the root properties stay.
function startFakeWindowManager(ids) {
  const child = spawn(process.env.FAKE_WM, ids.map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.stdout.on('data', (d) => {
      if (String(d).includes('ready')) {
        resolve({
          stop: async () => {
            child.stdin.end();
            await exited;
          },
        });
      }
    });
  });
}

module.exports = { openWindow, startFakeWindowManager };

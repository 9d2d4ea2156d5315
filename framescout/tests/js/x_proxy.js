'use strict';
// An X server of the test's own (Xvfb without access control) and a relay in front of it that
// can drop its connections half-way, as a server that dies or a broken link would.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');

// `sharedMemory: false` starts it without the MIT-SHM extension; `display` asks for that display
// number (a server that comes back where an earlier one was).
function startXvfb({ depth = 24, sharedMemory = true, display } = {}) {
  const args = ['-nolisten', 'tcp', '-screen', '0', `1280x800x${depth}`];
  if (!sharedMemory) args.push('-extension', 'MIT-SHM');
  return new Promise((resolve, reject) => {
    const named = display !== undefined;
    const server = spawn('Xvfb', named ? [`:${display}`, ...args] : ['-displayfd', '3', ...args],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const ready = (number) => resolve({
      display: number,
      stop: () => new Promise((r) => {
        server.removeAllListeners('exit');
        server.on('exit', r);
        server.kill();
      }),
    });
    let out = '';
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    if (named) {
      const poll = () => (fs.existsSync(`/tmp/.X11-unix/X${display}`) ? ready(display)
        : setTimeout(poll, 20));
      poll();
      return;
    }
    server.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) ready(Number(out.trim()));
    });
  });
}

function freeDisplay(from) {
  for (let n = from; n < from + 200; n++) {
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no free display number');
}

// Relays display `target` on a display number of its own. In "cut" mode every connection, new or
// held since before, is dropped as soon as the client sends a request after the server's setup
// reply.
async function startRelay(target) {
  const display = freeDisplay(target + 100);
  const socketPath = `/tmp/.X11-unix/X${display}`;
  const state = { mode: 'pass', cuts: 0 };
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(`/tmp/.X11-unix/X${target}`);
    let setupDone = false;
    sockets.add(client);
    sockets.add(upstream);
    const drop = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', drop);
    upstream.on('error', drop);
    client.on('close', drop);
    upstream.on('close', drop);
    upstream.on('data', (d) => {
      setupDone = true;
      client.write(d);
    });
    client.on('data', (d) => {
      if (state.mode === 'cut' && setupDone) {
        state.cuts++;
        drop();
        return;
      }
      upstream.write(d);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(socketPath, resolve);
  });
  return {
    display,
    state,
    stop: () => new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(r);
    }),
  };
}

module.exports = { startXvfb, startRelay };

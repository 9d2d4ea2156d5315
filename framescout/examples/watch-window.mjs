#!/usr/bin/env node
// A watch loop on the application's window: captures it every second and prints what is found
// whenever that changes. Waits while the window is not on screen; stops without a display.
//   node watch-window.mjs MODEL_DIR [rounds]     (rounds: stop after that many captures)
import { setTimeout as sleep } from 'node:timers/promises';
import { load } from 'framescout_arm64_mac';

const [models, rounds = 'Infinity'] = process.argv.slice(2);
if (!models) {
  console.error('usage: node watch-window.mjs MODEL_DIR [rounds]');
  process.exit(2);
}

try {
  const detector = await load(models);
  let last = '';
  for (let round = 0; round < Number(rounds); round++) {
    try {
      const { detections, width, height } = await detector.detect({ window: true });
      const seen = detections.map((d) => d.label).sort().join(', ') || 'nothing';
      if (seen !== last) console.log(`${new Date().toISOString()} ${width}x${height}: ${seen}`);
      last = seen;
    } catch (error) {
      // The window may come and go; without a display there is nothing to wait for.
      if (error.code !== 'ERR_FRAMESCOUT_NO_WINDOW' && error.code !== 'ERR_FRAMESCOUT_CAPTURE') throw error;
      if (last !== 'waiting') console.log(`waiting for the window (${error.code})`);
      last = 'waiting';
    }
    await sleep(1000);
  }
} catch (error) {
  console.error(`${error.message}${error.code ? ` (${error.code})` : ''}`);
  process.exitCode = 1;
}

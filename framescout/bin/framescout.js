#!/usr/bin/env node
'use strict';
// The package's command line:
//   framescout detect <image...> --models DIR [--json] [--draw OUT.png] [--min-score S] [--no-letterbox]
//   framescout import <import tool options>      (see framescout import --help)
//   framescout check DIR
//   framescout --version | --help
// Exit status: 0 all well, 1 a command failed, 2 a usage error, 3 the import tool cannot run.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { runImportTool } = require('../js/import_tool');

const USAGE = `Usage:
  framescout detect <image...> --models DIR [--json] [--draw OUT.png] [--min-score S] [--no-letterbox]
      Runs the detector and the classifier on each image (PNG, JPEG, WebP, BMP, TIFF) and prints
      the labelled boxes in the image's pixels (--json: one JSON object a line). --draw writes a
      copy of the image with the boxes (with several images: OUT-1.png, OUT-2.png, ...).
  framescout import --detector FILE [--labels FILE] [--classifier FILE --scale S ...] --out DIR
      Turns ONNX exports into a model folder (Debian's python3-onnx; framescout import --help).
  framescout check DIR
      Checks a model folder and runs one detection through it.
  framescout --version
`;

class UsageError extends Error {}

function version() {
  return require('../../package.json').version;
}

function loadPackage() {
  return require('..');
}

function drawTarget(draw, index, count) {
  if (count === 1) return draw;
  const ext = path.extname(draw) || '.png';
  return `${draw.slice(0, draw.length - path.extname(draw).length)}-${index + 1}${ext}`;
}

function describe(file, result) {
  const lines = [`${file}: ${result.width}x${result.height}, ${result.detections.length} ` +
    `detection${result.detections.length === 1 ? '' : 's'}, ${result.ms.toFixed(1)} ms`];
  for (const d of result.detections) {
    const b = d.box;
    lines.push(`  ${d.label} ${d.score.toFixed(3)} at x ${b.x.toFixed(1)}, y ${b.y.toFixed(1)}, ` +
      `${b.width.toFixed(1)} x ${b.height.toFixed(1)}`);
  }
  const top = result.classes.slice(0, 3).map((c) => `${c.label} ${c.score.toFixed(3)}`);
  if (top.length) lines.push(`  classes: ${top.join(', ')}`);
  return lines.join('\n');
}

async function detect(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      models: { type: 'string' },
      json: { type: 'boolean', default: false },
      draw: { type: 'string' },
      'min-score': { type: 'string' },
      'no-letterbox': { type: 'boolean', default: false },
    },
  });
  if (!values.models) throw new UsageError('detect needs --models DIR');
  if (positionals.length === 0) throw new UsageError('detect needs at least one image');
  const options = { letterbox: !values['no-letterbox'] };
  if (values['min-score'] !== undefined) {
    options.minScore = Number(values['min-score']);
    if (!Number.isFinite(options.minScore)) throw new UsageError('--min-score takes a number');
  }
  const framescout = loadPackage();
  const detector = await framescout.load(values.models);
  let failed = 0;
  for (const [index, file] of positionals.entries()) {
    try {
      const result = await detector.detect(file, options);
      console.log(values.json ? JSON.stringify({ file, ...result }) : describe(file, result));
      if (values.draw) {
        const out = drawTarget(values.draw, index, positionals.length);
        const boxes = result.detections.map((d) => ({ ...d.box, label: `${d.label} ${d.score.toFixed(2)}` }));
        fs.writeFileSync(out, framescout.annotateImage(fs.readFileSync(file), boxes), { mode: 0o644 });
        if (!values.json) console.log(`  drawn: ${out}`);
      }
    } catch (error) {
      failed++;
      if (values.json) console.log(JSON.stringify({ file, error: { code: error.code, message: error.message } }));
      else console.error(`${error.message} (${error.code})`);
    }
  }
  return failed ? 1 : 0;
}

async function main(argv) {
  const [command, ...rest] = argv;
  switch (command) {
    case 'detect':
      return detect(rest);
    case 'import':
      return runImportTool(rest, { module: require.resolve('..') });
    case 'check':
      if (rest.length !== 1) throw new UsageError('check takes the model folder');
      return runImportTool(['--check', rest[0]], { module: require.resolve('..') });
    case '--version':
    case '-v':
    case 'version':
      console.log(version());
      return 0;
    case undefined:
    case '--help':
    case '-h':
    case 'help':
      process.stdout.write(USAGE);
      return command === undefined ? 2 : 0;
    default:
      throw new UsageError(`unknown command ${JSON.stringify(command)}`);
  }
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; }, (error) => {
  if (error instanceof UsageError || error.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION' ||
      error.code === 'ERR_PARSE_ARGS_INVALID_OPTION_VALUE') {
    process.stderr.write(`framescout: ${error.message}\n\n${USAGE}`);
    process.exitCode = 2;
    return;
  }
  process.stderr.write(`${error.message}${error.code ? ` (${error.code})` : ''}\n`);
  process.exitCode = 1;
});

'use strict';
// The promise API over the native module: load(dir) resolves to a detector once both models
// are loaded, and detector.detect(input) to labelled boxes in the input image's pixels. Every
// failure is a rejected Error with a `code` (js/errors.js).
//
// The native side loads one model folder per process, once: load() checks that the folder
// holds both models before it asks for that load, so a mistyped folder leaves the process free
// to load the right one.
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const { parseRow, rowToImage } = require('./detections');
const { CODES, codedError, withSubject } = require('./errors');
const { readLabels, labelOf } = require('./labels');

const MODEL_FILES = ['ImageDetection.mlmodelc/model.onnx', 'ImageClassify.mlmodelc/model.onnx'];
// How often the load is looked at while it runs: the look is a few field reads, no log line.
const POLL_MS = 10;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function checkFolder(directory) {
  let stat;
  try {
    stat = fs.statSync(directory);
  } catch (error) {
    throw codedError(CODES.MODEL, `model folder ${directory}: ${error.code === 'ENOENT' ? 'no such folder' : error.message}`);
  }
  if (!stat.isDirectory()) throw codedError(CODES.MODEL, `model folder ${directory}: not a folder`);
  for (const name of MODEL_FILES) {
    const file = path.join(directory, name);
    if (!fs.existsSync(file)) throw codedError(CODES.MODEL, `model folder ${directory}: ${name} is missing`);
  }
}

async function loaded(native, directory) {
  for (;;) {
    const status = native.modelStatus();
    if (status.state === 'ready') return;
    if (status.state === 'failed') {
      const where = status.file ? path.relative(directory, status.file) || status.file : directory;
      // One line: loaders' texts may run over several.
      const reason = status.reason.replace(/\s*\n[\s>]*/g, ' ').trim();
      throw codedError(CODES.MODEL, `cannot load the models of ${directory}: ${where}: ${reason}`);
    }
    await sleep(POLL_MS);
  }
}

function numberOption(options, name, fallback) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw codedError(CODES.INVALID_ARG, `options.${name} must be a finite number`, { ErrorClass: TypeError });
  }
  return value;
}

function booleanOption(options, name, fallback) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') {
    throw codedError(CODES.INVALID_ARG, `options.${name} must be true or false`, { ErrorClass: TypeError });
  }
  return value;
}

function optionsObject(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw codedError(CODES.INVALID_ARG, 'options must be an object', { ErrorClass: TypeError });
  }
  return options;
}

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

// A box held inside the image: the detector may reach past its edges.
function clippedBox(box, width, height) {
  const x = clamp(box.x, 0, width);
  const y = clamp(box.y, 0, height);
  return {
    x,
    y,
    width: clamp(box.x + box.width, 0, width) - x,
    height: clamp(box.y + box.height, 0, height) - y,
  };
}

class Detector {
  #native;

  constructor(native, directory, labels) {
    this.#native = native;
    /** The model folder, as an absolute path. */
    this.directory = directory;
    /** Class names of the detector and of the classifier, in index order. */
    this.labels = Object.freeze({ detector: labels.detector, classifier: labels.classifier });
    Object.freeze(this);
  }

  async detect(input, options) {
    const opts = optionsObject(options);
    const minScore = numberOption(opts, 'minScore', 0);
    const letterbox = booleanOption(opts, 'letterbox', true);
    const { run, subject } = await this.#request(input, letterbox);
    let answer;
    try {
      answer = await run();
    } catch (error) {
      throw withSubject(error, subject);
    }
    return this.#result(answer, letterbox, minScore);
  }

  async #request(input, letterbox) {
    const native = this.#native;
    if (input instanceof Uint8Array) {
      return { run: () => native.detectImage(input, letterbox), subject: '' };
    }
    if (typeof input === 'string') {
      let bytes;
      try {
        bytes = await fsp.readFile(input);
      } catch (error) {
        throw codedError(CODES.FILE, `${input}: ${error.message}`, { cause: error });
      }
      return { run: () => native.detectImage(bytes, letterbox), subject: input };
    }
    if (input && typeof input === 'object' && typeof input.base64 === 'string') {
      const bytes = Buffer.from(input.base64, 'base64');
      return { run: () => native.detectImage(bytes, letterbox), subject: 'base64 image' };
    }
    if (input && typeof input === 'object' && input.window === true) {
      return { run: () => native.captureWindow(letterbox), subject: 'window capture' };
    }
    throw codedError(CODES.INVALID_ARG, 'input must be a Buffer or Uint8Array of an encoded ' +
      'image, a file path, { base64 } or { window: true }', { ErrorClass: TypeError });
  }

  #result(answer, letterbox, minScore) {
    const { width, height } = answer;
    const detections = [];
    for (const text of answer.rows) {
      const row = parseRow(text);
      if (row === null || row.objectness < minScore) continue;
      // Letterboxed rows come back in the image's pixels; stretched ones in the detector's frame.
      const box = letterbox ? row : rowToImage(row, [width, height]);
      detections.push({
        label: labelOf(this.labels.detector, row.classIndex),
        classId: row.classIndex,
        score: row.objectness,
        box: clippedBox(box, width, height),
      });
    }
    const classes = answer.values
      .map((score, classId) => ({ label: labelOf(this.labels.classifier, classId), classId, score }))
      .sort((a, b) => b.score - a.score);
    return { detections, classes, width, height, ms: answer.ms };
  }
}

async function load(native, dir, options) {
  if (typeof dir !== 'string' || dir === '') {
    throw codedError(CODES.INVALID_ARG, 'load expects the model folder as a non-empty string', { ErrorClass: TypeError });
  }
  optionsObject(options);
  const directory = path.resolve(dir);
  const status = native.modelStatus();
  if (status.state === 'idle') {
    checkFolder(directory);
  } else if (path.resolve(status.directory) !== directory) {
    throw codedError(CODES.OTHER_FOLDER, `this process already loads the models of ` +
      `${status.directory || 'the working folder'}; one model folder per process, so ${directory} ` +
      'cannot be loaded beside it');
  }
  const labels = await readLabels(directory);
  // Another load() may have started one while the labels were read.
  const now = native.modelStatus();
  if (now.state === 'idle') {
    native.init(directory, 0);
  } else if (path.resolve(now.directory) !== directory) {
    throw codedError(CODES.OTHER_FOLDER, `this process already loads the models of ` +
      `${now.directory}; one model folder per process, so ${directory} cannot be loaded beside it`);
  }
  await loaded(native, directory);
  return new Detector(native, directory, labels);
}

module.exports = { load, Detector, MODEL_FILES };

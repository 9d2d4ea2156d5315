'use strict';
// The names of the detector's and the classifier's classes for a model folder: its labels.json
// when it has one ({ "detector": [...], "classifier": [...] }, as the import tool writes it),
// else the shipped detector's nine names and none for the classifier; "class N" for any index
// beyond the names.
const fsp = require('node:fs/promises');
const path = require('node:path');
const { CLASS_NAMES } = require('./detections');
const { CODES, codedError } = require('./errors');

const LABELS_FILE = 'labels.json';

function nameList(value, key, file) {
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || !value.every((name) => typeof name === 'string')) {
    throw codedError(CODES.LABELS, `${file}: "${key}" must be a list of names`);
  }
  return Object.freeze([...value]);
}

async function readLabels(directory) {
  const file = path.join(directory, LABELS_FILE);
  let text;
  try {
    text = await fsp.readFile(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return { detector: CLASS_NAMES, classifier: Object.freeze([]) };
    throw codedError(CODES.LABELS, `${file}: ${error.message}`, { cause: error });
  }
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    throw codedError(CODES.LABELS, `${file}: not JSON (${error.message})`, { cause: error });
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw codedError(CODES.LABELS, `${file}: expected an object with "detector" and "classifier" lists`);
  }
  return {
    detector: nameList(parsed.detector, 'detector', file) ?? CLASS_NAMES,
    classifier: nameList(parsed.classifier, 'classifier', file) ?? Object.freeze([]),
  };
}

function labelOf(names, index) {
  return names[index] ?? `class ${index}`;
}

module.exports = { LABELS_FILE, readLabels, labelOf };

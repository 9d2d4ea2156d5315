'use strict';
// Errors of the promise API: an Error whose message begins with "framescout: " and whose `code`
// is one of CODES, the same text from one release to the next.

const CODES = Object.freeze({
  MODEL: 'ERR_FRAMESCOUT_MODEL',
  OTHER_FOLDER: 'ERR_FRAMESCOUT_OTHER_FOLDER',
  LABELS: 'ERR_FRAMESCOUT_LABELS',
  NOT_LOADED: 'ERR_FRAMESCOUT_NOT_LOADED',
  FILE: 'ERR_FRAMESCOUT_FILE',
  IMAGE: 'ERR_FRAMESCOUT_IMAGE',
  IMAGE_TOO_LARGE: 'ERR_FRAMESCOUT_IMAGE_TOO_LARGE',
  NO_DISPLAY: 'ERR_FRAMESCOUT_NO_DISPLAY',
  NO_WINDOW: 'ERR_FRAMESCOUT_NO_WINDOW',
  CAPTURE: 'ERR_FRAMESCOUT_CAPTURE',
  INVALID_ARG: 'ERR_INVALID_ARG_TYPE',
  INVALID_VALUE: 'ERR_INVALID_ARG_VALUE',
});

function codedError(code, message, { cause, ErrorClass = Error } = {}) {
  const error = new ErrorClass(`framescout: ${message}`, cause ? { cause } : undefined);
  Object.defineProperty(error, 'code', { value: code, enumerable: true, writable: true, configurable: true });
  return error;
}

// A native rejection with the input it was about named in front of its reason.
function withSubject(error, subject) {
  if (!error || typeof error.code !== 'string' || !error.code.startsWith('ERR_FRAMESCOUT_')) return error;
  return codedError(error.code, subject ? `${subject}: ${error.message}` : error.message);
}

module.exports = { CODES, codedError, withSubject };

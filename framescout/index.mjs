// ES module entry of the package: the same objects as the CommonJS entry (index.js), which
// loads the native module once for both.
import framescout from './index.js';

export const {
  detect, init, adjustThreshold, captureScreenRect,
  DETECTOR_CANVAS, CLASS_NAMES, parseRow, rowToImage,
  load, annotateImage, ERROR_CODES, version,
} = framescout;
export default framescout;

// Typings of the framescout native module.

/**
 * Runs the detector and the classifier on a base64-encoded image (PNG, JPEG, WebP, BMP, TIFF).
 * Characters outside the base64 alphabet (line breaks, spaces) are skipped.
 * Resolves with the result JSON text, or with "" while the models are not initialised or not
 * loaded yet. Never rejects. Throws "image data is empty" synchronously for an empty text or a
 * first argument that is not a string.
 */
export function detect(
  base64Image: string,
  flag?: boolean,
  num1?: number,
  num2?: number,
  num3?: number,
): Promise<string>;

/**
 * Stores the folder that holds "ImageDetection.mlmodelc" and "ImageClassify.mlmodelc" and starts
 * loading them in the background (once per process; later calls only store the folder).
 * Returns 1 at once. Throws "Expected two arguments" with fewer than two arguments.
 */
export function init(directory: string, value: number): number;

/** Kept for compatibility: the thresholds are fixed. Always returns 1. */
export function adjustThreshold(first?: number, second?: number): number;

/**
 * Captures the rectangle (screen coordinates, edges as 32-bit integers) from the companion
 * application's window and runs both models on it. Resolves with the result JSON text, or with
 * "" for a negative width or height or while the models are not ready. Never rejects. Throws
 * "Expected four arguments: left, top, right, bottom" with fewer than four arguments.
 */
export function captureScreenRect(
  left: number,
  top: number,
  right: number,
  bottom: number,
): Promise<string>;

/** The parsed form of the result JSON. */
export interface DetectionResult {
  code: 200;
  size: number;
  /** Rows "x,y,width,height,objectness,class,1" with six decimals each. */
  data: string[];
  cls: number[];
  /** Elapsed milliseconds, as decimal digits. */
  time: string;
  image_size: [number, number];
}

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

/** The detector's input canvas: rows of an image stretched onto it are in its pixels. */
export const DETECTOR_CANVAS: Readonly<{ width: 640; height: 640 }>;

/** The detector's class names in index order (row field 6): 0 "chest" ... 8 "other". */
export const CLASS_NAMES: readonly string[];

/** One detection row, parsed. x, y, width, height are in the detector's frame (see rowToImage). */
export interface DetectionRow {
  x: number;
  y: number;
  width: number;
  height: number;
  objectness: number;
  classIndex: number;
  /** CLASS_NAMES[classIndex], or "" for an index outside them. */
  className: string;
}

/**
 * Parses "x,y,width,height,objectness,class,1". Returns null for the failure row (x 10000, "no
 * detection"); throws a TypeError for text that is not a row.
 */
export function parseRow(text: string): DetectionRow | null;

/**
 * The box of a row in pixels of the analysed image. imageSize is the result's "image_size".
 * An image neither 640 wide nor 640 high is stretched onto the 640 x 640 canvas, so its rows are
 * canvas pixels and are scaled by width / 640 and height / 640; the rows of an image 640 wide or
 * high are in the decoding's letterbox frame, which is undone. Returns null for the failure row.
 */
export function rowToImage(
  row: string | DetectionRow,
  imageSize: readonly [number, number] | { width: number; height: number },
): { x: number; y: number; width: number; height: number } | null;

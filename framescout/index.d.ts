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

// ---------------------------------------------------------------------------------------------
// The promise API.

/** The codes of the Errors the promise API rejects with. */
export type FramescoutErrorCode =
  | 'ERR_FRAMESCOUT_MODEL'
  | 'ERR_FRAMESCOUT_OTHER_FOLDER'
  | 'ERR_FRAMESCOUT_LABELS'
  | 'ERR_FRAMESCOUT_NOT_LOADED'
  | 'ERR_FRAMESCOUT_FILE'
  | 'ERR_FRAMESCOUT_IMAGE'
  | 'ERR_FRAMESCOUT_IMAGE_TOO_LARGE'
  | 'ERR_FRAMESCOUT_NO_DISPLAY'
  | 'ERR_FRAMESCOUT_NO_WINDOW'
  | 'ERR_FRAMESCOUT_CAPTURE'
  | 'ERR_INVALID_ARG_TYPE'
  | 'ERR_INVALID_ARG_VALUE';

/** An Error of the promise API: the message begins with "framescout: ". */
export interface FramescoutError extends Error {
  code: FramescoutErrorCode;
}

/** Every code by a short name: ERROR_CODES.MODEL is 'ERR_FRAMESCOUT_MODEL'. */
export const ERROR_CODES: Readonly<{
  MODEL: 'ERR_FRAMESCOUT_MODEL';
  OTHER_FOLDER: 'ERR_FRAMESCOUT_OTHER_FOLDER';
  LABELS: 'ERR_FRAMESCOUT_LABELS';
  NOT_LOADED: 'ERR_FRAMESCOUT_NOT_LOADED';
  FILE: 'ERR_FRAMESCOUT_FILE';
  IMAGE: 'ERR_FRAMESCOUT_IMAGE';
  IMAGE_TOO_LARGE: 'ERR_FRAMESCOUT_IMAGE_TOO_LARGE';
  NO_DISPLAY: 'ERR_FRAMESCOUT_NO_DISPLAY';
  NO_WINDOW: 'ERR_FRAMESCOUT_NO_WINDOW';
  CAPTURE: 'ERR_FRAMESCOUT_CAPTURE';
  INVALID_ARG: 'ERR_INVALID_ARG_TYPE';
  INVALID_VALUE: 'ERR_INVALID_ARG_VALUE';
}>;

/** The package version, as in its package.json. */
export const version: string;

/** What detect() reads: an encoded image (PNG, JPEG, WebP, BMP, TIFF) in one of these forms. */
export type DetectInput =
  /** The image file's bytes (a Buffer is a Uint8Array). */
  | Uint8Array
  /** The path of an image file. */
  | string
  | { base64: string }
  /** A capture of the application's window (X11; needs DISPLAY). */
  | { window: true };

export interface DetectOptions {
  /**
   * Keeps detections whose score is at least this (default 0). The module's own thresholds
   * (objectness 0.4, class score 0.25) apply first.
   */
  minScore?: number;
  /**
   * Default true: the image keeps its aspect ratio on the detector's 640 x 640 input, grey bands
   * fill the rest. false stretches it onto the input.
   */
  letterbox?: boolean;
}

/** A box in pixels of the input image, held inside it. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Detection {
  /** The class name from labels.json, or "class N". */
  label: string;
  classId: number;
  /** The detector's objectness, 0 to 1. */
  score: number;
  box: Box;
}

export interface ClassScore {
  label: string;
  classId: number;
  score: number;
}

export interface DetectResult {
  detections: Detection[];
  /** The classifier's scores, highest first. */
  classes: ClassScore[];
  /** The input image's size in pixels. */
  width: number;
  height: number;
  /** Milliseconds the module took: decoding (or capture) and both models. */
  ms: number;
}

export interface Labels {
  readonly detector: readonly string[];
  readonly classifier: readonly string[];
}

export interface Detector {
  /** The model folder, as an absolute path. */
  readonly directory: string;
  readonly labels: Labels;
  /** Rejects with a FramescoutError. */
  detect(input: DetectInput, options?: DetectOptions): Promise<DetectResult>;
}

/** No options are defined yet; the parameter is kept for those to come. */
export interface LoadOptions {}

/**
 * Resolves once both models of the folder are loaded; rejects with a FramescoutError
 * (ERR_FRAMESCOUT_MODEL, ERR_FRAMESCOUT_OTHER_FOLDER, ERR_FRAMESCOUT_LABELS).
 */
export function load(dir: string, options?: LoadOptions): Promise<Detector>;

/** A box of annotateImage: where, and the text written above it. */
export interface LabelledBox extends Box {
  label: string;
}

/**
 * The encoded image with the boxes drawn on it, as PNG bytes (a Buffer). Runs on the calling
 * thread. Throws a FramescoutError (ERR_FRAMESCOUT_IMAGE) for bytes that are no image.
 */
export function annotateImage(image: Uint8Array, boxes: readonly LabelledBox[]): Uint8Array;

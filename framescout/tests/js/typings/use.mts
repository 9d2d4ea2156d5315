// The package through import in strict TypeScript: named and default exports.
import framescout, { load, ERROR_CODES, version, captureScreenRect, type Detector } from 'framescout_arm64_mac';

const detector: Detector = await load('models');
const { detections, classes, width } = await detector.detect('photo.png');
const labels: string[] = detections.map((d) => d.label).concat(classes.map((c) => c.label));
const code: 'ERR_FRAMESCOUT_MODEL' = ERROR_CODES.MODEL;
// @ts-expect-error window must be true
await detector.detect({ window: false });
// @ts-expect-error load takes the folder
await load();
const shot: Promise<string> = captureScreenRect(0, 0, 10, 10);
export const seen = [labels, code, version, width, framescout.load === load, shot] as const;

// The package through require in strict TypeScript: every input form, the result's numbers,
// the error codes, and misuse that must not type-check (each @ts-expect-error fails the check
// when the line below it type-checks).
import framescout = require('framescout_arm64_mac');
import { load, type DetectResult, type FramescoutError, type Detection } from 'framescout_arm64_mac';

export async function run(dir: string, bytes: Uint8Array): Promise<number> {
  const detector = await load(dir);
  const result: DetectResult = await detector.detect('photo.png', { minScore: 0.5, letterbox: true });
  const first: Detection | undefined = result.detections[0];
  const area: number = first ? first.box.width * first.box.height + first.score + first.classId : 0;
  const best: string = result.classes[0]?.label ?? detector.labels.classifier[0] ?? '';
  await detector.detect(bytes);
  await detector.detect({ base64: 'aGVsbG8=' });
  await detector.detect({ window: true }, { letterbox: false });
  // @ts-expect-error a number is no input
  await detector.detect(42);
  // @ts-expect-error minScore is a number
  await detector.detect('photo.png', { minScore: 'high' });
  // @ts-expect-error the labels are read-only
  detector.labels.detector.push('x');
  try {
    await load('elsewhere');
  } catch (error) {
    const code = (error as FramescoutError).code;
    // @ts-expect-error not one of the codes
    if (code === 'ERR_SOMETHING') return -1;
    if (code === framescout.ERROR_CODES.OTHER_FOLDER) return 0;
  }
  const png: Uint8Array = framescout.annotateImage(bytes, [{ x: 1, y: 2, width: 3, height: 4, label: best }]);
  const version: string = framescout.version;
  // The companion application's functions keep their types.
  const json: Promise<string> = framescout.detect('aGVsbG8=');
  const one: number = framescout.init(dir, 0);
  void json;
  return area + png.length + version.length + one + result.width + result.height + result.ms;
}

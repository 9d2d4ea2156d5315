#!/usr/bin/env bash
# The package as a Node developer gets it: npm pack, then npm install of the tarball into a fresh
# app folder (which builds the module there), a model folder made by the import tool from
# export-style models, and one detect from the app through require and through import; then the
# promise API, the command line, the examples and the typings (strict TypeScript, with the
# checkout's TypeScript) against a face-detector export made here and photos painted here.
#   bash scripts/test-npm-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "=== npm package: pack"
tarball=$(npm pack --silent --pack-destination "$work" | tail -n 1)
echo "$tarball: $(tar -tzf "$work/$tarball" | wc -l) files"
# The package's README is the one written for npm; the checkout keeps the project's.
tar -xzOf "$work/$tarball" package/README.md | cmp - framescout/README.npm.md
! cmp -s README.md framescout/README.npm.md

echo "=== npm package: install into a fresh app (builds the module)"
mkdir "$work/app"
cd "$work/app"
npm init -y >/dev/null
# Only the npm registry is asked (for node-api-headers); the build itself fetches nothing.
env -u FRAMESCOUT_MODULE CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    npm install --no-audit --no-fund --prefer-offline --foreground-scripts "$work/$tarball" \
    | tee "$work/install.log"
package=node_modules/framescout_arm64_mac
test -f "$package/build/npm/framescout_arm64_mac.node"
# The OpenCV fallback beside it, opened only when a model needs it.
test -f "$package/build/npm/libframescout_opencv.so"
test -x "$package/build/npm/framescout_opencv_check"
# The pixel library beside it, opened at the first image.
test -f "$package/build/npm/libframescout_pixels.so"
# One line per build step, in order, and nothing of CMake's own output.
steps=$(grep -c '^framescout: \[[1-4]/4\] ' "$work/install.log")
test "$steps" = 4 || { echo "expected the four build step lines, found $steps"; exit 1; }
if grep -q -e '^-- ' -e 'Building CXX' "$work/install.log"; then
    echo "CMake's output reached the install's output"; exit 1
fi

echo "=== npm package: model folder from export-style models"
/usr/bin/python3 "$root/framescout/tests/fixtures/make_export_models.py" "$work/exports"
env -u FRAMESCOUT_MODULE /usr/bin/python3 "$package/framescout/tools/import_model.py" \
    --detector "$work/exports/export/detector.onnx" \
    --classifier "$work/exports/export/classifier.onnx" --scale 1/255 \
    --mean 0.485,0.456,0.406 --std 0.229,0.224,0.225 --softmax --out models

echo "=== npm package: detect from the app (require and import)"
cat >detect.cjs <<'JS'
const framescout = require('framescout_arm64_mac');
const { paintedPng } = require(process.argv[2]);
const cells = [];
for (let i = 0; i < 10; i++) cells.push({ x: i * 64, y: i * 64, w: 64, h: 64, colour: [255, 40 * i, 200] });
framescout.init('models', 0);
(async () => {
  const image = paintedPng(640, 640, [0, 0, 0], cells).toString('base64');
  let answer = '';
  for (let n = 0; answer === '' && n < 2400; n++) {
    answer = await framescout.detect(image);
    if (answer === '') await new Promise((r) => setTimeout(r, 50));
  }
  const result = JSON.parse(answer);
  const rows = result.data.map(framescout.parseRow).filter(Boolean);
  if (rows.length === 0 || result.cls.length !== 5) throw new Error(`unexpected answer ${answer}`);
  console.log(`require: ${rows.length} rows, first ${JSON.stringify(framescout.rowToImage(rows[0], result.image_size))}`);
})().catch((e) => { console.error(e); process.exit(1); });
JS
cat >detect.mjs <<'JS'
import framescout, { detect, init, adjustThreshold, captureScreenRect, CLASS_NAMES } from 'framescout_arm64_mac';
if (detect !== framescout.detect || typeof captureScreenRect !== 'function') throw new Error('ESM entry');
if (adjustThreshold() !== 1 || typeof init !== 'function') throw new Error('functions');
console.log(`import: ${CLASS_NAMES.length} class names, detect is ${typeof detect}`);
JS
env -u FRAMESCOUT_MODULE node detect.cjs "$root/framescout/tools/png.js"
env -u FRAMESCOUT_MODULE node detect.mjs

echo "=== npm package: face model through the command line's import, with labels"
/usr/bin/python3 "$root/framescout/tests/fixtures/make_face_model.py" "$work/faces"
env -u FRAMESCOUT_MODULE npx --no-install framescout import --detector "$work/faces/face.onnx" \
    --classifier "$work/faces/classifier.onnx" --classifier-labels "$work/faces/classifier.txt" \
    --scale 1/255 --mean 0.485,0.456,0.406 --std 0.229,0.224,0.225 --softmax --out faces \
    | tee "$work/import.log"
grep -q '^self check passed' "$work/import.log"
test "$(stat -c %a faces/labels.json faces/ImageDetection.mlmodelc/model.onnx | sort -u)" = 644
test "$(env -u FRAMESCOUT_MODULE npx --no-install framescout --version)" = \
    "$(node -p "require('$root/package.json').version")"

echo "=== npm package: the promise API (require): a wide photo in every form, and the failures"
node -e "
  const { paintedPng } = require('$root/framescout/tools/png.js');
  const fs = require('node:fs');
  fs.mkdirSync('photos', { recursive: true });
  fs.writeFileSync('photos/wide.png', paintedPng(1280, 640, [128, 128, 128],
    [{ x: 256, y: 192, w: 128, h: 128, colour: [255, 0, 0] }]));
  fs.writeFileSync('photos/tall.png', paintedPng(400, 1000, [128, 128, 128],
    [{ x: 100, y: 400, w: 100, h: 100, colour: [255, 0, 0] }]));
  fs.writeFileSync('photos/notes.png', 'not an image');
"
cat >api.cjs <<'JS'
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { load, version } = require('framescout_arm64_mac');
const code = async (promise) => { try { await promise; return 'resolved'; } catch (e) { assert.ok(e instanceof Error); return e.code; } };
(async () => {
  assert.equal(await code(load('no-such-folder')), 'ERR_FRAMESCOUT_MODEL');
  const detector = await load('faces');
  assert.deepEqual(detector.labels.detector, ['face']);
  const png = fs.readFileSync('photos/wide.png');
  const want = [{ label: 'face', classId: 0, box: { x: 256, y: 192, width: 128, height: 128 } }];
  for (const input of [png, new Uint8Array(png), { base64: png.toString('base64') }, 'photos/wide.png']) {
    const result = await detector.detect(input);
    assert.equal(result.width, 1280);
    assert.equal(result.height, 640);
    assert.equal(typeof result.ms, 'number');
    assert.deepEqual(result.detections.map(({ label, classId, box }) => ({ label, classId, box })), want);
    assert.equal(result.classes.length, 5);
    assert.ok(result.classes.every((c) => typeof c.score === 'number' && c.label !== ''));
  }
  const stretched = await detector.detect(png, { letterbox: false });
  assert.notDeepEqual(stretched.detections.map((d) => d.box), [want[0].box]);
  assert.deepEqual((await detector.detect(png, { minScore: 1.5 })).detections, []);
  const failures = {
    ERR_FRAMESCOUT_IMAGE: [Buffer.from('x'), { base64: 'aGVsbG8=' }, 'photos/notes.png'],
    ERR_FRAMESCOUT_FILE: ['photos/missing.png'],
    ERR_FRAMESCOUT_NO_DISPLAY: [{ window: true }],
    ERR_INVALID_ARG_TYPE: [42],
  };
  for (const [expected, inputs] of Object.entries(failures)) {
    for (const input of inputs) assert.equal(await code(detector.detect(input)), expected, JSON.stringify(input));
  }
  assert.equal(await code(load('models')), 'ERR_FRAMESCOUT_OTHER_FOLDER');
  console.log(`require: framescout ${version}, face at ${JSON.stringify(want[0].box)} in every form, failures coded`);
})().catch((e) => { console.error(e); process.exit(1); });
JS
env -u FRAMESCOUT_MODULE -u DISPLAY node api.cjs

echo "=== npm package: the promise API (import)"
cat >api.mjs <<'JS'
import assert from 'node:assert/strict';
import { load } from 'framescout_arm64_mac';
const detector = await load('faces');
const { detections, width, height } = await detector.detect('photos/tall.png');
assert.deepEqual([width, height], [400, 1000]);
assert.equal(detections.length, 1);
for (const [got, want] of [[detections[0].box.x, 100], [detections[0].box.y, 400], [detections[0].box.width, 100]]) {
  assert.ok(Math.abs(got - want) <= 1.6, `${got} vs ${want}`);
}
console.log(`import: ${detections[0].label} at ${JSON.stringify(detections[0].box)} in a tall photo`);
JS
env -u FRAMESCOUT_MODULE node api.mjs

echo "=== npm package: the command line"
status=0
env -u FRAMESCOUT_MODULE npx --no-install framescout detect photos/wide.png photos/notes.png \
    --models faces --json --draw drawn.png >cli.json 2>cli.err || status=$?
test "$status" = 1
node -e "
  const lines = require('node:fs').readFileSync('cli.json', 'utf8').trim().split('\n').map(JSON.parse);
  const assert = require('node:assert/strict');
  assert.deepEqual(lines[0].detections.map((d) => [d.label, d.box]),
    [['face', { x: 256, y: 192, width: 128, height: 128 }]]);
  assert.equal(lines[1].error.code, 'ERR_FRAMESCOUT_IMAGE');
"
test -s drawn-1.png
env -u FRAMESCOUT_MODULE npx --no-install framescout check faces >/dev/null

echo "=== npm package: the examples"
examples=$package/framescout/examples
env -u FRAMESCOUT_MODULE node "$examples/photo.js" faces photos/wide.png example.png 2>/dev/null \
    | tee example.log
grep -q '^  face 1.00: x 256 y 192 128x128' example.log
test -s example.png
env -u FRAMESCOUT_MODULE node "$examples/folder.js" faces photos 2>/dev/null | tee folder.log
grep -q '^notes.png: skipped (ERR_FRAMESCOUT_IMAGE)' folder.log
grep -q '^3 photos: face 2' folder.log
status=0
env -u FRAMESCOUT_MODULE -u DISPLAY node "$examples/watch-window.mjs" faces 1 2>watch.err || status=$?
test "$status" = 1
grep -q 'ERR_FRAMESCOUT_NO_DISPLAY' watch.err

echo "=== npm package: typings in strict TypeScript (require and import)"
cp "$root"/framescout/tests/js/typings/* .
node "$root/node_modules/typescript/bin/tsc" -p tsconfig.json
echo "=== npm package: passed"

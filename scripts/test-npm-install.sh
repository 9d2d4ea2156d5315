#!/usr/bin/env bash
# The package as a Node developer gets it: npm pack, then npm install of the tarball into a fresh
# app folder (which builds the module there), a model folder made by the import tool from
# export-style models, and one detect from the app through require and through import.
#   bash scripts/test-npm-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "=== npm package: pack"
tarball=$(npm pack --silent --pack-destination "$work" | tail -n 1)
echo "$tarball: $(tar -tzf "$work/$tarball" | wc -l) files"

echo "=== npm package: install into a fresh app (builds the module)"
mkdir "$work/app"
cd "$work/app"
npm init -y >/dev/null
# Only the npm registry is asked (for node-api-headers); the build itself fetches nothing.
env -u FRAMESCOUT_MODULE CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    npm install --no-audit --no-fund --prefer-offline --foreground-scripts "$work/$tarball"
package=node_modules/framescout_arm64_mac
test -f "$package/build/npm/framescout_arm64_mac.node"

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
echo "=== npm package: passed"

#!/usr/bin/env bash
# framescout main job: detect() on a sample image with the shipped models (framescout/models/),
# the result JSON on standard output, and out/detect.png: the image with its boxes and class
# labels.
#   bash scripts/demo-framescout.sh [image]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${DEMO_SKIP_SETUP:-0}" != 1 ]]; then
    bash scripts/setup.sh
fi
echo "=== framescout: build the Node module"
cmake --preset release >/dev/null
cmake --build --preset release --target framescout_arm64_mac fs_draw_detections >/dev/null

echo "=== framescout: detect() on ${1:-a 1280x720 sample image (out/sample.png)}"
FRAMESCOUT_MODULE=build/release/framescout/addon/framescout_arm64_mac.node \
    node framescout/demo/detect_demo.js out build/release/framescout/tools/fs_draw_detections "$@"
echo "=== framescout: boxes drawn in out/detect.png"

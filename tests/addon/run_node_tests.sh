#!/usr/bin/env bash
# npm test: every node --test suite of the module, the capture suite under Xvfb. Loads the
# module from FRAMESCOUT_MODULE, else from the release build (build/release/addon).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
export FRAMESCOUT_MODULE="${FRAMESCOUT_MODULE:-${root}/build/release/addon/framescout_arm64_mac.node}"
export ZENTAVIO_WINDOW="${ZENTAVIO_WINDOW:-${root}/build/release/tests/addon/zentavio_window}"
export FAKE_WM="${FAKE_WM:-${root}/build/release/tests/addon/fake_wm}"
export FRAMESCOUT_MODELS="${FRAMESCOUT_MODELS:-${root}/models}"
for f in "${FRAMESCOUT_MODULE}" "${ZENTAVIO_WINDOW}"; do
    if [[ ! -e "$f" ]]; then
        echo "missing $f: build first (cmake --preset release && cmake --build --preset release)" >&2
        exit 1
    fi
done
bash "${here}/run_node_suite.sh" "${here}"/js/front.test.js "${here}"/js/detect.test.js
bash "${here}/run_node_suite.sh" --xvfb "${here}"/js/capture.test.js "${here}"/js/x_connection.test.js

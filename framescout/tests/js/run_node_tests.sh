#!/usr/bin/env bash
# npm test: every node --test suite of the module, the capture suite under Xvfb. Loads the
# module from FRAMESCOUT_MODULE, else from the release build (build/release/framescout/addon).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
framescout="$(cd "${here}/../.." && pwd)"
build="$(cd "${framescout}/.." && pwd)/build/release/framescout"
export FRAMESCOUT_MODULE="${FRAMESCOUT_MODULE:-${build}/addon/framescout_arm64_mac.node}"
export ZENTAVIO_WINDOW="${ZENTAVIO_WINDOW:-${build}/tests/js/zentavio_window}"
export FAKE_WM="${FAKE_WM:-${build}/tests/js/fake_wm}"
export FRAMESCOUT_MODELS="${FRAMESCOUT_MODELS:-${framescout}/models}"
for f in "${FRAMESCOUT_MODULE}" "${ZENTAVIO_WINDOW}"; do
    if [[ ! -e "$f" ]]; then
        echo "missing $f: build first (cmake --preset release && cmake --build --preset release)" >&2
        exit 1
    fi
done
bash "${here}/run_node_suite.sh" "${here}"/front.test.js "${here}"/detect.test.js \
    "${here}"/detections.test.js "${here}"/import_model.test.js "${here}"/package.test.js \
    "${here}"/install.test.js "${here}"/api.test.js "${here}"/cli.test.js "${here}"/typings.test.js
bash "${here}/run_node_suite.sh" --xvfb "${here}"/capture.test.js "${here}"/x_connection.test.js

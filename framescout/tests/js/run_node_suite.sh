#!/usr/bin/env bash
# Runs node --test suites of the module: run_node_suite.sh [--xvfb] <test files...>
# FRAMESCOUT_PRELOAD names the sanitizer runtime that must be loaded first into node when the
# module is built with AddressSanitizer; only node gets it, not the X server.
set -euo pipefail

xvfb=0
if [[ "${1:-}" == "--xvfb" ]]; then
    xvfb=1
    shift
fi
node_bin="${FRAMESCOUT_NODE:-node}"
cmd=(env)
if [[ -n "${FRAMESCOUT_PRELOAD:-}" ]]; then
    cmd+=("LD_PRELOAD=${FRAMESCOUT_PRELOAD}")
fi
cmd+=("${node_bin}" --test --test-reporter=tap "$@")

if ((xvfb)); then
    # The display comes from the test's own X server, never from the caller's session.
    unset DISPLAY
    exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "${cmd[@]}"
fi
exec "${cmd[@]}"

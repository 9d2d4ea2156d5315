#!/usr/bin/env bash
# The capture step against the GetImage floor: a 1920 x 1080 Xvfb, a 1280 x 720 window of the
# test program (class "Zentavio"), then the bench. Usage: capture_bench.sh <build dir> [rounds]
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
rounds="${2:-300}"
unset DISPLAY
# The window program lives until its standard input ends: a pipe held open by this script.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
    set -euo pipefail
    dir=$(mktemp -d)
    mkfifo "$dir/in"
    "$1/framescout/tests/js/zentavio_window" --geometry 1280x720+100+80 \
        --fill 0,0,640,360,ff2020 --fill 640,360,640,360,20ff20 < "$dir/in" > /dev/null &
    exec 3> "$dir/in"
    sleep 1
    status=0
    "$1/framescout/bench/fs_capture_bench" "$2" || status=$?
    exec 3>&-
    wait
    rm -r "$dir"
    exit "$status"' capture_bench "$build" "$rounds"

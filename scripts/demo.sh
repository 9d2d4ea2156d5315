#!/usr/bin/env bash
# The main job: set up, build the release preset, then update the virtual dongle's firmware with
# a sample GBL image through stickflash-virtual (stickflash linked against the virtual dongle),
# with --log, and show the log and the outcome.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

work=build/release/demo/stickflash
rm -rf "$work"
mkdir -p "$work"
build/release/stickflash/tools/gblgen/gblgen --size=65536 --out="$work/dongle-firmware.gbl"
# The virtual dongle runs its application firmware, answers after 1 ms per USB report like a
# full-speed interrupt endpoint, and keeps its flash in files beside the image.
cat >"$work/dongle.scenario" <<'SCENARIO'
latency_ms = 1
[dongle]
state_file = dongle.state
flash_file = dongle.flash
SCENARIO

echo "=== stickflash: update the virtual dongle with dongle-firmware.gbl (64 KiB)"
program=$(realpath build/release/stickflash/updater/stickflash-virtual)
status=0
(cd "$work" && KV_VDONGLE_SCENARIO=dongle.scenario "$program" --log --file=dongle-firmware.gbl) ||
    status=$?

log=$(ls "$work"/stick-flash-*.log)
lines=$(wc -l <"$log")
echo "=== log file ${log#"$work"/} ($lines lines; the chunk exchanges in the middle are left out)"
head -n 10 "$log"
echo "    ... $((lines - 18)) lines: one write and one read per 48-byte chunk ..."
tail -n 8 "$log"

echo "=== outcome"
echo "exit status: $status"
cat "$work/dongle.state"
if cmp -s "$work/dongle-firmware.gbl" "$work/dongle.flash"; then
    echo "the dongle's flash holds the image byte for byte"
else
    echo "the dongle's flash does not match the image" >&2
    status=1
fi

# framescout: detect() on a sample image with the shipped models, the result JSON, and
# out/detect.png with the boxes and class labels drawn.
DEMO_SKIP_SETUP=1 bash scripts/demo-framescout.sh || status=1
exit "$status"

#!/usr/bin/env bash
# Fuzz smoke run: bash scripts/fuzz.sh SECONDS
# Builds the libFuzzer target with the fuzz preset, runs it for SECONDS on a copy of the seed
# corpus, prints the executions per second and fails when the fuzzer finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: bash scripts/fuzz.sh SECONDS" >&2
    exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target dongle_reply_fuzzer

fuzzer=build/fuzz/stickflash/fuzz/dongle_reply_fuzzer
work=build/fuzz-work
rm -rf "${work}"
mkdir -p "${work}/corpus" "${work}/artifacts"
cp stickflash/fuzz/corpus/* "${work}/corpus/"

log="${work}/fuzzer.log"
status=0
"${fuzzer}" -max_total_time="${seconds}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="${work}/artifacts/" "${work}/corpus" >"${log}" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)
rate=$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' "${log}" | tail -n 1)
if ((status != 0)); then
    tail -n 40 "${log}"
    echo "fuzz: dongle_reply_fuzzer FAILED (exit ${status}); inputs kept in ${work}/artifacts" >&2
    exit 1
fi
echo "fuzz: dongle_reply_fuzzer ran ${seconds} s, ${runs:-?} executions, ${rate:-?} exec/s, no crash"

#!/usr/bin/env bash
# Fuzz run: bash scripts/fuzz.sh SECONDS [--models]
# Builds the libFuzzer targets with the fuzz preset, runs stickflash's dongle_reply_fuzzer for
# SECONDS on a copy of its seed corpus, loads every model of framescout's regression set and
# seed corpus once through the model loader fuzzer's entry, then runs framescout's two model
# loader fuzzers (raw bytes, and the mutator over the parsed ONNX message) SECONDS each on the
# generated operator graphs and the shipped models. With --models only the model part runs (the
# long runs: bash scripts/fuzz.sh 600 --models). Each fuzzer has 10 s per input and 2 GB of
# memory: a model's load stays within its budgets (runtime/onednn/graph_budgets.h), which keep a
# load under ASan to a few seconds and well under 2 GB. Prints the executions, executions per
# second and coverage of each run and fails on any finding.
# The runs start from seed FUZZ_SEED (1 unless set): the test command then makes the same
# mutations on every machine, and a finding there can be replayed. FUZZ_SEED=0 takes a random
# seed, for the long exploring runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
model_part_only="${2:-}"
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || ((seconds < 1)) ||
    [[ -n "${model_part_only}" && "${model_part_only}" != --models ]]; then
    echo "usage: bash scripts/fuzz.sh SECONDS [--models]" >&2
    exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target dongle_reply_fuzzer model_loader_fuzzer model_graph_fuzzer \
    fs_generated_models

work=build/fuzz-work
rm -rf "${work}"
failed=0

# run NAME FUZZER SEED_FILES...: SECONDS of NAME on a fresh copy of the seeds.
run() {
    local name="$1" fuzzer="$2"
    shift 2
    local dir="${work}/${name}"
    mkdir -p "${dir}/corpus" "${dir}/artifacts"
    local seed
    for seed in "$@"; do
        # Shipped models are all called model.onnx: the folder names them.
        cp "${seed}" "${dir}/corpus/$(basename "$(dirname "${seed}")")-$(basename "${seed}")"
    done
    local log="${dir}/fuzzer.log" status=0
    # One OpenMP thread: oneDNN's compile is then the same on every run, and the fuzzer takes
    # one core of a shared machine.
    OMP_NUM_THREADS=1 "${fuzzer}" -seed="${FUZZ_SEED:-1}" -max_total_time="${seconds}" \
        -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="${dir}/artifacts/" "${dir}/corpus" \
        >"${log}" 2>&1 || status=$?
    local runs rate cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)
    rate=$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' "${log}" | tail -n 1)
    cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1, ft \2/p' "${log}" | tail -n 1)
    if ((status != 0)); then
        tail -n 40 "${log}"
        echo "fuzz: ${name} FAILED (exit ${status}); inputs kept in ${dir}/artifacts" >&2
        failed=1
        return
    fi
    echo "fuzz: ${name} ran ${seconds} s, ${runs:-?} executions, ${rate:-?} exec/s, ${cov:-?}, no crash"
}

if [[ "${model_part_only}" != --models ]]; then
    run dongle_reply_fuzzer build/fuzz/stickflash/fuzz/dongle_reply_fuzzer stickflash/fuzz/corpus/*
fi

# Models that once crashed or hung the loader (framescout/fuzz/regressions/), each loaded once:
# they must stay harmless whatever the random runs below happen to reach.
replay_log="${work}/regressions.log"
mkdir -p "${work}"
if OMP_NUM_THREADS=1 build/fuzz/framescout/fuzz/model_loader_fuzzer -timeout=10 \
    -rss_limit_mb=2048 framescout/fuzz/regressions/*.onnx >"${replay_log}" 2>&1; then
    echo "fuzz: model loader regressions: $(ls framescout/fuzz/regressions/*.onnx | wc -l) models, no crash"
else
    tail -n 40 "${replay_log}"
    echo "fuzz: model loader regressions FAILED; see ${replay_log}" >&2
    failed=1
fi

models=(build/fuzz/framescout/tools/generated-models/op-graphs/*.onnx
    build/fuzz/framescout/tools/generated-models/ErfFallback.mlmodelc/model.onnx
    framescout/models/*.mlmodelc/model.onnx)
if OMP_NUM_THREADS=1 build/fuzz/framescout/fuzz/model_loader_fuzzer -timeout=10 \
    -rss_limit_mb=2048 "${models[@]}" >"${work}/seeds.log" 2>&1; then
    echo "fuzz: model loader seeds: ${#models[@]} models, no crash"
else
    tail -n 40 "${work}/seeds.log"
    echo "fuzz: model loader seeds FAILED; see ${work}/seeds.log" >&2
    failed=1
fi
run model_loader_fuzzer build/fuzz/framescout/fuzz/model_loader_fuzzer "${models[@]}"
run model_graph_fuzzer build/fuzz/framescout/fuzz/model_graph_fuzzer "${models[@]}"
exit "${failed}"

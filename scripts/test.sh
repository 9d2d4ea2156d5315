#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test suite: release, asan, tsan, the npm
# package installed into a fresh app, the kernel stage (the release stickflash through Debian's
# kernel in QEMU), the model zoo against ONNX Runtime, the fuzz smoke run and the Windows stage
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --test

for preset in release asan tsan; do
    echo "=== ${preset}: configure, build, test"
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}"
    ctest --preset "${preset}"
done

echo "=== npm package: pack, install into a fresh app (builds the module), detect"
bash scripts/test-npm-install.sh

echo "=== kernel stage: the release stickflash through Debian's kernel in QEMU"
bash scripts/kernel-test.sh build/release

echo "=== model zoo: every zoo model on our runtime against ONNX Runtime"
# The release build of the loop above; the zoo is written into it on the first run.
ctest --test-dir build/release -L zoo --output-on-failure

echo "=== fuzz smoke run"
bash scripts/fuzz.sh 60

echo "=== Windows build under Wine"
bash scripts/windows-test.sh
echo "=== all test stages passed"

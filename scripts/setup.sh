#!/usr/bin/env bash
# Installs every Debian package and npm package the project needs. Quick when all is there.
#   setup.sh          what the build and the main job need
#   setup.sh --test   also what only the test stages need (the model zoo's exporters and its
#                     ONNX Runtime reference)
set -euo pipefail
cd "$(dirname "$0")/.."
for_tests=0
[[ "${1:-}" == "--test" ]] && for_tests=1

packages=(
    # build and test tools
    cmake make g++ pkg-config clang libclang-rt-14-dev clang-format
    # the manual page test: man -l renders it
    man-db groff-base
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # stickflash
    libhidapi-dev
    # framescout
    nodejs libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-dnn-dev
    nlohmann-json3-dev libx11-dev libxcb1-dev xvfb xauth python3-onnx python3-numpy
    libdeflate-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libxcb-shm0-dev
    libdnnl-dev libonnx-dev libprotobuf-dev
    # stickflash for Windows
    g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev
    # stickflash through Debian's kernel in QEMU
    qemu-system-x86 busybox-static xz-utils zstd
)

if ((for_tests)); then
    # the model zoo: torchvision's classifiers exported by torch.onnx
    packages+=(python3-torchvision)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node-API headers and the JavaScript test dependencies come from the npm registry.
if [[ -f package.json ]] && [[ ! -d node_modules || package.json -nt node_modules ]]; then
    npm install --no-audit --no-fund --loglevel=error
    touch node_modules
fi

# The zoo stage's reference: onnxruntime-node from the stage's own lock file (its install
# script's extra downloads skipped).
if ((for_tests)) && [[ ! -d framescout/zoo/node_modules/onnxruntime-node \
        || framescout/zoo/package-lock.json -nt framescout/zoo/node_modules ]]; then
    (cd framescout/zoo && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error)
    touch framescout/zoo/node_modules
fi

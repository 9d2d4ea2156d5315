#!/usr/bin/env bash
# Installs every Debian package and npm package the project needs. Quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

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

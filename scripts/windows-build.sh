#!/usr/bin/env bash
# Cross-builds stickflash for Windows with mingw-w64:
#   stickflash.exe          the program, on hidapi's Windows backend
#   stickflash-virtual.exe  the same program with the virtual dongle linked in
# Usage: scripts/windows-build.sh [build dir]   (default build/windows)
# Both land in <build dir>/bin; they need no DLL beyond those of Windows itself.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$(realpath -m "${1:-build/windows}")
hidapi="$dir/hidapi-win"

bash scripts/fetch-hidapi-source.sh "$hidapi"
mkdir -p "$dir"

# nlohmann-json (the virtual dongle's) is header-only, but its package names /usr/include, which
# would put this machine's C headers before mingw's. A copy of its headers and a package file of
# our own stand in for it.
json="$dir/host-packages/nlohmann_json"
if [[ ! -f "$json/nlohmann_jsonConfig.cmake" ]]; then
    mkdir -p "$json/include"
    cp -r /usr/include/nlohmann "$json/include/"
    cat >"$json/nlohmann_jsonConfig.cmake" <<'CONFIG'
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
CONFIG
fi
# The build asks for major version 3, the one the host's headers are.
cat >"$json/nlohmann_jsonConfigVersion.cmake" <<'VERSION'
set(PACKAGE_VERSION 3)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
VERSION

cmake --preset windows -B "$dir" -DKV_HIDAPI_WINDOWS_DIR="$hidapi" \
    -DKV_HIDAPI_INCLUDE_DIR="$hidapi/include" -Dnlohmann_json_DIR="$json" \
    >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
cmake --build "$dir" -j2 --target stickflash stickflash-virtual

mkdir -p "$dir/bin"
for exe in stickflash stickflash-virtual; do
    built=$(find "$dir" -path "$dir/bin" -prune -o -name "$exe.exe" -type f -print | head -n 1)
    [[ -n "$built" ]] || { echo "windows-build: $exe.exe was not built" >&2; exit 1; }
    cp "$built" "$dir/bin/$exe.exe"
done

# A Windows program that needs a DLL of the toolchain (libstdc++, libgcc, winpthread) would not
# start on a machine without mingw; only the system's own DLLs may be imported.
for exe in "$dir"/bin/*.exe; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        grep -viE '^(kernel32|user32|advapi32|shell32|ole32|ws2_32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$' || true)
    if [[ -n "$foreign" ]]; then
        echo "windows-build: ${exe##*/} imports non-system DLLs: $foreign" >&2
        exit 1
    fi
done
echo "windows-build: $(ls "$dir"/bin/*.exe | xargs -n1 basename | tr '\n' ' ')in $dir/bin"

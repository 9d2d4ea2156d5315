#!/usr/bin/env bash
# The Windows stage: cross-builds stickflash with mingw-w64 and runs its cases under Wine.
# Usage: scripts/windows-test.sh   (build dir: $KV_WINDOWS_BUILD_DIR, default build/windows)
# Ends with "N passed, N failed" and the stage's duration; exits nonzero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
stage_started=$SECONDS

dir=$(realpath -m "${KV_WINDOWS_BUILD_DIR:-build/windows}")
host="$dir-host"

echo "--- building stickflash.exe and stickflash-virtual.exe"
bash scripts/windows-build.sh "$dir"

echo "--- building the stage's helpers"
mkdir -p "$dir/checks"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -static -o "$dir/checks/exit_status.exe" \
    stickflash/tests/windows/exit_status.c
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -static -Istickflash/dongle \
    -o "$dir/checks/to_utf8_check.exe" stickflash/tests/windows/to_utf8_check.cpp \
    stickflash/dongle/hid/platform/to_utf8_win.cpp
# The image generator runs on this machine.
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DBUILD_FRAMESCOUT=OFF -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF >"$dir/host-configure.log" 2>&1 || { cat "$dir/host-configure.log" >&2; exit 1; }
cmake --build "$host" -j2 --target gblgen >/dev/null
KV_GBLGEN=$(find "$host" -name gblgen -type f -perm -u+x | head -n 1)

source stickflash/tests/windows/lib.sh
source stickflash/tests/windows/cases.sh

KV_EXIT_STATUS_EXE=$(kv_win_path "$dir/checks/exit_status.exe")
KV_EXE_HIDAPI="$dir/bin/stickflash.exe"
KV_EXE_VIRTUAL="$dir/bin/stickflash-virtual.exe"
KV_TO_UTF8_CHECK="$dir/checks/to_utf8_check.exe"
KV_WORK="$dir/cases"
rm -rf "$KV_WORK"
mkdir -p "$KV_WORK"

echo "--- running under $(wine --version 2>/dev/null)"
kv_wine_init "$dir"

kv_case "help text" case_help
kv_case "--log --help: help text, no log file" case_log_then_help
kv_case "-l -h: help text, no log file" case_short_switches_help
kv_case "hidapi build, no dongle" case_no_dongle
kv_case "hidapi build, no dongle, --log" case_no_dongle_logged
kv_case "ToUtf8 through WideCharToMultiByte" case_to_utf8

# The virtual dongle reads its scenario from the working directory of each case.
export KV_VDONGLE_SCENARIO=scenario.txt
kv_case "virtual dongle: full update, byte for byte, log in the working directory" case_full_update
kv_case "virtual dongle: path with a backslash and spaces" case_path_with_backslash_and_spaces
kv_case "virtual dongle: a chunk refused twice, then taken" case_chunk_refused_twice
kv_case "virtual dongle: a chunk refused three times" case_chunk_refused_three_times
kv_case "virtual dongle: no boot event" case_no_boot_event
kv_case "virtual dongle: a file that is no GBL image is refused, the dongle untouched (1123)" \
    case_not_a_gbl_image
kv_case "virtual dongle: log file in a working directory named outside the ANSI code page" \
    case_log_in_unicode_working_directory
kv_case "virtual dongle: firmware path outside the ANSI code page" \
    case_firmware_path_outside_ansi_code_page
kv_case "--version without a HID stack" case_version
kv_case "virtual dongle: --list names two dongles and their modes" case_list_two_dongles
kv_case "virtual dongle: --serial= chooses the second of two dongles" case_choose_by_serial
kv_case "virtual dongle: a second run on the same dongle is refused (1004)" \
    case_second_run_refused

wineserver -k >/dev/null 2>&1 || true
echo "windows stage: $KV_PASSED passed, $KV_FAILED failed in $((SECONDS - stage_started)) s"
((KV_FAILED == 0))

#!/usr/bin/env bash
# The manual page as a user gets it: installed by cmake --install where man looks, rendered by
# man without a warning, with every section, and an EXIT STATUS that lists every code the
# program exits with, as the README's table does.
# Usage: man_page_test.sh <source root> <build tree>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
page="$work/prefix/share/man/man1/stickflash.1"
[[ -f $page ]] || { echo "FAIL: cmake --install put no $page"; exit 1; }

MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt" ||
    fail "man -l failed"
[[ ! -s $work/warnings.txt ]] || fail "man warns: $(cat "$work/warnings.txt")"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES; do
    grep -qx "$heading" "$work/page.txt" || fail "no section $heading"
done
grep -q 'stickflash - update the firmware' "$work/page.txt" || fail "NAME line missing"

# The codes the program exits with: all result codes but those the update never returns
# (1007: it sends commands 2 and 3 only; 1017, 1018: the toy search's exchange).
codes=$(sed -nE 's/^constexpr std::int32_t k[A-Za-z]+ = ([0-9]+);.*/\1/p' \
    "$src/stickflash/updater/update_result_codes.h" "$src/stickflash/dongle/device/device_result_codes.h" |
    grep -vxE '1007|1017|1018' | sort -un)
[[ $(wc -w <<<"$codes") -ge 15 ]] || fail "found only these result codes: $codes"
exit_status=$(sed -n '/^EXIT STATUS$/,/^[A-Z][A-Z ]*$/p' "$work/page.txt" | sed '$d')
readme_codes=$(sed -nE 's/^\| ([0-9]+) \| [0-9]+ \|.*/\1/p' "$src/README.md" | sort -un)
for code in $codes; do
    [[ $code == 0 ]] && continue
    grep -qE "^ +$code \\($((code & 255))\\)\$" <<<"$exit_status" ||
        fail "EXIT STATUS has no entry '$code ($((code & 255)))'"
    grep -qx "$code" <<<"$readme_codes" || fail "the README's table has no code $code"
done
grep -qE '^ +0 +The +image' <<<"$exit_status" || fail "EXIT STATUS has no entry 0"
grep -q '70-kelvora-dongle.rules' "$work/page.txt" || fail "FILES does not name the udev rule"
[[ -f "$work/prefix/lib/udev/rules.d/70-kelvora-dongle.rules" ]] || fail "udev rule not installed"

((failures == 0)) && echo "man page: installed, renders without warnings, all exit codes listed"
exit $((failures > 0))

#!/usr/bin/env bash
# Fetches hidapi's Debian source package through apt and builds its Windows backend
# (windows/hid.c) with mingw-w64 into a static library for stickflash.exe.
# Usage: scripts/fetch-hidapi-source.sh [output dir]   (default build/windows-hidapi)
# Leaves <dir>/include/hidapi.h and <dir>/lib/libhidapi.a; the source stays under <dir>/src
# and is never part of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-build/windows-hidapi}")
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

if [[ -f "$out/lib/libhidapi.a" && -f "$out/include/hidapi.h" ]]; then
    exit 0
fi

# apt-get source needs a deb-src entry; add one of our own only when the machine has none.
src_list=/etc/apt/sources.list.d/bookworm-deb-src.sources
has_deb_src() {
    grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
    echo "fetch-hidapi: adding $src_list"
    cat >"$src_list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
# Another apt run may hold the lists lock for a while; try a few times before giving up.
retry() {
    local attempt
    for attempt in 1 2 3; do
        "$@" && return 0
        ((attempt < 3)) && sleep 15
    done
    return 1
}
if [[ -z "$(apt-cache showsrc hidapi 2>/dev/null)" ]]; then
    retry apt-get update -qq
fi

mkdir -p "$out/src"
srcdir=$(find "$out/src" -maxdepth 1 -type d -name 'hidapi-*' | head -n 1)
if [[ -z "$srcdir" ]]; then
    echo "fetch-hidapi: apt-get source hidapi"
    # apt warns that it downloads as root outside its sandbox; keep that out of the test output.
    if ! retry bash -c 'cd "$1" && apt-get source -qq hidapi >apt-source.log 2>&1' _ "$out/src"; then
        cat "$out/src/apt-source.log" >&2
        exit 1
    fi
    srcdir=$(find "$out/src" -maxdepth 1 -type d -name 'hidapi-*' | head -n 1)
fi
[[ -f "$srcdir/windows/hid.c" ]] || { echo "fetch-hidapi: no windows/hid.c in $srcdir" >&2; exit 1; }

echo "fetch-hidapi: building the Windows backend from ${srcdir##*/}"
mkdir -p "$out/obj" "$out/lib" "$out/include"
"$cc" -O2 -c -I"$srcdir/hidapi" -I"$srcdir/windows" -o "$out/obj/hid.o" "$srcdir/windows/hid.c"
rm -f "$out/lib/libhidapi.a"
"$ar" rcs "$out/lib/libhidapi.a" "$out/obj/hid.o"
cp "$srcdir/hidapi/hidapi.h" "$out/include/hidapi.h"

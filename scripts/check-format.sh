#!/usr/bin/env bash
# Fails when a tracked C or C++ file does not follow .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format: every C and C++ file follows .clang-format"

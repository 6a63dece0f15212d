#!/usr/bin/env bash
# Builds everything and runs all tests.
#   scripts/test.sh [--sanitize]   (--sanitize: AddressSanitizer and UBSan build)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
scripts/build.sh "$@"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The tests labelled "exhaustive" run on demand: ctest --test-dir build -L exhaustive
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE exhaustive

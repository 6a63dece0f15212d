#!/usr/bin/env bash
# Builds everything and runs all tests, the Debian packages' test among them.
#   scripts/test.sh [--sanitize] [ctest arguments...]
#   (--sanitize: AddressSanitizer and UBSan build; e.g. -L package runs only
#   the packages' test, -LE package all the others)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
build_args=()
if [ "${1:-}" = "--sanitize" ]; then dir=build-sanitize; build_args=(--sanitize); shift; fi
scripts/setup.sh build package
scripts/build.sh "${build_args[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"

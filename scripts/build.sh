#!/usr/bin/env bash
# Configures and builds into a build folder.
#   scripts/build.sh [--sanitize] [--dir DIR] [-j N] [extra cmake arguments...]
# The job count is -j N (or -jN), else JOBS, else every CPU.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
jobs="${JOBS:-$(nproc)}"
args=(-DORVEX_WERROR=ON)
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) dir=build-sanitize; args+=(-DORVEX_SANITIZE=ON) ;;
    --dir) dir="$2"; shift ;;
    -j) jobs="$2"; shift ;;
    -j*) jobs="${1#-j}" ;;
    *) args+=("$1") ;;
  esac
  shift
done
case "$jobs" in
  ''|*[!0-9]*|0) echo "build.sh: the job count must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac

scripts/setup.sh build
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

#!/usr/bin/env bash
# Configures and builds into a build folder.
#   scripts/build.sh [--sanitize] [--dir DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
args=(-DORVEX_WERROR=ON)
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) dir=build-sanitize; args+=(-DORVEX_SANITIZE=ON) ;;
    --dir) dir="$2"; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

scripts/setup.sh build
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

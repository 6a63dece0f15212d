#!/usr/bin/env bash
# Runs the benchmark suite and prints its table of goals.
#   scripts/bench.sh [Google Benchmark flags...]   e.g. --benchmark_filter=lockstore
#
# Installs the peers (Google Benchmark, Abseil, Judy), builds the library and
# the suite in Release mode into build-bench/, runs every benchmark with
# repetitions (BENCH_REPETITIONS, default 5), writes Google Benchmark's JSON
# to build-bench/bench.json and prints the table (scripts/bench_table.py).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build bench
scripts/build.sh --dir build-bench -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF
echo "running the benchmarks (their output: build-bench/bench.log)"
build-bench/bench/bench-ui-util \
  --benchmark_out=build-bench/bench.json --benchmark_out_format=json \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  "$@" >build-bench/bench.log
python3 scripts/bench_table.py build-bench/bench.json

#!/usr/bin/env bash
# Runs the benchmark suite and prints its table of goals.
#   scripts/bench.sh                               the whole suite
#   scripts/bench.sh [Google Benchmark flags...]   one run with these flags,
#                                                  e.g. --benchmark_filter=lockstore
#
# Installs the peers (Google Benchmark, Abseil, Judy), builds the library and
# the suite in Release mode into build-bench/, runs the benchmarks, writes
# Google Benchmark's JSON to build-bench/bench.json and prints the table
# (scripts/bench_table.py); mkfs.ext4 and mount serve the PAM benchmarks
# on an ext4 image.  The whole suite runs in two parts: the store and
# utility benchmarks, which are short, with many repetitions interleaved at
# random (BENCH_STORE_REPETITIONS, default 15), so that a spell of load on the
# machine falls on all of them alike; then the string sets, one benchmark
# after the other (BENCH_REPETITIONS, default 5; three for a million keys).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build bench
# Only the benchmark program and what it links: the library, the platform
# layer and the sandbox.
cmake -S . -B build-bench -DORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench-ui-util

bench=build-bench/bench/bench-ui-util
common=(--benchmark_out_format=json --benchmark_min_time="${BENCH_MIN_TIME:-0.2}")
echo "running the benchmarks (their output: build-bench/bench.log)"
if [ $# -gt 0 ]; then
  "$bench" "${common[@]}" --benchmark_out=build-bench/bench.json \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" "$@" >build-bench/bench.log
else
  "$bench" "${common[@]}" --benchmark_out=build-bench/bench-store.json \
    --benchmark_filter='^(lockstore|floor|s2av|macro|access|pam)/' \
    --benchmark_repetitions="${BENCH_STORE_REPETITIONS:-15}" \
    --benchmark_enable_random_interleaving=true >build-bench/bench.log
  "$bench" "${common[@]}" --benchmark_out=build-bench/bench-sets.json \
    --benchmark_filter='^(strtree|stdset|abslbtree|judysl)/' \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" >>build-bench/bench.log
  python3 scripts/bench_table.py --merge build-bench/bench.json \
    build-bench/bench-store.json build-bench/bench-sets.json
fi
python3 scripts/bench_table.py build-bench/bench.json

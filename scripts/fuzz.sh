#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan, in
# build-fuzz) and runs them.
#
#   scripts/fuzz.sh [TARGET...]               each target for FUZZ_TIME seconds (default 10)
#   scripts/fuzz.sh --long [--runs N] [TARGET...]
#                                             the longer campaign: N executions per target
#                                             (default 10000000), over FUZZ_WORKERS processes
#                                             (default: one less than the cores)
#   scripts/fuzz.sh --replay [TARGET...]      runs the seeds and regression inputs once
#
# Every run first replays the target's seeds (fuzz/corpus/<target>) and its
# regression inputs (fuzz/regressions/<target>), then fuzzes from a working
# corpus in fuzz/corpus-work/<target> (not kept in git).  A finding stops the
# script with a failure; its input is left in build-fuzz/findings/<target>/.
# The long campaign adds the executions of each target, and the time they
# took, to build-fuzz/fuzz-campaign.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=short
runs=10000000
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) mode=long ;;
    --replay) mode=replay ;;
    --runs) runs="$2"; shift ;;
    -*) echo "fuzz.sh: unknown option '$1'" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
time_each="${FUZZ_TIME:-10}"
workers="${FUZZ_WORKERS:-$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))}"

scripts/setup.sh fuzz
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DORVEX_FUZZ=ON -DORVEX_TESTS=OFF -DORVEX_WERROR=ON >/dev/null
cmake --build "$dir" --target fuzz -j "$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$dir"/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin")")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The inputs kept in the repository, each run once.
replay() {
  local t=$1 bin=$2 inputs=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && inputs+=("$d"/*)
  done
  [ ${#inputs[@]} -eq 0 ] && return 0
  "$bin" -runs=1 "${inputs[@]}" >"$dir/logs/$t/replay.log" 2>&1 || {
    echo "fuzz.sh: $t fails on a kept input:" >&2
    tail -40 "$dir/logs/$t/replay.log" >&2
    return 1
  }
}

summary="$dir/fuzz-campaign.txt"
[ "$mode" = long ] && echo "# $(date -u +%FT%TZ) runs=$runs workers=$workers" >>"$summary"
status=0
for t in "${targets[@]}"; do
  bin="$root/$dir/fuzz/$t"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  rm -rf "$dir/findings/$t"
  mkdir -p "$dir/logs/$t" "$dir/findings/$t" "fuzz/corpus-work/$t"
  replay "$t" "$bin" || { status=1; continue; }
  [ "$mode" = replay ] && { echo "$t: kept inputs pass"; continue; }

  args=(-artifact_prefix="$root/$dir/findings/$t/" -print_final_stats=1)
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  corpora=("$root/fuzz/corpus-work/$t" "$root/fuzz/corpus/$t")
  if [ "$mode" = short ]; then
    if ! (cd "$dir/logs/$t" && "$bin" "${args[@]}" -max_total_time="$time_each" "${corpora[@]}" >fuzz.log 2>&1); then
      echo "fuzz.sh: $t found a fault:" >&2
      tail -40 "$dir/logs/$t/fuzz.log" >&2
      status=1
      continue
    fi
    echo "$t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/logs/$t/fuzz.log" | grep -o '[0-9]*$') executions, no finding"
  else
    # One job per worker, each with its share of the runs; the jobs share
    # the working corpus.  Each writes its log as fuzz-<n>.log.
    rm -f "$dir/logs/$t"/fuzz-*.log
    per_job=$(( (runs + workers - 1) / workers ))
    started=$SECONDS
    (cd "$dir/logs/$t" && "$bin" "${args[@]}" -runs="$per_job" -jobs="$workers" -workers="$workers" \
      "${corpora[@]}" >campaign.log 2>&1) || true
    total=$(cat "$dir/logs/$t"/fuzz-*.log | grep -o 'stat::number_of_executed_units: [0-9]*' |
      awk '{s += $2} END {print s + 0}')
    findings=$(find "$dir/findings/$t" -type f | wc -l)
    line="$t: $total executions, $findings findings, $(( SECONDS - started )) s"
    echo "$line" | tee -a "$summary"
    [ "$findings" -eq 0 ] || status=1
  fi
done
exit $status

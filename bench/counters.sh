#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts lookups for the benchmark report: time stamp counter ticks per
# pass of build/default/bench/kvs_lookup_counts (KVS_BENCH_RUNS runs of 15
# passes, pinned to KVS_BENCH_CPU when set), and the instructions of each
# pass under callgrind, which counts them exactly whether or not the
# machine exposes hardware counters (many virtual machines do not).
#   bench/counters.sh OUT_DIR
# Writes OUT_DIR/ticks-runN.txt and OUT_DIR/callgrind/, which
# bench/counters.py turns into the report's counter table.  Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
program=${KVS_COUNTS_PROGRAM:-build/default/bench/kvs_lookup_counts}
pin=()
if [ -n "${KVS_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$KVS_BENCH_CPU")
fi
mkdir -p "$out/callgrind"
for run in $(seq "${KVS_BENCH_RUNS:-1}"); do
  "${pin[@]}" "$program" 15 >"$out/ticks-run$run.txt"
done
rm -f "$out"/callgrind/cg.out*
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind/cg.out" \
  "$program" 1 >/dev/null 2>"$out/callgrind/valgrind.log"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmarks and writes docs/benchmarks.md with its plot
# docs/get_scaling.png.  Needs cmake, python3, gnuplot (Debian:
# gnuplot-nox), Google Benchmark (libbenchmark-dev), the word list
# /usr/share/dict/words (wamerican), valgrind (for the lookup counters of
# bench/counters.sh) and, for KVS_BENCH_CPU, taskset (util-linux); all are
# checked before anything runs.  One run takes a few
# minutes.
#   KVS_BENCH_CPU=3 KVS_BENCH_RUNS=3 KVS_BENCH_KEEP=dir bench/report.sh [Google Benchmark flags]
# KVS_BENCH_CPU pins the runs to one processor with taskset; KVS_BENCH_RUNS
# (default 1) repeats the whole run, and each figure is then the median over
# the runs; KVS_BENCH_KEEP keeps the raw results in dir, from which
# python3 bench/report.py dir/run*.json docs redraws the report.  Without
# it the raw results go to a temporary folder, removed only once the report
# is written: after a failure they stay, and the script says where.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything missing at once, each with the Debian package to install, so
# that a long run never fails at its last step for want of a program.
missing=()
need_program() {
  command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)")
}
need_program cmake cmake
need_program python3 python3
need_program gnuplot gnuplot-nox
need_program valgrind valgrind
[ -z "${KVS_BENCH_CPU:-}" ] || need_program taskset util-linux
[ -e /usr/share/dict/words ] || missing+=("/usr/share/dict/words (Debian package wamerican)")
[ -e /usr/include/benchmark/benchmark.h ] || [ -e /usr/local/include/benchmark/benchmark.h ] ||
  missing+=("Google Benchmark (Debian package libbenchmark-dev)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/report.sh: missing, nothing run:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 2
fi

cmake --preset default >/dev/null
cmake --build build/default --target kvs_bench kvs_lookup_counts kvs_bench_entry kvs_entry_counts
if [ -n "${KVS_BENCH_KEEP:-}" ]; then
  out=$KVS_BENCH_KEEP
  mkdir -p "$out"
else
  out=$(mktemp -d)
fi
# The raw results outlive any failure from here on.
trap 'echo "bench/report.sh: failed; raw results kept in $out" >&2' ERR
pin=()
if [ -n "${KVS_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$KVS_BENCH_CPU")
fi
results=()
for run in $(seq "${KVS_BENCH_RUNS:-1}"); do
  # Repetitions interleaved at random, so that a spell of load on the shared
  # machine spreads over every system instead of landing on one.
  "${pin[@]}" build/default/bench/kvs_bench --benchmark_min_time=0.1 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    --benchmark_out="$out/run$run.json" --benchmark_out_format=json "$@" >/dev/null
  results+=("$out/run$run.json")
  # Entries against the functions before them (bench/entries.py).
  "${pin[@]}" build/default/bench/kvs_bench_entry --benchmark_min_time=0.2 \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    --benchmark_out="$out/entries-run$run.json" --benchmark_out_format=json >/dev/null
done
build/default/bench/kvs_entry_counts >"$out/entry-counts.txt"
bench/counters.sh "$out"
mkdir -p docs
python3 bench/report.py "${results[@]}" docs
trap - ERR
[ -n "${KVS_BENCH_KEEP:-}" ] || rm -rf "$out"
echo "wrote docs/benchmarks.md and docs/get_scaling.png"

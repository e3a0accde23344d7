#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmarks and writes docs/benchmarks.md with its plot
# docs/get_scaling.png.  Needs python3, gnuplot (Debian: gnuplot-nox) and
# the word list /usr/share/dict/words (Debian: wamerican, installed here
# when missing).  One run takes a few minutes.
#   KVS_BENCH_CPU=3 KVS_BENCH_RUNS=3 KVS_BENCH_KEEP=dir bench/report.sh [Google Benchmark flags]
# KVS_BENCH_CPU pins the runs to one processor with taskset; KVS_BENCH_RUNS
# (default 1) repeats the whole run, and each figure is then the median over
# the runs; KVS_BENCH_KEEP keeps the raw results in dir, from which
# python3 bench/report.py dir/run*.json docs redraws the report.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -e /usr/share/dict/words ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq wamerican
fi
cmake --preset default >/dev/null
cmake --build build/default --target kvs_bench
if [ -n "${KVS_BENCH_KEEP:-}" ]; then
  out=$KVS_BENCH_KEEP
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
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
done
mkdir -p docs
python3 bench/report.py "${results[@]}" docs
echo "wrote docs/benchmarks.md and docs/get_scaling.png"

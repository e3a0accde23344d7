#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmarks and writes docs/benchmarks.md with its plot
# docs/get_scaling.png.  Needs python3, gnuplot (Debian: gnuplot-nox) and
# the word list /usr/share/dict/words (Debian: wamerican, installed here
# when missing).  Takes a few minutes.
#   KVS_BENCH_CPU=3 KVS_BENCH_JSON=out.json bench/report.sh [extra Google Benchmark flags]
# KVS_BENCH_CPU pins the run to one processor with taskset; KVS_BENCH_JSON
# keeps the raw results (python3 bench/report.py out.json docs redraws).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -e /usr/share/dict/words ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq wamerican
fi
cmake --preset default >/dev/null
cmake --build build/default --target kvs_bench
if [ -n "${KVS_BENCH_JSON:-}" ]; then
  json=$KVS_BENCH_JSON
else
  json=$(mktemp)
  trap 'rm -f "$json"' EXIT
fi
pin=()
if [ -n "${KVS_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$KVS_BENCH_CPU")
fi
# Repetitions interleaved at random, so that a spell of load on the shared
# machine spreads over every system instead of landing on one.
"${pin[@]}" build/default/bench/kvs_bench --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null
mkdir -p docs
python3 bench/report.py "$json" docs
echo "wrote docs/benchmarks.md and docs/get_scaling.png"

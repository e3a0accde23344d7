#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmarks and writes docs/benchmarks.md with its plot
# docs/get_scaling.png.  Needs python3 and gnuplot (Debian: gnuplot-nox).
#   bench/report.sh [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build build/default --target kvs_bench
json=$(mktemp)
trap 'rm -f "$json"' EXIT
build/default/bench/kvs_bench --benchmark_min_time=0.2 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null
mkdir -p docs
python3 bench/report.py "$json" docs
echo "wrote docs/benchmarks.md and docs/get_scaling.png"

# SPDX-License-Identifier: MIT
# bench: the benchmarks build and run (one short pass)
needs_step tests
build/default/bench/kvs_bench --benchmark_min_time=0.001 \
  --benchmark_filter='/(distinct|long4k|words1000|url1000)$' >/dev/null

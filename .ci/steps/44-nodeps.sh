# SPDX-License-Identifier: MIT
# nodeps: without GoogleTest and Google Benchmark the library and the demo build, and each missing part is named
log=$(mktemp)
workflow nodeps | tee "$log"
grep -q 'kvs: the tests need GoogleTest, not found (Debian/Ubuntu package libgtest-dev)' "$log"
grep -q 'kvs: the benchmarks need Google Benchmark, not found (Debian/Ubuntu package libbenchmark-dev)' "$log"
output_is tests/demo_expected.txt build/nodeps/kvs_demo
# Asked for by name, a missing GoogleTest stops the configure.
if cmake --preset nodeps-tests-asked >/dev/null 2>&1; then
  echo "configure with -DKVS_TESTS=ON and no GoogleTest did not fail" >&2
  exit 1
fi

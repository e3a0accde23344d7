# SPDX-License-Identifier: MIT
# nodeps: without GoogleTest and Google Benchmark the library and the demo build, and each missing part is named; without --wrap the rest builds and passes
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
# A linker without --wrap (Apple's ld64, MSVC's link, lld-link), as the
# probe would find it: the default preset leaves out every program that needs
# the allocation ledger (one left in would fail its link, as the ledger is
# not built), and builds and passes the rest.
cmake --preset default -B build/nowrap --fresh -DKVS_LINKER_WRAPS=OFF | tee "$log"
grep -q 'kvs: the linker has no --wrap: the allocation-failure tests are left out' "$log"
cmake --build build/nowrap
ctest --test-dir build/nowrap --output-on-failure --no-tests=error

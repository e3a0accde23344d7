# SPDX-License-Identifier: MIT
# coverage: line and branch coverage of store/ from the suite, and every allocation-failure branch from the fuzz corpus
needs_step fuzz
# The function-coverage step's build, after its unit tests: the rest of the
# suite runs here, so each test runs once and the counters are the whole
# suite's.  ctest -I takes the tests' numbers.
needs_step function-coverage
test_numbers() { ctest --preset "$1" -N | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p' | sort; }
rest=$(comm -23 <(test_numbers coverage) <(test_numbers coverage-unit) | sort -n | paste -sd, -)
[ -n "$rest" ] || { echo "coverage: no test beyond the unit tests" >&2; exit 1; }
ctest --preset coverage -I "0,0,0,$rest"
cmake --build build/coverage --target kvs_coverage
# The store's coverage from the fuzz corpus alone, as the single process left
# it: counters zeroed, the corpus replayed, every allocation-failure branch
# required.
find build/coverage -name '*.gcda' -delete
build/coverage/fuzz/kvs_fuzz_replay build/fuzz-corpus/corpus
store_gcovr --print-summary --json "$CI_TMP/fuzz-coverage.json" |
  sed -n 's/^\(lines\|branches\): /fuzz corpus coverage of store\/, \1: /p'
checks/alloc_branches.py "$CI_TMP/fuzz-coverage.json" store/kvs_hash.cpp

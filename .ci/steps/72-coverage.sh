# SPDX-License-Identifier: MIT
# coverage: line and branch coverage of store/ from the suite, and every allocation-failure branch from the fuzz corpus
needs_step fuzz
workflow coverage
cmake --build build/coverage --target kvs_coverage
# The store's coverage from the fuzz corpus alone, as the 60-second run left
# it: counters zeroed, the corpus replayed, every allocation-failure branch
# required.
find build/coverage -name '*.gcda' -delete
build/coverage/fuzz/kvs_fuzz_replay build/fuzz-corpus/corpus
gcovr --root . --filter store/ --object-directory build/coverage --exclude-directories '.*CompilerId.*' \
  --print-summary --json "$CI_TMP/fuzz-coverage.json" |
  sed -n 's/^\(lines\|branches\): /fuzz corpus coverage of store\/, \1: /p'
fuzz/alloc_branches.py "$CI_TMP/fuzz-coverage.json" store/kvs_hash.cpp

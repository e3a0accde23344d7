# SPDX-License-Identifier: MIT
# fuzz: the suite built with clang and -DKVS_FUZZ=ON, and a minute (or two million runs) of libFuzzer
# The fuzz preset builds the fuzzers alone: its suite, clang's ASan and
# UBSan, would run the asan step's proof again.
cmake --preset fuzz --fresh >/dev/null
cmake --build --preset fuzz --target kvs_fuzz kvs_fuzz_load kvs_fuzz_text
# -DKVS_FUZZ=ON with every other option at its default builds every target,
# and the suite passes: only the fuzzer's own copy of the store is
# instrumented.  This is the suite's one build with clang; it runs beside
# the fuzzers (below).
fuzz_plain() {
  workflow fuzz-plain
  ctest --test-dir build/fuzz-plain --output-on-failure --no-tests=error
}
# The options the target is meant to run with, as libFuzzer flags.
sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' fuzz/kvs_fuzz.options >"$CI_TMP/fuzz-options"
mapfile -t fuzz_opts <"$CI_TMP/fuzz-options"
# fuzz_run DIR ARGS...: libFuzzer on the corpus in DIR/corpus, its log in
# DIR/log; a finding prints its report and fails the step.  At the lowest
# priority (nice 19), as the loader's fuzzer is, so that it takes only the
# cores the builds beside it leave.
fuzz_run() {
  local dir=$1 rc=0
  shift
  nice -n 19 build/fuzz/fuzz/kvs_fuzz "${fuzz_opts[@]}" -artifact_prefix="$dir/" "$@" "$dir/corpus" \
    >"$dir/log" 2>&1 || rc=$?
  if [ "$rc" != 0 ]; then
    grep -avE '^(#[0-9]+|INFO:)' "$dir/log"
    ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' || true
    return 1
  fi
}
# Side by side, each from the committed corpus: one process for the
# fuzz_budget (its rate, and the corpus it grows, which the coverage step
# replays); and, with 4 cores or more, for 60 seconds, up to four processes
# in libFuzzer's fork mode sharing one corpus.  At most half the cores fuzz in fork mode, so the
# single process keeps a core of its own; on fewer cores one fork worker
# would only repeat the single process.
rm -rf build/fuzz-corpus
mkdir -p build/fuzz-corpus/corpus
cp fuzz/corpus/* build/fuzz-corpus/corpus/
fork=$CI_TMP/fuzz-fork
mkdir -p "$fork/corpus"
cp fuzz/corpus/* "$fork/corpus/"
workers=$(($(nproc) / 2))
workers=$((workers > 4 ? 4 : workers < 2 ? 0 : workers))
# Beside them: the loader's fuzzer (the fuzz-load step, one process, the
# same way), kvs load's text readers' fuzzer (one process, the same way),
# and, at normal priority on every core, the coverage build with its unit
# tests (the function-coverage step) and the clang build with its suite.
read -r -a budget <<<"$(fuzz_budget)"
in_background fuzz_single fuzz_run build/fuzz-corpus "${budget[@]}" -print_final_stats=1
[ "$workers" = 0 ] || in_background fuzz_fork fuzz_run "$fork" -fork=$workers -max_total_time=60
# kvs load's text readers, one process, from a copy of their corpus.
fuzz_text() {
  local dir=$CI_TMP/fuzz-text rc=0
  mkdir -p "$dir/corpus"
  cp fuzz/corpus_text/* "$dir/corpus/"
  mapfile -t text_opts < <(sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' fuzz/kvs_fuzz_text.options)
  nice -n 19 build/fuzz/fuzz/kvs_fuzz_text "${text_opts[@]}" -artifact_prefix="$dir/" "${budget[@]}" \
    -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  if [ "$rc" != 0 ]; then
    grep -avE '^(#[0-9]+|INFO:)' "$dir/log" || true
    ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' || true
    return 1
  fi
}
in_background fuzz_text fuzz_text
# The two builds share every core: the fuzzers yield to them.
half_left=$(($(nproc) / 2))
half_left=$((half_left > 1 ? half_left : 1))
beside_step fuzz-load 1
beside_step function-coverage $half_left
CMAKE_BUILD_PARALLEL_LEVEL=$half_left in_background fuzz_plain fuzz_plain
wait_all
tail -q -n 2 "$CI_TMP/bg-fuzz-load.log" "$CI_TMP/bg-function-coverage.log"
grep -E '^(100% )?tests passed|tests failed out of' "$CI_TMP/bg-fuzz_plain.log"
single=$(sed -n 's/^stat::average_exec_per_sec: *//p' build/fuzz-corpus/log)
single_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build/fuzz-corpus/log)
echo "libFuzzer, 1 process: $single_runs executions, $single a second; no finding"
text=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$CI_TMP/fuzz-text/log")
echo "text readers' fuzzer, 1 process: $text executions a second; corpus of" \
  "$(ls fuzz/corpus_text | wc -l) grew to $(ls "$CI_TMP/fuzz-text/corpus" | wc -l); no finding"
if [ "$workers" != 0 ]; then
  # The last progress line: total executions and seconds.
  grep -aE '^#[0-9]+:' "$fork/log" | tail -1 | sed -E 's/^#([0-9]+): .* time: ([0-9]+)s.*/\1 \2/' >"$fork/total"
  read -r runs secs <"$fork/total"
  echo "libFuzzer, $workers processes: $runs executions in ${secs}s," \
    "$((runs / (secs > 0 ? secs : 1))) a second in all; no finding"
fi

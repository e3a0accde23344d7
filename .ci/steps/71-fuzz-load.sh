# SPDX-License-Identifier: MIT
# fuzz-load: the loader's libFuzzer target for a minute (or two million runs) in one process, from a copy of its corpus
# A finding (a crash, a sanitizer report, a failed check, a leak) prints
# the fuzzer's report and fails the step; the rate is printed either way.
# In a whole run, the fuzz step runs this one beside its own fuzzers; both
# fuzz for the fuzz_budget (.ci/lib.sh).
set -euo pipefail

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target kvs_fuzz_load >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-load.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp fuzz/corpus_load/* "$work/corpus/"
# The options the target is meant to run with, as libFuzzer flags.
mapfile -t options < <(sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' fuzz/kvs_fuzz_load.options)

read -r -a budget <<<"$(fuzz_budget)"
rc=0
# At the lowest priority: beside the fuzz step's builds, it takes only the
# cores they leave.
nice -n 19 build/fuzz/fuzz/kvs_fuzz_load "${options[@]}" -artifact_prefix="$work/" "${budget[@]}" \
  -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1 || rc=$?
if [ "$rc" != 0 ]; then
  grep -avE '^(#[0-9]+|INFO:)' "$work/log" || true
  ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true
  exit 1
fi
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
echo "loader fuzzer, 1 process: $runs executions, $rate a second;" \
     "corpus of $(ls fuzz/corpus_load | wc -l) grew to $(ls "$work/corpus" | wc -l); no finding"

# SPDX-License-Identifier: MIT
# clang-tidy: the store, the demo, kvs_keys and wordfreq, any finding an error
needs_step tests
# --quiet leaves out the count of warnings clang-tidy suppressed, but not
# its "N warnings generated." lines on standard error: those are dropped,
# and everything else it says is kept.  A finding is an error
# (WarningsAsErrors in .clang-tidy), so the status tells.
tidy() {
  local err rc=0
  err=$(mktemp)
  clang-tidy --quiet -p build/default "$1" 2>"$err" || rc=$?
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$err" >&2 || true
  return $rc
}
for f in $(git ls-files 'store/*.cpp' demo/main.cpp 'tools/*.cpp' 'tools/tests/*.cpp' 'examples/*.c'); do
  in_background "clang-tidy-${f//\//_}" tidy "$f"
done
wait_all

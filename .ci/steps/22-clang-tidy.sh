# SPDX-License-Identifier: MIT
# clang-tidy: the store, kvs.hpp (both exceptions modes), the demo, kvs_keys and wordfreq, any finding an error
needs_step tests
# --quiet leaves out the count of warnings clang-tidy suppressed, but not
# its "N warnings generated." lines on standard error: those are dropped,
# and everything else it says is kept.  A finding is an error
# (WarningsAsErrors in .clang-tidy), so the status tells.
tidy() {
  local err rc=0
  err=$(mktemp)
  clang-tidy --quiet -p build/default "$@" 2>"$err" || rc=$?
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$err" >&2 || true
  return $rc
}
for f in $(git ls-files 'store/*.cpp' demo/main.cpp 'tools/*.cpp' 'tools/tests/*.cpp' 'examples/*.c'); do
  in_background "clang-tidy-${f//\//_}" tidy "$f"
done
# kvs.hpp through the unit that uses all of it, which no build compiles.
for eh in -fexceptions -fno-exceptions; do
  in_background "clang-tidy-kvs.hpp$eh" tidy --header-filter='store/kvs\.hpp' \
    tests/cpp_compile/use_all.cpp -- -std=c++20 -Istore "$eh"
done
wait_all

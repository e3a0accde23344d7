# SPDX-License-Identifier: MIT
# Shell helpers for .ci/run and its steps (.ci/steps/NN-NAME.sh).  The
# driver sets CI_TREE (the copy of the tree every step runs in), CI_TMP
# (the run's temporary folder, gone on exit) and CI_RAN (a folder holding
# one file per step that has run), and exports them.

# The file of step NAME, or nothing.
step_file() {
  local f
  for f in "$CI_STEPS"/[0-9][0-9]-"$1".sh; do
    [ -e "$f" ] && echo "$f"
  done
}

# The name of a step file: .ci/steps/40-asan.sh is step asan.
step_name() {
  local base=${1##*/}
  base=${base#[0-9][0-9]-}
  echo "${base%.sh}"
}

# The one-line purpose on a step file's second line, "# NAME: purpose".
step_purpose() {
  sed -n "2s/^# $(step_name "$1"): //p" "$1"
}

# run_step NAME: runs the step once in this invocation of .ci/run, in a
# bash of its own (so that set -e holds in it whatever calls it), at the
# root of CI_TREE.  A step marked "# needs: root" is skipped, with one line
# saying so, when the user is not root.  Each step's seconds, less those of
# the steps it needed and ran first, go on a line "SECONDS NAME" of
# CI_TMP/times; a step run beside another (CI_BESIDE set, see
# beside_step) adds "beside", and its seconds are not taken from the
# other's.
run_step() {
  local name=$1 file start before secs
  [ ! -e "$CI_RAN/$name" ] || return 0
  file=$(step_file "$name")
  [ -n "$file" ] || { echo "ci: no step named $name" >&2; return 1; }
  if grep -qx '# needs: root' "$file" && [ "$(id -u)" != 0 ]; then
    echo "==== $name: skipped: it needs root (run .ci/run as root to run it)"
    : >"$CI_RAN/$name"
    return 0
  fi
  start=$SECONDS
  before=$(step_lines)
  printf '\n==== %s: %s  [%dm%02ds]\n' "$name" "$(step_purpose "$file")" \
    $((SECONDS / 60)) $((SECONDS % 60))
  (cd "$CI_TREE" && bash -euo pipefail -c 'source "$1"; source "$2"' step "$CI_LIB" "$file") || {
    echo "==== $name: FAILED after $((SECONDS - start))s" >&2
    return 1
  }
  secs=$((SECONDS - start))
  echo "==== $name: passed in ${secs}s"
  : >"$CI_RAN/$name"
  secs=$((secs - $(tail -n "+$((before + 1))" "$CI_TMP/times" | awk '$3 == "" { s += $1 } END { print s + 0 }')))
  echo "$secs $name${CI_BESIDE:+ beside}" >>"$CI_TMP/times"
}

# beside_step NAME CORES: runs step NAME in the background (in_background),
# building with CORES jobs, while the calling step goes on; wait_all waits
# for it.  Its tests run as many at once as the run's others, so that the
# cores the calling step frees as it ends are used.
beside_step() {
  CI_BESIDE=1 CMAKE_BUILD_PARALLEL_LEVEL=$2 in_background "$1" run_step "$1"
}

# The number of steps timed so far.
step_lines() {
  [ -e "$CI_TMP/times" ] || : >"$CI_TMP/times"
  wc -l <"$CI_TMP/times"
}

# costliest_steps N: the N steps that took longest, and their share of the
# run (a step run beside another is marked so, and shares its time).
costliest_steps() {
  local total
  total=$(awk '$3 == "" { s += $1 } END { print s + 0 }' "$CI_TMP/times")
  # awk reads every line and prints the first N: head would stop reading,
  # and sort, still writing, could die of SIGPIPE under pipefail.
  sort -rn "$CI_TMP/times" |
    awk -v total="$total" -v n="$1" 'NR <= n { printf "  %-18s %4ds  %3d%%%s\n", $2, $1, total ? 100 * $1 / total : 0,
      $3 == "" ? "" : "  (beside another step)" }'
}

# needs_step NAME: a step whose output this one uses runs first, unless it
# already ran.
needs_step() {
  run_step "$1"
  cd "$CI_TREE"
}

# workflow PRESET: the steps of workflow preset PRESET, as cmake --workflow
# --fresh runs them (configured anew, so that no cache or coverage counter
# of an earlier run decides this one), but with CTEST_PARALLEL_LEVEL's
# tests at once: a test preset's own jobs count, chosen for a user's
# machine, would override it.
workflow() {
  local steps type name
  steps=$(python3 -c '
import json, sys
presets = json.load(open("CMakePresets.json"))["workflowPresets"]
for step in next(p for p in presets if p["name"] == sys.argv[1])["steps"]:
    print(step["type"], step["name"])' "$1") || { echo "workflow: no workflow preset $1" >&2; return 1; }
  while read -r type name; do
    case $type in
      configure) cmake --preset "$name" --fresh || return ;;
      build) cmake --build --preset "$name" || return ;;
      test) ctest --preset "$name" -j "$CTEST_PARALLEL_LEVEL" || return ;;
      *) echo "workflow $1: a step of type $type" >&2; return 1 ;;
    esac
  done <<<"$steps"
}

# fuzz_budget: the libFuzzer flags that bound one fuzzing process.  On 8
# cores or more, which leave the fuzzers cores of their own beside the fuzz
# step's builds, a minute.  On fewer, where the builds take most of the
# cores for most of a minute and the fuzzers yield to them, two million
# runs (about a minute of one core), and at most four minutes.
fuzz_budget() {
  if [ "$(nproc)" -ge 8 ]; then
    echo -max_total_time=60
  else
    echo -runs=2000000 -max_total_time=240
  fi
}

# store_gcovr ARGS...: gcovr over store/ from the coverage build's counters.
# Only build/coverage is searched: gcovr's default also walks the source
# root, and so every build folder, where a cross build's Wine prefix links
# z: to / and the walk would cross the whole file system.
store_gcovr() {
  gcovr --root . --filter store/ --object-directory build/coverage \
    --exclude-directories '.*CompilerId.*' "$@" build/coverage
}

# output_is EXPECTED COMMAND...: a program whose output is compared runs on
# its own first, so that its exit status (a valgrind error is 99) is seen,
# and only then is its output compared.
output_is() {
  local expected=$1 out
  out=$(mktemp)
  shift
  "$@" >"$out" || { local rc=$?; echo "exit status $rc: $*" >&2; return 1; }
  cmp "$out" "$expected" || { diff "$out" "$expected" || true; return 1; }
}

# status_is STATUS COMMAND...: COMMAND exits with STATUS.
status_is() {
  local want=$1 rc=0
  shift
  "$@" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq "$want" ] || { echo "status $rc, expected $want: $*" >&2; return 1; }
}

# in_background NAME COMMAND...: runs COMMAND (a program or a function)
# while the step goes on, its output kept for later.  wait_all: waits for
# every one of them; for each that failed it prints the output and its
# status, and then fails.
bg_names=()
bg_pids=()
in_background() {
  local name=$1
  shift
  ("$@") >"$CI_TMP/bg-$name.log" 2>&1 &
  bg_names+=("$name")
  bg_pids+=($!)
}
wait_all() {
  local i rc failed=0
  for i in "${!bg_pids[@]}"; do
    rc=0
    wait "${bg_pids[$i]}" || rc=$?
    if [ "$rc" != 0 ]; then
      echo "${bg_names[$i]}: FAILED with status $rc; its output:"
      cat "$CI_TMP/bg-${bg_names[$i]}.log"
      failed=1
    fi
  done
  bg_names=()
  bg_pids=()
  [ "$failed" = 0 ]
}

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Minimises the committed corpus: merges fuzz/corpus and any further
# folders of inputs given (say, a fuzzing run's output) into a fresh folder
# with libFuzzer's -merge=1, which keeps the smallest set of inputs giving
# all the coverage they give together, then replaces fuzz/corpus with it.
# An input kept unchanged keeps its old name; new ones are named by their
# SHA-1, as libFuzzer names them.  Rerun it whenever the operation stream
# changes.  Needs the fuzz build (cmake --workflow --preset fuzz).
#   fuzz/minimise.sh [DIR...]
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
fuzzer=${KVS_FUZZER:-build/fuzz/fuzz/kvs_fuzz}
[ -x "$fuzzer" ] || { echo "no $fuzzer: run cmake --workflow --preset fuzz first" >&2; exit 1; }

fresh=$(mktemp -d)
# The target's own options (fuzz/kvs_fuzz.options), so that the merge runs
# the inputs as the fuzzer does (-max_len).
sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' fuzz/kvs_fuzz.options >"$fresh.options"
trap 'rm -rf "$fresh" "$fresh.options"' EXIT
mapfile -t options <"$fresh.options"
"$fuzzer" "${options[@]}" -merge=1 "$fresh" fuzz/corpus "$@" 2>&1 |
  grep -E '^MERGE-OUTER: [0-9]+ new files'

# Old names, by content.
declare -A name_of
for f in fuzz/corpus/*; do
  name_of[$(sha1sum <"$f" | cut -d' ' -f1)]=$(basename "$f")
done
rm -rf fuzz/corpus
mkdir fuzz/corpus
for f in "$fresh"/*; do
  sum=$(sha1sum <"$f" | cut -d' ' -f1)
  cp "$f" "fuzz/corpus/${name_of[$sum]:-$sum}"
done
echo "fuzz/corpus: $(ls fuzz/corpus | wc -l) inputs, $(cat fuzz/corpus/* | wc -c) bytes;" \
  "commit with: git add -A fuzz/corpus"

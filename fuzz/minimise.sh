#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Minimises the committed corpus: merges fuzz/corpus and any further
# folders of inputs given (say, a fuzzing run's output) into a fresh folder
# with libFuzzer's -merge=1, which keeps the smallest set of inputs giving
# all the coverage they give together, then replaces fuzz/corpus with it.
# An input kept unchanged keeps its old name; new ones are named by their
# SHA-1, as libFuzzer names them.  Rerun it whenever the operation stream
# changes.  Needs the fuzz build (cmake --workflow --preset fuzz).
# KVS_FUZZ_TARGET=kvs_fuzz_load minimises the loader's corpus,
# fuzz/corpus_load, with its options instead, and kvs_fuzz_text the text
# readers' fuzz/corpus_text.
#   fuzz/minimise.sh [DIR...]
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
target=${KVS_FUZZ_TARGET:-kvs_fuzz}
case $target in
  kvs_fuzz) corpus=fuzz/corpus ;;
  kvs_fuzz_load) corpus=fuzz/corpus_load ;;
  kvs_fuzz_text) corpus=fuzz/corpus_text ;;
  *) echo "unknown fuzz target $target" >&2; exit 1 ;;
esac
fuzzer=${KVS_FUZZER:-build/fuzz/fuzz/$target}
[ -x "$fuzzer" ] || { echo "no $fuzzer: run cmake --workflow --preset fuzz first" >&2; exit 1; }

fresh=$(mktemp -d)
# The target's own options (fuzz/kvs_fuzz.options), so that the merge runs
# the inputs as the fuzzer does (-max_len).
sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' "fuzz/$target.options" >"$fresh.options"
trap 'rm -rf "$fresh" "$fresh.options"' EXIT
mapfile -t options <"$fresh.options"
"$fuzzer" "${options[@]}" -merge=1 "$fresh" "$corpus" "$@" 2>&1 |
  grep -E '^MERGE-OUTER: [0-9]+ new files'

# Old names, by content.
declare -A name_of
for f in "$corpus"/*; do
  name_of[$(sha1sum <"$f" | cut -d' ' -f1)]=$(basename "$f")
done
rm -rf "$corpus"
mkdir "$corpus"
for f in "$fresh"/*; do
  sum=$(sha1sum <"$f" | cut -d' ' -f1)
  cp "$f" "$corpus/${name_of[$sum]:-$sum}"
done
echo "$corpus: $(ls "$corpus" | wc -l) inputs, $(cat "$corpus"/* | wc -c) bytes;" \
  "commit with: git add -A $corpus"

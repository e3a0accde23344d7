#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's timings are the benchmark report's (docs/benchmarks.md): each sentence below, with the report's cells.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=$(tr -s ' \n' '  ' <README.md)
fail=0

# with_commas 21902 gives 21,902, as the README writes numbers.
with_commas() {
  local n=$1 int frac=""
  int=${n%%.*}
  [ "$int" = "$n" ] || frac=.${n#*.}
  while [[ $int =~ ^([0-9]+)([0-9]{3})$ ]]; do
    int=${BASH_REMATCH[1]},${BASH_REMATCH[2]}
  done
  echo "$int$frac"
}

# expect ROW KVS STD SENTENCE: the first row of the report beginning with
# ROW gives, in its columns KVS and STD (counting its cells from 1), the two
# figures that SENTENCE, a printf format, must show in the README.
expect() {
  local row=$1 kvs_col=$2 std_col=$3 format=$4 cells sentence
  cells=$(grep -m1 -F "$row" docs/benchmarks.md | awk -F ' *[|] *' -v k="$((kvs_col + 1))" -v s="$((std_col + 1))" '{ print $k, $s }')
  [ -n "$cells" ] || { echo "readme_benchmarks: docs/benchmarks.md has no row $row" >&2; fail=1; return; }
  read -r kvs std <<<"$cells"
  # shellcheck disable=SC2059 # the format is the sentence
  sentence=$(printf "$format" "$(with_commas "$kvs")" "$(with_commas "$std")")
  [[ $readme == *"$sentence"* ]] || {
    echo "readme_benchmarks: README.md should say, as docs/benchmarks.md's row $row does: $sentence" >&2
    fail=1
  }
}

expect '| user | 100,000 |' 6 8 'A lookup among them takes %s ns, where `std::unordered_map` takes %s ns'
expect '| user10000 | set |' 3 5 'filling a table with 10,000 of them takes %s ns a key, against %s ns'
expect '| words | 1,000 |' 6 8 'Among 1,000 English words a lookup takes %s ns, against %s ns'
[ $fail = 0 ] && echo "readme_benchmarks: the README's timings are the report's"
exit $fail

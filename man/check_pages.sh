#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages in man/ against each other, the header and an
# install:
#   - every page lints clean with mandoc and renders;
#   - a section 3 page is a full page or a one-line .so link to one;
#   - every function the header declares has a section 3 page, and every
#     section 3 page (but the overview kvs_hash.3 and kvs.hpp.3) names only
#     functions the header still declares;
#   - every .Xr to a kvs page of section 3 names a page that exists;
#   - with PREFIX (an install of the tree), every program in PREFIX/bin has
#     its section 1 page in man/ and installed beside it.
#
#   man/check_pages.sh [PREFIX]
#
# Prints every fault it finds and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-}
faults=0
fault() {
  echo "$*"
  faults=1
}

# mandoc may exit 0 with messages printed: any output is a fault.  The pages
# are linted and rendered from a directory laid out as man1/ and man3/, so a
# link page's ".so man3/PAGE.3" resolves as once installed; the one warning
# mandoc gives every .so page (exit status 2) is allowed.
man_dir=$(mktemp -d)
trap 'rm -rf "$man_dir"' EXIT
mkdir "$man_dir/man1" "$man_dir/man5"
ln -s "$PWD/man" "$man_dir/man3"
for page in man/*.1 man/*.5; do
  ln -s "$PWD/$page" "$man_dir/man${page##*.}/"
done
lint() {
  local page=$1 want=$2 allowed=$3 rc=0 out
  out=$(cd "$man_dir" && mandoc -T lint -W warning "$page" 2>&1) || rc=$?
  if [ -n "$allowed" ]; then
    out=$(grep -vF "$allowed" <<<"$out" || true)
  fi
  [ -z "$out" ] && [ "$rc" -eq "$want" ] || { printf '%s\n' "$out"; fault "$page: mandoc exit $rc"; }
  (cd "$man_dir" && mandoc -T utf8 "$page" >/dev/null) || fault "$page: does not render"
}
for page in man/*.1 man/*.3 man/*.5; do
  name=${page#man/}
  installed=man${name##*.}/$name
  if grep -q '^\.so ' "$page"; then
    target=$(sed -n '1s/^\.so man3\/\([a-z_]*\.3\)$/\1/p' "$page")
    if [ "${name##*.}" = 3 ] && [ "$(wc -l <"$page")" -eq 1 ] && [ -f "man/$target" ] &&
      ! grep -q '^\.so ' "man/$target"; then
      lint "$installed" 2 ": WARNING: .so is fragile, better use ln(1): so man3/$target"
    else
      fault "$page: not a one-line .so link to a full section 3 page"
    fi
  else
    lint "$installed" 0 ""
  fi
done

# The functions the header declares, one a line.
functions=$(sed -n 's/^KVS_API [^(]*[ *]\([_a-z0-9]*\)(.*/\1/p' store/kvs_hash.h)
declared() { grep -qxF "$1" <<<"$functions"; }
for fn in $functions; do
  [ -f "man/$fn.3" ] || fault "no manual page for $fn"
done
# A page named after a function, and every name a full page documents.
for page in man/*.3; do
  # The overview, and the C++ interface's page, which names no C function.
  [ "$page" = man/kvs_hash.3 ] || [ "$page" = man/kvs.hpp.3 ] && continue
  for fn in "$(basename "$page" .3)" $(sed -n 's/^\.Nm \([_a-z0-9]*\).*/\1/p' "$page"); do
    declared "$fn" || fault "$page: $fn is not declared in store/kvs_hash.h"
  done
done

# A reference to a kvs page of section 3 (kvs_*, or one of the store's
# older names) must name a page in man/.
for page in man/*.1 man/*.3; do
  for ref in $(grep '^\.' "$page" | grep -oE '(^\.|[[:space:]])Xr [^[:space:]]+ 3' |
    sed -E 's/.*Xr ([^[:space:]]+) 3$/\1/' | sort -u); do
    case $ref in
      kvs_* | init_hashtable | dest_hashtable | _create_node)
        [ -f "man/$ref.3" ] || fault "$page: .Xr $ref 3, and there is no man/$ref.3" ;;
    esac
  done
done

# Every installed program has its page, installed with it.
if [ -n "$prefix" ]; then
  for program in "$prefix"/bin/*; do
    [ -e "$program" ] || continue
    name=$(basename "$program")
    [ -f "man/$name.1" ] || fault "$name is installed and there is no man/$name.1"
    [ -f "$prefix/share/man/man1/$name.1" ] || fault "$name is installed without its page"
  done
fi
exit $faults

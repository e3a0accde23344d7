#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed manual pages lint clean, and agree with the header, with each other's references and with the installed programs.
#
# Checks the manual pages as installed into PREFIX (an install of the tree,
# which writes the link pages and the overview's synopsis) against each
# other, the header and the installed programs:
#   - every page of man/ is installed, and every installed page lints clean
#     with mandoc and renders;
#   - a section 3 page is a full page or a one-line .so link to one;
#   - every function the header declares has a section 3 page, and every
#     name a full page of man/ (but the overview kvs_hash.3) gives as a
#     function is one the header still declares;
#   - every .Xr to a kvs page of section 3 names a page that is installed;
#   - every program in PREFIX/bin has its section 1 page installed beside it.
#
#   checks/man_pages.sh PREFIX
#
# Prints every fault it finds and exits 1 if there is any.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
prefix=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
man_dir=$prefix/share/man
faults=0
fault() {
  echo "$*"
  faults=1
}

for page in man/*.[135]; do
  name=${page#man/}
  [ -f "$man_dir/man${name##*.}/$name" ] || fault "$page is not installed"
done

# mandoc may exit 0 with messages printed: any output is a fault.  Run from
# the installed tree, a link page's ".so man3/PAGE.3" resolves; the one
# warning mandoc gives every .so page (exit status 2) is allowed.
lint() {
  local page=$1 want=$2 allowed=$3 rc=0 out
  out=$(cd "$man_dir" && mandoc -T lint -W warning "$page" 2>&1) || rc=$?
  if [ -n "$allowed" ]; then
    out=$(grep -vF "$allowed" <<<"$out" || true)
  fi
  [ -z "$out" ] && [ "$rc" -eq "$want" ] || { printf '%s\n' "$out"; fault "$page: mandoc exit $rc"; }
  (cd "$man_dir" && mandoc -T utf8 "$page" >/dev/null) || fault "$page: does not render"
}
for page in "$man_dir"/man[135]/*; do
  installed=${page#"$man_dir"/}
  name=${installed#*/}
  if grep -q '^\.so ' "$page"; then
    target=$(sed -n '1s/^\.so man3\/\([a-z_]*\.3\)$/\1/p' "$page")
    if [ "${name##*.}" = 3 ] && [ "$(wc -l <"$page")" -eq 1 ] && [ -f "$man_dir/man3/$target" ] &&
      ! grep -q '^\.so ' "$man_dir/man3/$target"; then
      lint "$installed" 2 ": WARNING: .so is fragile, better use ln(1): so man3/$target"
    else
      fault "$installed: not a one-line .so link to a full section 3 page"
    fi
  else
    lint "$installed" 0 ""
  fi
done

functions=$(packaging/api-functions.sh)
declared() { grep -qxF "$1" <<<"$functions"; }
for fn in $functions; do
  [ -f "$man_dir/man3/$fn.3" ] || fault "no manual page for $fn: name it in a page's NAME section (.Nm)"
done
# A page named after a function, and every name a full page documents
# (names that are not C identifiers, such as a C++ header's, are not
# functions).
for page in man/*.3; do
  [ "$page" = man/kvs_hash.3 ] && continue
  grep -q '^\.so ' "$page" && continue
  for fn in "$(basename "$page" .3)" $(sed -n '/^\.Sh NAME$/,/^\.Sh /s/^\.Nm \([^ ]*\).*/\1/p' "$page"); do
    [[ $fn =~ ^[_a-z][_a-z0-9]*$ ]] || continue
    declared "$fn" || fault "$page: $fn is not declared in store/kvs_hash.h"
  done
done

# A reference to a kvs page of section 3 (kvs_*, or one of the store's
# older names) must name an installed page.
for page in "$man_dir"/man1/* "$man_dir"/man3/*; do
  for ref in $(grep '^\.' "$page" | grep -oE '(^\.|[[:space:]])Xr [^[:space:]]+ 3' |
    sed -E 's/.*Xr ([^[:space:]]+) 3$/\1/' | sort -u); do
    case $ref in
      kvs_* | init_hashtable | dest_hashtable | _create_node)
        [ -f "$man_dir/man3/$ref.3" ] || fault "${page#"$man_dir"/}: .Xr $ref 3, and no such page is installed" ;;
    esac
  done
done

# Every installed program has its page, installed with it.
for program in "$prefix"/bin/*; do
  [ -e "$program" ] || continue
  name=$(basename "$program")
  [ -f "$man_dir/man1/$name.1" ] || fault "$name is installed without its page man/$name.1"
done
exit $faults

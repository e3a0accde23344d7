#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a shared build of the library:
#   - its SONAME is the one given;
#   - the symbols it defines for other programs are, name for name, the
#     functions the header declares with KVS_API (nothing more, nothing less);
#   - it needs no shared library but libc.
# Usage: check_shared.sh LIBRARY HEADER SONAME
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 LIBRARY HEADER SONAME" >&2
  exit 2
fi
lib=$1 header=$2 soname=$3
fail=0

got_soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$got_soname" != "$soname" ]; then
  echo "SONAME is '$got_soname', expected '$soname'" >&2
  fail=1
fi

# Every declaration starts its line with KVS_API and has its function's name
# just before the opening parenthesis, on that line.
declared=$(grep -E '^KVS_API ' "$header" |
  sed -E 's/^KVS_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' | sort)
if [ -z "$declared" ] || grep -q '[^A-Za-z0-9_]' <<<"$declared"; then
  echo "cannot read the KVS_API declarations of $header:" >&2
  echo "$declared" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the header's functions (< header, > library):" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "needs [$(echo $needed)], expected only libc.so.6" >&2
  fail=1
fi

if [ $fail -eq 0 ]; then
  echo "$lib: SONAME $soname, $(wc -l <<<"$exported") functions exported as declared, needs only libc.so.6"
fi
exit $fail

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's ABI against the baseline abi/kvs_hash.abi: added functions pass, any other change fails.
#
#   checks/abi.sh check    build, describe and compare with the baseline;
#                          fails on any change but added functions
#   checks/abi.sh update   build and write the baseline anew (commit it)
#   checks/abi.sh check-lib LIB INCLUDEDIR DEBUGDIR
#                          compare a library built elsewhere, as check does:
#                          a packaged one, say, with the directory of its
#                          installed header and that of its separate debug
#                          information
#
# Both build the shared library in build/abi the same fixed way: Debug (-g,
# no optimisation) with the C/C++ compilers CMake finds, source paths in the
# debug information made relative to the tree.  The description leaves out
# the build directory and source locations, so it depends neither on where
# the tree lies nor on where a comment moves a declaration.  It also leaves
# out the C library functions the sources merely declare (through <cstdlib>
# and the like), and names each type by a hash of the type itself rather
# than by the order abidw met it in: so an internal source file added or an
# include changed leaves the baseline as it was, and an added function adds
# its own lines only.  Run twice on one tree, update writes the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case $mode in
  check | update) [ $# -eq 1 ] ;;
  check-lib) [ $# -eq 4 ] ;;
  *) false ;;
esac || { echo "usage: $0 check|update, or $0 check-lib LIB INCLUDEDIR DEBUGDIR" >&2; exit 2; }

baseline=abi/kvs_hash.abi
build=build/abi
if [ "$mode" = check-lib ]; then
  lib=$2 headers=$3 debug=(--debug-info-dir "$4")
  mkdir -p "$build"
else
  lib=$build/libkvs_hash.so headers=store debug=()
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
    -DKVS_TESTS=OFF -DKVS_BENCH=OFF -DKVS_DEMO=OFF -DKVS_INSTALL=OFF -DKVS_FUZZ=OFF \
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$PWD/=" >/dev/null
  cmake --build "$build" --target kvs_hash >/dev/null
fi

describe() {
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-architecture \
    --headers-dir "$headers" "${debug[@]}" --drop-private-types --drop-undefined-syms \
    --type-id-style hash --out-file "$1" "$lib"
  # Without debug information abidw describes the symbols alone, and abidiff
  # would then find no change in any type.
  grep -q '<function-decl ' "$1" || { echo "ABI: no debug information for $lib" >&2; exit 1; }
}

if [ "$mode" = update ]; then
  describe "$baseline"
  echo "wrote $baseline"
  exit 0
fi

current=$build/kvs_hash.abi
describe "$current"
# abidiff's exit status is a bit field: 1 error, 2 usage error, 4 the ABI
# changed, 8 the change is incompatible.  --no-added-syms leaves added
# functions (a compatible change) out of both the report and the status, so
# any status but 0 is a change an existing program could notice (removed or
# changed functions, changed types), or an error.
set +e
abidiff --no-added-syms "$baseline" "$current"
status=$?
set -e
if [ $status -eq 0 ]; then
  if ! abidiff "$baseline" "$current" >/dev/null; then
    echo "ABI: only additions since $baseline (compatible); run checks/abi.sh update to record them"
  else
    echo "ABI: same as $baseline"
  fi
  exit 0
fi
if [ $((status & 3)) -ne 0 ]; then
  echo "ABI: abidiff failed (status $status)" >&2
elif [ $((status & 8)) -ne 0 ]; then
  echo "ABI: incompatible change against $baseline: bump SOVERSION, then run checks/abi.sh update" >&2
else
  echo "ABI: changed against $baseline; if it is compatible, run checks/abi.sh update, else bump SOVERSION too" >&2
fi
exit 1

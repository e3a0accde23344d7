# SPDX-License-Identifier: MIT
# cross: the suite on s390x, aarch64 and i686 under qemu-user, and on Windows (static and DLL) under Wine
# s390x is big-endian, and i686 has no SSE2 by default (the byte loop with
# a 32-bit size_t): check that they still are.  The macros are read whole
# before they are searched: grep -q at the end of a pipe stops at its first
# match, and the compiler, still writing, would die of SIGPIPE and fail the
# pipe under pipefail.
i686_macros=$(i686-linux-gnu-g++ -dM -E - </dev/null)
s390x_macros=$(s390x-linux-gnu-g++ -dM -E - </dev/null)
if grep -q __SSE2__ <<<"$i686_macros"; then
  echo "i686-linux-gnu-g++ enables SSE2 by default" >&2
  exit 1
fi
grep -q '__BYTE_ORDER__ __ORDER_BIG_ENDIAN__' <<<"$s390x_macros" ||
  { echo "s390x-linux-gnu-g++ is not big-endian" >&2; exit 1; }
# They share the machine's cores: all five run side by side, each building
# and testing with an equal share of the cores, and at least one job, so
# that on few cores they keep every core busy to the end (run a few at a
# time, the last would run alone, the other cores idle).  Each has its own
# log, printed when it fails.  Each Windows build sets up its own Wine
# prefix in its build directory (cmake/toolchains/x86_64-w64-mingw32.cmake).
cross=(cross-mingw64-dll cross-mingw64 cross-s390x cross-i686 cross-aarch64)
cores=$CMAKE_BUILD_PARALLEL_LEVEL
at_once=${#cross[@]}
jobs_each=$((cores / at_once > 1 ? cores / at_once : 1))
unset WINEPREFIX
# A Windows build's Wine server, with its services, runs from its configure
# (which made the prefix) until its tests end, so that programs started at
# once (test discovery, ctest -j) never race to start it.
wine_server() {
  local prefix=$PWD/build/$2/wineprefix
  case $1 in
    start)
      WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1
      ;;
    stop) WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true ;;
  esac
}
cross_one() {
  local p=$1 start=$SECONDS rc=0 wine=false
  [[ $p != cross-mingw64* ]] || wine=true
  { cmake --preset "$p" && { ! $wine || wine_server start "$p"; } &&
    cmake --build --preset "$p" -j "$jobs_each" && ctest --preset "$p" -j "$jobs_each"; } \
    >"build/$p.log" 2>&1 || rc=$?
  ! $wine || wine_server stop "$p"
  echo "$rc $((SECONDS - start))" >"build/$p.status"
}
mkdir -p build
running=0
for p in "${cross[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n
    running=$((running - 1))
  fi
  cross_one "$p" &
  running=$((running + 1))
done
wait
failed=0
for p in "${cross[@]}"; do
  read -r rc secs <"build/$p.status"
  if [ "$rc" = 0 ]; then
    echo "$p: $(grep -E 'tests passed' "build/$p.log") (${secs}s)"
  else
    echo "$p: FAILED (status $rc, ${secs}s); its log:"
    cat "build/$p.log"
    failed=1
  fi
done
echo "cross builds: $at_once at a time with -j $jobs_each each"
[ "$failed" = 0 ]

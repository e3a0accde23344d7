# SPDX-License-Identifier: MIT
# windows: the DLL's exports and imports, and C programs using each Windows build through the package, as the README shows
needs_step cross
# The DLL exports exactly the header's functions and needs only Windows'
# own DLLs.
cmake/check_shared.sh build/cross-mingw64-dll/bin/libkvs_hash.dll store/kvs_hash.h libkvs_hash.dll
# The Wine prefix the DLL build set up, and no Wine messages in the log.
export WINEPREFIX=$PWD/build/cross-mingw64-dll/wineprefix WINEDEBUG=-all
trap 'wineserver64 -k 2>/dev/null || true' EXIT
export PATH=$PATH:/usr/lib/wine

# The README's programs, in app/, built with the DLL and run, line by line
# as the Windows section of docs/building.md shows it.
tests/docs_blocks.sh --save-files app README.md
cmake --install build/cross-mingw64-dll --prefix "$PWD/build/win64"
cmake -S app -B app/build-win64 --toolchain "$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" -Dkvs_DIR="$PWD/build/win64/lib/cmake/kvs"
cmake --build app/build-win64
cp build/win64/bin/libkvs_hash.dll app/build-win64/
/usr/lib/wine/wine64 app/build-win64/app.exe
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" app/build-win64/; done
/usr/lib/wine/wine64 app/build-win64/app-cpp.exe

# Each build is installed and tests/consumer is built against it with
# find_package: a DLL's user imports the functions (dllimport) and finds the
# DLL only where Wine is told to look; a static library's user, told
# KVS_HASH_STATIC by the package (and by kvs.pc), links them in and needs
# no DLL.
win_dir=$(mktemp -d)
wine_run=(cmake/toolchains/wine-run.sh /usr/lib/wine/wine64 "$WINEPREFIX" "")
for kind in static dll; do
  case $kind in static) build=build/cross-mingw64 ;; dll) build=build/cross-mingw64-dll ;; esac
  prefix=$win_dir/$kind consumer=$win_dir/$kind-consumer
  cmake --install "$build" --prefix "$prefix" >/dev/null
  cmake -S tests/consumer -B "$consumer" --toolchain "$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" \
    -Dkvs_DIR="$prefix/lib/cmake/kvs" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$consumer" >/dev/null
  find "$consumer/CMakeFiles/consumer.dir" -name '*.obj' -exec x86_64-w64-mingw32-nm {} + >"$win_dir/nm"
  imports=$(grep -c ' U __imp_kvs_hash_' "$win_dir/nm" || true)
  if [ $kind = dll ]; then
    grep -q '^Cflags: -I${includedir}$' "$prefix/lib/pkgconfig/kvs.pc"
    [ "$imports" -gt 0 ] || { echo "the DLL's user does not import kvs_hash functions" >&2; exit 1; }
    if "${wine_run[@]}" "$consumer/consumer.exe" >/dev/null 2>&1; then
      echo "consumer.exe ran without being shown where libkvs_hash.dll is" >&2
      exit 1
    fi
    WINEPATH="Z:$prefix/bin" "${wine_run[@]}" "$consumer/consumer.exe"
  else
    grep -q '^Cflags: -I${includedir} -DKVS_HASH_STATIC$' "$prefix/lib/pkgconfig/kvs.pc"
    [ "$imports" -eq 0 ] || { echo "the static library's user imports kvs_hash functions" >&2; exit 1; }
    "${wine_run[@]}" "$consumer/consumer.exe"
  fi
done

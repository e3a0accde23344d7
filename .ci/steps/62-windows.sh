# SPDX-License-Identifier: MIT
# windows: the DLL's exports and imports, C programs using each Windows build through the package, as the README shows, and with the store's sources compiled in; kvs_keys.exe alone
needs_step cross
# The DLL exports exactly the header's functions and needs only Windows'
# own DLLs.
checks/shared_exports.sh build/cross-mingw64-dll/bin/libkvs_hash.dll store/kvs_hash.h libkvs_hash.dll
# The Wine prefix the DLL build set up, and no Wine messages in the log.
export WINEPREFIX=$PWD/build/cross-mingw64-dll/wineprefix WINEDEBUG=-all
trap 'wineserver64 -k 2>/dev/null || true' EXIT
export PATH=$PATH:/usr/lib/wine

# The README's programs, in app/, built with the DLL and run, line by line
# as the Windows section of docs/building.md shows it.
checks/docs_blocks.sh --save-files app README.md
cmake --install build/cross-mingw64-dll --prefix "$PWD/build/win64"
cmake -S app -B app/build-win64 --toolchain "$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" -Dkvs_DIR="$PWD/build/win64/lib/cmake/kvs"
cmake --build app/build-win64
cp build/win64/bin/libkvs_hash.dll app/build-win64/
/usr/lib/wine/wine64 app/build-win64/app.exe
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" app/build-win64/; done
/usr/lib/wine/wine64 app/build-win64/app-cpp.exe

# The store's sources compiled into the same program, with no definitions
# and nothing but the compiler: the header's plain declarations link, and
# the program needs only Windows' own DLLs.
win_dir=$(mktemp -d)
embed=$win_dir/embed
mkdir "$embed"
/usr/lib/wine/wine64 app/build-win64/app.exe >"$embed/dll.out"
x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror -Istore -c app/app.c -o "$embed/app.o"
x86_64-w64-mingw32-g++-posix -Wall -Wextra -Werror -Istore store/*.cpp "$embed/app.o" -o "$embed/app.exe"
needs=$(x86_64-w64-mingw32-objdump -p "$embed/app.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | xargs)
[ "$needs" = "KERNEL32.dll msvcrt.dll" ] || { echo "app.exe with the store compiled in needs [$needs]" >&2; exit 1; }
output_is "$embed/dll.out" /usr/lib/wine/wine64 "$embed/app.exe"
echo "app.exe with store/*.cpp compiled in, no definitions: needs $needs, prints what the DLL's does"

# Each build is installed and tests/consumer is built against it with
# find_package: a DLL's user, told KVS_HASH_DLL by the package (and by
# kvs.pc), imports the functions (dllimport) and finds the DLL only where
# Wine is told to look; a static library's user links them in and needs no
# DLL.  The installed kvs_keys.exe starts from a folder that holds only it,
# and the DLL where the build is shared: the compiler's runtime is in it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/cross-mingw64/CMakeCache.txt)
wine_run=("$PWD/cmake/toolchains/wine-run.sh" /usr/lib/wine/wine64 "$WINEPREFIX" "")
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
    grep -q '^Cflags: -I${includedir} -DKVS_HASH_DLL$' "$prefix/lib/pkgconfig/kvs.pc"
    [ "$imports" -gt 0 ] || { echo "the DLL's user does not import kvs_hash functions" >&2; exit 1; }
    if "${wine_run[@]}" "$consumer/consumer.exe" >/dev/null 2>&1; then
      echo "consumer.exe ran without being shown where libkvs_hash.dll is" >&2
      exit 1
    fi
    WINEPATH="Z:$prefix/bin" "${wine_run[@]}" "$consumer/consumer.exe"
  else
    grep -q '^Cflags: -I${includedir}$' "$prefix/lib/pkgconfig/kvs.pc"
    [ "$imports" -eq 0 ] || { echo "the static library's user imports kvs_hash functions" >&2; exit 1; }
    "${wine_run[@]}" "$consumer/consumer.exe"
  fi
  alone=$win_dir/$kind-alone
  mkdir "$alone"
  cp "$prefix/bin/kvs_keys.exe" "$alone/"
  [ $kind = static ] || cp "$prefix/bin/libkvs_hash.dll" "$alone/"
  (cd "$alone" && "${wine_run[@]}" kvs_keys.exe --version) >"$alone.out"
  printf 'kvs_keys %s\n' "$version" >"$alone.expected"
  cmp "$alone.out" "$alone.expected"
  echo "$kind: $(ls "$alone" | xargs) alone: kvs_keys.exe --version: $(cat "$alone.out")"
  # kvs.exe too, setting and getting a value in a table beside it.
  cp "$prefix/bin/kvs.exe" "$alone/"
  (cd "$alone" && "${wine_run[@]}" kvs.exe set t.kvs lang C11 && "${wine_run[@]}" kvs.exe get t.kvs lang) >"$alone.kvs"
  printf 'C11\n' | cmp "$alone.kvs" -
done

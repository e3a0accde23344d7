#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two Meson projects use kvs, installed (dependency('kvs')) and from the tree (cmake.subproject), and run tests/c_api.c.
#
# Builds and runs the two Meson projects of tests/meson, each a user of kvs
# that runs tests/c_api.c:
#   pkgconfig/  finds an installed kvs with dependency('kvs'); kvs is built
#               from this tree and installed, static and then shared, into
#               SCRATCH/prefix-KIND, and the program must load the shared
#               library from there;
#   cmake/      builds kvs from this tree with Meson's CMake module
#               (cmake.subproject), with its tests, tools, benchmarks, demo,
#               examples and install rules off.
#
#   checks/meson_consumers.sh SCRATCH
#
# It also holds the Meson lines of README.md and docs/building.md to these
# projects.
# SCRATCH holds the projects, the builds and the installs.  Needs meson,
# ninja and pkg-config (Debian packages meson, ninja-build, pkg-config).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SCRATCH" >&2; exit 2; }
tree=$(cd "$(dirname "$0")/.." && pwd)
here=$tree/tests/meson
mkdir -p "$1"
scratch=$(cd "$1" && pwd)
for tool in meson ninja pkg-config; do
  command -v $tool >/dev/null ||
    { echo "$0: $tool not found (Debian packages meson ninja-build pkg-config)" >&2; exit 1; }
done

# Each line of the documents' meson blocks but project() is a line of one of
# the two meson.build files, so that what they show is what runs here.
awk '/^```meson$/ { on = 1; next } /^```$/ { on = 0 } on' "$tree/README.md" "$tree/docs/building.md" | grep -v '^project(' |
  while IFS= read -r line; do
    grep -qxF -- "$line" "$here"/*/meson.build ||
      { echo "$0: a Meson line of README.md or docs/building.md that tests/meson does not build: $line" >&2; exit 1; }
  done

# project NAME DIR: DIR/src holds the meson.build of tests/meson/NAME and
# the program as app.c, as a user's project would; the build goes in
# DIR/build.
project() {
  rm -rf "$2"
  mkdir -p "$2/src"
  cp "$here/$1/meson.build" "$tree/tests/check.h" "$2/src/"
  cp "$tree/tests/c_api.c" "$2/src/app.c"
}

# loads_from PROGRAM LIBDIR: the libkvs_hash that PROGRAM loads with LIBDIR
# on LD_LIBRARY_PATH; empty when it has none to load (linked static).
loads_from() {
  LD_LIBRARY_PATH=$2 ldd "$1" | sed -n 's/^\s*libkvs_hash\.so\.0 => \(\S*\).*/\1/p'
}

for kind in static shared; do
  [ $kind = shared ] && shared=ON || shared=OFF
  prefix=$scratch/prefix-$kind
  rm -rf "$scratch/kvs-$kind" "$prefix"
  cmake -S "$tree" -B "$scratch/kvs-$kind" -DBUILD_SHARED_LIBS="$shared" -DCMAKE_INSTALL_LIBDIR=lib \
    -DKVS_TOOLS=OFF -DKVS_EXAMPLES=OFF -DKVS_TESTS=OFF -DKVS_BENCH=OFF -DKVS_DEMO=OFF >/dev/null
  cmake --build "$scratch/kvs-$kind" >/dev/null
  cmake --install "$scratch/kvs-$kind" --prefix "$prefix" >/dev/null

  dir=$scratch/pkgconfig-$kind
  project pkgconfig "$dir"
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig meson setup "$dir/build" "$dir/src" >/dev/null
  meson compile -C "$dir/build" >/dev/null
  [ $kind = shared ] && want=$prefix/lib/libkvs_hash.so.0 || want=""
  loaded=$(loads_from "$dir/build/app" "$prefix/lib")
  [ "$loaded" = "$want" ] ||
    { echo "$0: the $kind consumer loads libkvs_hash from '$loaded', expected '$want'" >&2; exit 1; }
  LD_LIBRARY_PATH=$prefix/lib "$dir/build/app"
  echo "meson: dependency('kvs') on an installed $kind kvs: ok"
done

# The source tree as the subproject, linked rather than copied.
dir=$scratch/cmake-subproject
project cmake "$dir"
mkdir -p "$dir/src/subprojects"
ln -s "$tree" "$dir/src/subprojects/kvs"
meson setup "$dir/build" "$dir/src" >"$dir/setup.log" || { cat "$dir/setup.log"; exit 1; }
# The options reached kvs: it built the library alone.
grep -q '^kvs| Build targets in project: 1$' "$dir/setup.log" ||
  { cat "$dir/setup.log"; echo "$0: kvs as a subproject built more than its library" >&2; exit 1; }
meson compile -C "$dir/build" >/dev/null
"$dir/build/app"
echo "meson: cmake.subproject('kvs') from this tree: ok"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages build byte for byte alike twice, pass lintian, and serve their users: consumers, kvs_keys, pages, ABI.
#
# Builds the Debian packages (packaging/build-deb.sh) twice, in folders of
# different names and lengths, and requires every .deb of the two builds to
# be byte-identical; the second one neither builds nor runs the tests
# (DEB_BUILD_OPTIONS nocheck), which would repeat the first one's under the
# same tools.  Then it holds them to lintian, and uses what they hold
# as a user of the packages would, without installing anything on this
# machine: the packages are unpacked with dpkg-deb -x into a scratch root,
# and from there
#   - a pkg-config consumer and a find_package(kvs X.Y) consumer are built
#     and run (tests/c_api.c, the shared and the static library),
#   - kvs_keys and kvs (with --json) run, and have no RUNPATH,
#   - kvs_hash(3), kvs_keys(1) and kvs(1) render with man -l,
#   - the packaged library's ABI is compared with abi/kvs_hash.abi.
#
#   checks/deb_packages.sh [WORKDIR [TARBALL]]
#
# WORKDIR (a new temporary directory if not given) keeps the packages, the
# scratch root and the consumers' builds; TARBALL, dist.sh's tarball of this
# tree, is built instead of making one for each build.  Any failure fails
# the script.
set -euo pipefail
tarball=()
[ -z "${2:-}" ] || tarball=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
debs=$work/debs
root=$work/root
rm -rf "$debs" "$root" "$work/consumers"

start=$SECONDS
# The two builds run side by side, each on half the jobs; the second one's
# scratch folder lies below a longer path than mktemp's own.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
half=$(((jobs + 1) / 2))
again=$work/a-second-package-build-in-a-folder-with-a-longer-name
rm -rf "$again"
mkdir -p "$again/tmp"
CMAKE_BUILD_PARALLEL_LEVEL=$half TMPDIR=$again/tmp DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
  packaging/build-deb.sh "$again/debs" "${tarball[@]}" >"$again/build.log" 2>&1 &
second=$!
# A failed first build still waits for the second, which leaves nothing running.
CMAKE_BUILD_PARALLEL_LEVEL=$half packaging/build-deb.sh "$debs" "${tarball[@]}" || { wait "$second" || true; exit 1; }
wait "$second" || { cat "$again/build.log"; echo "the second package build failed" >&2; exit 1; }
echo "package builds, two side by side: $((SECONDS - start)) s"

# The same packages, byte for byte, from both builds.
names() { (cd "$1" && ls -- *.deb); }
[ "$(names "$debs")" = "$(names "$again/debs")" ] ||
  { echo "the two package builds made different sets of .deb files" >&2; exit 1; }
differ=0
for deb in "$debs"/*.deb; do
  cmp "$deb" "$again/debs/${deb##*/}" || differ=1
done
[ $differ = 0 ] || { echo "the packages are not reproducible" >&2; exit 1; }
echo "packages reproducible: $(names "$debs" | xargs)"

# Pedantic tags and overrides shown for the record; warnings and errors fail.
# Between releases the symbols file gives a function that only the
# changelog's Unreleased section names the next version with "~", above the
# package's, which dpkg-gensymbols lowers to the package's own version and
# revision: lintian's one tag for that is left out until the release dates
# the section.
unreleased=$(packaging/debian-symbols.sh | grep -c '~$' || true)
suppress=()
if [ "$unreleased" != 0 ]; then
  echo "lintian: $unreleased functions not yet released; their symbols' version is the package's until then"
  suppress=(--suppress-tags symbols-file-contains-current-version-with-debian-revision)
fi
lintian --pedantic --show-overrides "${suppress[@]}" "$debs"/*.changes || true
lintian --fail-on error,warning "${suppress[@]}" "$debs"/*.changes

for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
cc=${CC:-cc}

# Fails unless program loads libkvs_hash from the scratch root (linked
# shared) or does not load it at all (linked static).
expect_kind() {
  local program=$1 kind=$2 loaded
  loaded=$(LD_LIBRARY_PATH=$libdir ldd "$program" | sed -n 's/^\s*libkvs_hash\.so\.0 => \(\S*\).*/\1/p')
  case $kind in
    shared) [ "$loaded" = "$libdir/libkvs_hash.so.0" ] ;;
    static) [ -z "$loaded" ] ;;
  esac || { echo "$program: libkvs_hash from '$loaded', expected the $kind library" >&2; exit 1; }
}

# pkg-config, with the scratch root as sysroot: the .pc file names /usr, as
# installed, and the sysroot puts the root in front of its paths.  System
# directories are kept in the flags, or pkgconf would drop /usr/include and
# the compiler would look in this machine's own.
pkgconfig() {
  PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root \
    PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config "$@"
}
mkdir -p "$work/consumers"
deb_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
version=${deb_version%-*}
[ "$(pkgconfig --modversion kvs)" = "$version" ] ||
  { echo "kvs.pc: version $(pkgconfig --modversion kvs), the packages $version" >&2; exit 1; }
# As installed, kvs.pc names /usr itself, so pkgconf leaves out the system
# directories and a consumer is given the library alone.
as_installed=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs kvs | xargs)
[ "$as_installed" = "-lkvs_hash" ] ||
  { echo "kvs.pc as installed gives '$as_installed', expected -lkvs_hash" >&2; exit 1; }
flags=$(pkgconfig --cflags --libs kvs)
# shellcheck disable=SC2086 # flags is a list of words
"$cc" -std=c11 -o "$work/consumers/pkgconfig" tests/c_api.c $flags
expect_kind "$work/consumers/pkgconfig" shared
LD_LIBRARY_PATH=$libdir "$work/consumers/pkgconfig"

# The CMake package, asked for by major and minor version (0.2 for 0.2.0),
# shared (its default) and static.
for kind in shared static; do
  build=$work/consumers/cmake-$kind
  [ $kind = shared ] && want=ON || want=OFF
  cmake -S tests/consumer -B "$build" -DCMAKE_PREFIX_PATH="$root/usr" -DKVS_VERSION="${version%.*}" \
    -Dkvs_SHARED_LIBS="$want" -DCMAKE_C_COMPILER="$cc" >/dev/null
  cmake --build "$build" >/dev/null
  expect_kind "$build/consumer" $kind
  "$build/consumer"
done

# kvs_keys and kvs: no RUNPATH (the loader finds the library in the
# system's own directory once installed; here LD_LIBRARY_PATH stands in for
# it).
keys=$root/usr/bin/kvs_keys
# The dynamic section is read whole first: with grep -q at the end of the
# pipe, readelf could die of SIGPIPE and pipefail would hide the match.
for tool in "$keys" "$root/usr/bin/kvs"; do
  dynamic=$(readelf -d "$tool")
  if grep -qE '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
    echo "$tool has a RUNPATH" >&2
    exit 1
  fi
  expect_kind "$tool" shared
done
printf 'ab\nba\nab\n' | LD_LIBRARY_PATH=$libdir "$keys" --json >"$work/keys.json"
grep -q '"keys":2,"duplicates":1,' "$work/keys.json"
# kvs, built with --json.
LD_LIBRARY_PATH=$libdir "$root/usr/bin/kvs" set "$work/t.kvs" lang C11
LD_LIBRARY_PATH=$libdir "$root/usr/bin/kvs" dump --json "$work/t.kvs" >"$work/t.json"
grep -qxF '{"key":"lang","value":"C11"}' "$work/t.json"

# The pages as installed (compressed, links as symbolic links).
for page in man3/kvs_hash.3.gz man3/kvs_hash_mod.3.gz man3/kvs.hpp.3.gz man1/kvs_keys.1.gz man1/kvs.1.gz; do
  MANWIDTH=80 man -l "$root/usr/share/man/$page" >"$work/page.txt" 2>"$work/page.err"
  [ ! -s "$work/page.err" ] && grep -q '^NAME' "$work/page.txt" ||
    { cat "$work/page.err"; echo "man -l $page failed" >&2; exit 1; }
done

# The packaged library, stripped, with its debug information from the
# -dbgsym package, against the baseline: only additions allowed.
checks/abi.sh check-lib "$libdir/libkvs_hash.so.0" "$root/usr/include" "$root/usr/lib/debug"
echo "packages: lintian clean, consumers, kvs_keys, kvs, pages and ABI checked; $((SECONDS - start)) s in all"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A static and a shared build install the files of packaging/install-manifest.txt, no more and no fewer.
#
# The files a static and a shared build install into one prefix, against
# packaging/install-manifest.txt.
#
#   checks/install_manifest.sh check STATIC_BUILD SHARED_BUILD
#       install both builds under one scratch DESTDIR (prefix /usr/local) and
#       fail, showing the difference, unless the files installed are the ones
#       listed
#   checks/install_manifest.sh update
#       configure and build this tree both ways (otherwise with the default
#       options) in build/manifest-OFF and build/manifest-ON (BUILD_SHARED_LIBS), and write
#       the list anew (commit it)
#
# The list is the paths of the files and links installed, below DESTDIR,
# sorted bytewise, one a line, but for the section 3 pages: the build makes
# those from the pages' NAME lines (man/CMakeLists.txt), one for each
# function the header declares, and the man step holds them to the header
# (checks/man_pages.sh), so a new function changes nothing here.
set -euo pipefail
cd "$(dirname "$0")/.."
manifest=packaging/install-manifest.txt

# The sorted file list of an install of the given build dirs into one prefix.
installed_files() {
  local root build
  root=$(mktemp -d)
  for build; do
    DESTDIR=$root cmake --install "$build" --prefix /usr/local >/dev/null
  done
  (cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | grep -v '/share/man/man3/' |
    LC_ALL=C sort)
  rm -rf "$root"
}

case ${1:-} in
  check)
    [ $# -eq 3 ] || { echo "usage: $0 check STATIC_BUILD SHARED_BUILD" >&2; exit 2; }
    list=$(mktemp)
    installed_files "$2" "$3" >"$list"
    # A section 3 line, as an older list has them, is not compared.
    if ! diff -u <(grep -v '/share/man/man3/' "$manifest") "$list"; then
      rm -f "$list"
      echo "install: the files installed differ from $manifest (- listed, + installed);" \
           "if that is meant, run $0 update" >&2
      exit 1
    fi
    echo "install: the $(wc -l <"$list") files of $manifest, no more, and the section 3 pages"
    rm -f "$list"
    ;;
  update)
    for shared in OFF ON; do
      cmake --fresh -S . -B "build/manifest-$shared" -DBUILD_SHARED_LIBS=$shared \
        -DKVS_TESTS=OFF -DKVS_BENCH=OFF >/dev/null
      cmake --build "build/manifest-$shared" >/dev/null
    done
    installed_files build/manifest-OFF build/manifest-ON >"$manifest"
    echo "wrote $manifest ($(wc -l <"$manifest") files)"
    ;;
  *) echo "usage: $0 check STATIC_BUILD SHARED_BUILD | update" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every place that states the version agrees with project(): CHANGELOG.md, and an install's kvs.pc, header, package version file and .so.
#
# Fails unless every place that states the version agrees with project()
# in CMakeLists.txt, the one place it is written:
#
#   checks/version_agrees.sh ROOT
#
# ROOT is an install of kvs (a --prefix or a DESTDIR).  Checked: the newest
# dated heading of CHANGELOG.md, Version in the installed kvs.pc, the
# installed header's KVS_VERSION and KVS_VERSION_MAJOR, _MINOR and _PATCH
# (the text kvs_hash_version returns is KVS_VERSION, which the unit tests
# hold to project() too), the installed CMake package version file (which
# version it gives, and that it accepts exactly the requests it should),
# and the shared library's file name when a shared library is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:?usage: $0 INSTALL_ROOT}
fail=0
bad() { echo "version: $*" >&2; fail=1; }

version=$(packaging/project-version.sh)
IFS=. read -r major minor _ <<<"$version"

# The newest release heading, "## [X.Y.Z] - YYYY-MM-DD" ([Unreleased] has no date).
dated=$(grep -m1 -E '^## \[[0-9]+\.[0-9]+\.[0-9]+\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$' CHANGELOG.md |
  sed 's/^## \[\(.*\)\].*/\1/' || true)
[ "$dated" = "$version" ] || bad "CHANGELOG.md's newest dated heading is '$dated', project() says $version"

# Exactly one of each installed file: a second copy would be a stale one.
one_file() {
  local found
  found=$(find "$root" -path "*/$1" \( -type f -o -type l \))
  [ "$(printf '%s' "$found" | grep -c .)" -eq 1 ] || { bad "not one $1 under $root: ${found:-none}"; return 1; }
  printf '%s\n' "$found"
}

if pc=$(one_file pkgconfig/kvs.pc); then
  pc_version=$(sed -n 's/^Version: //p' "$pc")
  [ "$pc_version" = "$version" ] || bad "$pc says Version: $pc_version, project() says $version"
fi

if header=$(one_file include/kvs_hash.h); then
  text=$(sed -n 's/^#define KVS_VERSION "\(.*\)"$/\1/p' "$header")
  [ "$text" = "$version" ] || bad "$header defines KVS_VERSION \"$text\", project() says $version"
  numbers=$(for part in MAJOR MINOR PATCH; do
    sed -n "s/^#define KVS_VERSION_$part \([0-9][0-9]*\)$/\1/p" "$header"
  done | paste -sd.)
  [ "$numbers" = "$version" ] ||
    bad "$header's KVS_VERSION_MAJOR, _MINOR and _PATCH give $numbers, project() says $version"
fi

# The version file answers find_package(kvs WANT) through
# PACKAGE_VERSION_COMPATIBLE; ask it as find_package would.
compatible() {
  local script
  script=$(mktemp)
  cat >"$script" <<'EOF_CMAKE'
set(PACKAGE_FIND_VERSION ${WANT})
string(REPLACE "." ";" parts ${WANT})
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
set(PACKAGE_FIND_VERSION_PATCH 0)
set(PACKAGE_FIND_VERSION_COUNT 2)
include(${FILE})
message("${PACKAGE_VERSION} ${PACKAGE_VERSION_COMPATIBLE}")
EOF_CMAKE
  cmake -DFILE="$1" -DWANT="$2" -P "$script" 2>&1
  rm -f "$script"
}
if cfg=$(one_file cmake/kvs/kvs-config-version.cmake); then
  read -r cfg_version ok <<<"$(compatible "$cfg" "$major.$minor")"
  [ "$cfg_version" = "$version" ] || bad "$cfg gives $cfg_version, project() says $version"
  [ "$ok" = TRUE ] || bad "$cfg does not accept find_package(kvs $major.$minor)"
  # While the major version is 0 a minor release may break the previous
  # one, so the package must refuse it; from 1.0 on, the previous major.
  if [ "$major" -eq 0 ]; then
    older=0.$((minor - 1)) newer=0.$((minor + 1))
  else
    older=$((major - 1)).0 newer=$((major + 1)).0
  fi
  for want in $older $newer; do
    [ "$want" != 0.-1 ] || continue
    read -r _ ok <<<"$(compatible "$cfg" "$want")"
    [ "$ok" = FALSE ] || bad "$cfg accepts find_package(kvs $want)"
  done
fi

# A shared library is installed as libkvs_hash.so.X.Y.Z (with the SONAME link).
so=$(find "$root" -name 'libkvs_hash.so.*.*.*' -type f)
if [ -n "$so" ]; then
  [ "$(basename "$so")" = "libkvs_hash.so.$version" ] || bad "$so is not libkvs_hash.so.$version"
fi

[ "$fail" -eq 0 ] || exit 1
echo "version $version: CHANGELOG.md, kvs.pc, kvs_hash.h, kvs-config-version.cmake${so:+ and $(basename "$so")} agree"

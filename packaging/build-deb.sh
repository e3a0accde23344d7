#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from the release tarball, as a distribution
# would: packaging/dist.sh makes the tarball, which is unpacked in a scratch
# directory, packaging/debian goes in as debian/, and dpkg-buildpackage
# builds the binary packages with the tests run.
#
#   packaging/build-deb.sh OUTDIR [TARBALL]
#
# TARBALL, if given, is a tarball dist.sh made of this tree, used instead
# of making one.  The symbols file is written into debian/ from the header
# and CHANGELOG.md (packaging/debian-symbols.sh).
# leaves the .deb files, the .buildinfo and the .changes file in OUTDIR:
# libkvs-hash0, libkvs-hash-dev and kvs-tools, and the -dbgsym packages of
# the first and the last, which Debian 12's debhelper writes as .deb files
# too (a user installs the three, not OUTDIR/*.deb).  Any error fails the
# script.
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 OUTDIR [TARBALL]" >&2; exit 2; }
tree=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 2 ]; then
  tarball=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
else
  "$tree/packaging/dist.sh" "$work"
  tarballs=("$work"/kvs-*.tar.gz)
  [ ${#tarballs[@]} -eq 1 ] && [ -f "${tarballs[0]}" ] ||
    { echo "$0: dist.sh did not leave one kvs-*.tar.gz" >&2; exit 1; }
  tarball=${tarballs[0]}
fi
(cd "$(dirname "$tarball")" && sha256sum -c --quiet "$tarball.sha256")
name=$(basename "$tarball" .tar.gz)
version=${name#kvs-}

# The package's upstream version must be the tarball's, or the packages
# would claim a release they were not built from.
deb_version=$(dpkg-parsechangelog -l "$tree/packaging/debian/changelog" -S Version)
[ "${deb_version%-*}" = "$version" ] ||
  { echo "$0: debian/changelog has $deb_version, the tarball is $version" >&2; exit 1; }

tar -xzf "$tarball" -C "$work"
src=$work/$name
[ ! -e "$src/debian" ] || { echo "$0: the tarball already holds debian/" >&2; exit 1; }
cp -r "$tree/packaging/debian" "$src/debian"
"$tree/packaging/debian-symbols.sh" >"$src/debian/libkvs-hash0.symbols"

# As many jobs as CMake is told to use, else one per core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b)

# dpkg-buildpackage writes its results next to the source tree.
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out/"
# Ubuntu's debhelper names the -dbgsym packages .ddeb.
if compgen -G "$work/*.ddeb" >/dev/null; then mv "$work"/*.ddeb "$out/"; fi
ls "$out"

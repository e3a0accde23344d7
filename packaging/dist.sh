#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release tarball of the commit checked out:
#
#   packaging/dist.sh OUTDIR
#
# writes OUTDIR/kvs-X.Y.Z.tar.gz (every file under kvs-X.Y.Z/) and
# OUTDIR/kvs-X.Y.Z.tar.gz.sha256, which `sha256sum -c` reads, X.Y.Z being
# project(VERSION) in CMakeLists.txt.  The tarball is git archive of HEAD,
# less what .gitattributes marks export-ignore; uncommitted changes are not
# in it.  Two runs on one commit give the same bytes: each entry's time is
# the commit's, the modes do not depend on the caller's git settings, and
# gzip records no name or time.
set -euo pipefail
out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."

version=$(packaging/project-version.sh)
name=kvs-$version
tarball=$name.tar.gz

git -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix="$name/" HEAD |
  gzip -n -9 >"$out/$tarball.tmp"
mv "$out/$tarball.tmp" "$out/$tarball"
(cd "$out" && sha256sum "$tarball" >"$tarball.sha256")
echo "$out/$tarball"
cat "$out/$tarball.sha256"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release tarball of a commit:
#
#   packaging/dist.sh OUTDIR [COMMIT]
#
# writes OUTDIR/kvs-X.Y.Z.tar.gz (every file under kvs-X.Y.Z/) and
# OUTDIR/kvs-X.Y.Z.tar.gz.sha256, which `sha256sum -c` reads, X.Y.Z being
# project(VERSION) in that commit's CMakeLists.txt.  COMMIT is HEAD when not
# given, or any name git gives a commit (an id, a tag, a branch).  The
# tarball is git archive of the commit, less what its .gitattributes marks
# export-ignore; uncommitted changes are not in it.  Two runs on one commit
# give the same bytes, in any clone: each entry's time is the commit's, the
# modes do not depend on the caller's git settings, and gzip records no
# name or time.  So a release is rebuilt from the commit RELEASING.md's
# record names for it, tag or no tag.
set -euo pipefail
out=${1:?usage: $0 OUTDIR [COMMIT]}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
# A tree would be archived with the time of now: the commit's id is taken.
commit=$(git rev-parse --verify --quiet "${2:-HEAD}^{commit}") ||
  { echo "$0: no commit ${2:-HEAD} in this repository" >&2; exit 1; }

version=$(packaging/project-version.sh "$commit")
name=kvs-$version
tarball=$name.tar.gz

git -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix="$name/" "$commit" |
  gzip -n -9 >"$out/$tarball.tmp"
mv "$out/$tarball.tmp" "$out/$tarball"
(cd "$out" && sha256sum "$tarball" >"$tarball.sha256")
echo "$out/$tarball"
cat "$out/$tarball.sha256"

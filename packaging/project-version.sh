#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the project version, X.Y.Z of project(kvs VERSION X.Y.Z ...) in
# CMakeLists.txt: the one place it is written.  Fails if it is not there.
#   packaging/project-version.sh [COMMIT]
# reads the CMakeLists.txt of the working tree, or that of COMMIT.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  lists=$(git show "$1:CMakeLists.txt")
else
  lists=$(cat CMakeLists.txt)
fi
version=$(sed -n 's/^project(kvs VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' <<<"$lists")
[ -n "$version" ] || { echo "$0: no project(kvs VERSION X.Y.Z ...) in ${1:+$1:}CMakeLists.txt" >&2; exit 1; }
echo "$version"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the project version, X.Y.Z of project(kvs VERSION X.Y.Z ...) in
# CMakeLists.txt: the one place it is written.  Fails if it is not there.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(kvs VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "$0: no project(kvs VERSION X.Y.Z ...) in CMakeLists.txt" >&2; exit 1; }
echo "$version"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the functions store/kvs_hash.h declares (each declaration starts
# its line with KVS_API), one a line, in the header's order.  Fails if it
# finds none.
set -euo pipefail
cd "$(dirname "$0")/.."
functions=$(sed -n 's/^KVS_API [^(]*[ *]\([_A-Za-z0-9]*\)(.*/\1/p' store/kvs_hash.h)
[ -n "$functions" ] || { echo "$0: no KVS_API declaration in store/kvs_hash.h" >&2; exit 1; }
echo "$functions"

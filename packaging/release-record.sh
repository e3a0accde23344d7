#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the record at the end of RELEASING.md, one line a released file:
#
#   VERSION COMMIT FILE SHA256
#
# in the record's order, COMMIT being the full id of the commit the file
# was made from.  Fails when the record has no row, or a row that is not
# of that form, so that a check reading it cannot pass on nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=$(sed -n '/^## Record$/,/^## /p' RELEASING.md | grep -E '^\| [0-9]+\.[0-9]+\.[0-9]+ \|' |
  tr -d '`|' | awk '{ $1 = $1; print }')
[ -n "$rows" ] || { echo "$0: RELEASING.md's record has no row" >&2; exit 1; }
bad=$(grep -vE '^[0-9]+\.[0-9]+\.[0-9]+ [0-9a-f]{40} [^ ]+ [0-9a-f]{64}$' <<<"$rows" || true)
[ -z "$bad" ] || { echo "$0: a row of RELEASING.md's record is not VERSION COMMIT FILE SHA256: $bad" >&2; exit 1; }
echo "$rows"

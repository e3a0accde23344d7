#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the Debian symbols file of libkvs-hash0: every function the header
# declares (the shared library exports exactly those, as checks/shared_exports.sh
# checks), each with the first version that has it.  That version is the
# oldest release of CHANGELOG.md whose section names the function in
# backquotes; a function only the Unreleased section names is in the next
# release, at least the next minor one (added functions raise it), so it
# gets that version with "~", which any pre-release of it satisfies.  A
# function CHANGELOG.md does not name fails, as its entry is missing.
#
#   packaging/debian-symbols.sh >debian/libkvs-hash0.symbols
set -euo pipefail
cd "$(dirname "$0")/.."
latest=$(sed -n '/^## \[[0-9]*\.[0-9]*\.[0-9]*\]/{s/^## \[\([0-9.]*\)\].*/\1/p;q}' CHANGELOG.md)
[ -n "$latest" ] || { echo "$0: no released version in CHANGELOG.md" >&2; exit 1; }
IFS=. read -r major minor _ <<<"$latest"
next="$major.$((minor + 1)).0~"

# In two pieces, so that reuse does not read an identifier in this line.
echo '# SPDX-License''-Identifier: MIT'
echo 'libkvs_hash.so.0 libkvs-hash0 #MINVER#'
echo '* Build-Depends-Package: libkvs-hash-dev'
missing=0
for fn in $(packaging/api-functions.sh | LC_ALL=C sort); do
  # The last section naming it, reading from the newest down: the oldest.
  first=$(awk -v fn="$fn" '
    /^## \[/ { section = substr($2, 2, length($2) - 2) }
    section != "" && (index($0, "`" fn "`") || index($0, "`" fn "(")) { found = section }
    END { print found }' CHANGELOG.md)
  case $first in
    "") echo "$0: CHANGELOG.md does not name $fn (add it under Unreleased)" >&2; missing=1 ;;
    Unreleased) echo " $fn@Base $next" ;;
    *) echo " $fn@Base $first" ;;
  esac
done
[ $missing = 0 ]

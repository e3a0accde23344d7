#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CHANGELOG.md's [Unreleased] is not empty when store/ or tools/ differ from the newest recorded release commit.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "unreleased: $*" >&2
  exit 1
}

grep -qx '## \[Unreleased\]' CHANGELOG.md || fail "CHANGELOG.md has no '## [Unreleased]' heading"
# The newest release in RELEASING.md's record, and the commit it was made from.
read -r version commit _ < <(packaging/release-record.sh | sort -V -k1,1 | tail -n 1)
git rev-parse -q --verify "$commit^{commit}" >/dev/null ||
  fail "$version's commit $commit is not in this clone (a shallow clone? git fetch --unshallow)"
# The working tree against the release, so that uncommitted changes count too.
changed=$(git diff --name-only "$commit" -- store tools)
entries=$(sed -n '/^## \[Unreleased\]$/,/^## \[/{/^## \[/d;/^[[:space:]]*$/d;p}' CHANGELOG.md)
count=$(grep -c . <<<"$changed" || true)
if [ "$count" != 0 ] && [ -z "$entries" ]; then
  fail "CHANGELOG.md's [Unreleased] is empty, and since $version ($commit) these changed: $(tr '\n' ' ' <<<"$changed")"
fi
echo "unreleased: $count files of store/ and tools/ changed since $version; [Unreleased] has $(grep -c . <<<"$entries" || true) lines"

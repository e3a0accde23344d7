#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CHANGELOG.md says what changed in store/ and tools/ (their tests aside) since the newest recorded release, under [Unreleased] or a newer release.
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
changed=$(git diff --name-only "$commit" -- store tools ":(exclude)tools/tests")
# What the changelog says since that release: its [Unreleased] section and,
# in a release commit, before that release's row is recorded, the section
# it dates.
entries=$(awk -v v="$version" '/^## \[/ { if (index($0, "## [" v "]") == 1) exit
    if ($0 == "## [Unreleased]") seen = 1
    next }
  seen && NF && !/^### / { print }' CHANGELOG.md)
count=$(grep -c . <<<"$changed" || true)
if [ "$count" != 0 ] && [ -z "$entries" ]; then
  fail "CHANGELOG.md's [Unreleased] is empty, and since $version ($commit) these changed: $(tr '\n' ' ' <<<"$changed")"
fi
echo "unreleased: $count files of store/ and tools/ changed since $version; the changelog since has $(grep -c . <<<"$entries" || true) lines"

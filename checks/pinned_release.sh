#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README pins the newest recorded release: its record, and what packaging/dist.sh makes of its commit.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "pinned_release: $*" >&2
  exit 1
}

url=$(sed -nE 's|^ *URL +[^ ]*/(kvs-[0-9]+\.[0-9]+\.[0-9]+\.tar\.gz)$|\1|p' README.md)
pin=$(sed -nE 's/^ *URL_HASH +SHA256=([0-9a-f]{64})\)?$/\1/p' README.md)
[ "$(wc -w <<<"$url")" = 1 ] && [ "$(wc -w <<<"$pin")" = 1 ] ||
  fail "README.md needs one URL line ending in /kvs-X.Y.Z.tar.gz and one URL_HASH SHA256= line"
row=$(packaging/release-record.sh | awk -v f="$url" '$3 == f')
[ "$(wc -l <<<"$row")" = 1 ] && [ -n "$row" ] || fail "RELEASING.md's record has no one row for $url"
read -r version commit _ recorded <<<"$row"
# The newest release the record holds: once a release is recorded, the
# README pins it (in the commit after the release commit, whose tarball
# cannot hold its own sum).
newest=$(packaging/release-record.sh | sort -V -k1,1 | tail -n 1 | awk '{ print $1 }')
[ "$version" = "$newest" ] ||
  fail "README.md pins $url, and the newest release RELEASING.md records is $newest"
[ "$recorded" = "$pin" ] ||
  fail "README.md pins $url at $pin; RELEASING.md records $recorded"
# The README's command that rebuilds the tarball must name that commit.
named=$(grep -oE 'packaging/dist\.sh [^ `]+ [0-9a-f]{7,40}' README.md | awk '{ print $3 }' | sort -u)
[ "$named" = "$commit" ] ||
  fail "README.md's packaging/dist.sh command names commit '${named//$'\n'/ }'; RELEASING.md records $commit for $version"
git rev-parse -q --verify "$commit^{commit}" >/dev/null ||
  fail "$version's commit $commit is not in this clone (a shallow clone? git fetch --unshallow)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
packaging/dist.sh "$out" "$commit" >/dev/null
[ -e "$out/$url" ] || fail "dist.sh made $(cd "$out" && ls ./*.tar.gz) of $commit, not $url"
made=$(sha256sum "$out/$url" | cut -d ' ' -f 1)
[ "$made" = "$pin" ] || fail "dist.sh makes $url of $commit with sha256 $made; README.md pins $pin"
echo "pinned_release: $url is dist.sh's tarball of $commit, sha256 $pin"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every code block of the given Markdown files runs as shown, or is marked as not run, with the reason.
#
# Runs the code blocks of the given Markdown files (default: README.md,
# docs/building.md and CONTRIBUTING.md), so that what they show is what
# works.
#   checks/docs_blocks.sh [FILE...]
#   checks/docs_blocks.sh --save-files DIR FILE...
# The second form only saves the "file" blocks of the FILEs into DIR (as CI
# does, to build the README's program for Windows).
# Every fenced block must follow a marker line, an HTML comment that a
# reader of the rendered page does not see:
#   <!-- docs: file NAME -->   the block is saved as NAME in the app folder
#                              (and in the pinned folder, unless a pinned
#                              block gives that NAME)
#   <!-- docs: pinned NAME --> a CMake project that fetches the release: the
#                              block is saved as NAME in the pinned folder,
#                              its one "URL .../kvs-X.Y.Z.tar.gz" line and
#                              its one "URL_HASH SHA256=..." line replaced
#                              by the path and the sha256 of the tarball
#                              that packaging/dist.sh makes of HEAD, whose
#                              name must be the URL's last part
#   <!-- docs: sh src -->      run with bash at the root of a copy of the tree
#   <!-- docs: sh app -->      run with bash in the app folder
#   <!-- docs: sh release -->  run with bash in a folder holding the release
#                              tarball and checksum that packaging/dist.sh
#                              makes of HEAD (not run where there is no
#                              dist.sh or no git, as in a release tarball)
#   <!-- docs: sh pinned -->   run with bash in the pinned folder, after
#                              the release blocks (not run where they are
#                              not)
#   <!-- docs: output -->      the last lines that the sh block before it
#                              printed to standard output
#   <!-- docs: ci -->          every line of it is a line of one of the
#                              CI's files (.ci/run, .ci/lib.sh, .ci/steps/)
#   <!-- docs: not run: WHY -->
# and a line <!-- docs-check: COMMAND --> after an sh block runs COMMAND
# where the block ran, once it has.  HOME is a scratch folder, so an
# install into "$HOME/.local" stays inside it, and "$HOME/.local/bin" is on
# PATH.  The "src" blocks (installs, the demo) all run first, in order, then
# the "app" blocks, which use what the installs left, then "release", then
# "pinned".  A block without a marker, a failing block or check, or an
# output that differs fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
save_only=""
if [ "${1:-}" = --save-files ]; then
  [ $# -ge 3 ] || { echo "usage: $0 --save-files DIR FILE..." >&2; exit 2; }
  mkdir -p "$2"
  save_only=$(cd "$2" && pwd)
  shift 2
fi
if [ $# -eq 0 ]; then
  cd "$root"
  set -- README.md docs/building.md CONTRIBUTING.md
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/app" "$work/release" "$work/pinned" "$work/home" "$work/blocks/pinned"

fail() {
  echo "docs_blocks: $*" >&2
  exit 1
}

# Parsing: each sh block becomes blocks/N.sh with its folder in blocks/N.dir,
# its expected output in blocks/N.out and its checks in blocks/N.check.
n=0
last_sh=""
parse() {
  local file=$1 lineno=0 marker="" marker_line=0 in_block=0 body="" line
  while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    if [ $in_block = 1 ]; then
      if [[ $line == '```' ]]; then
        in_block=0
        take_block "$file" "$marker_line" "$marker" "$body"
        marker=""
      else
        body+="$line"$'\n'
      fi
    elif [[ $line =~ ^\<!--\ docs:\ (.*)\ --\>$ ]]; then
      marker=${BASH_REMATCH[1]}
      marker_line=$lineno
    elif [[ $line =~ ^\<!--\ docs-check:\ (.*)\ --\>$ ]]; then
      [ -z "$save_only" ] || continue
      [ -n "$last_sh" ] || fail "$file:$lineno: a check before any sh block"
      printf '%s\n' "${BASH_REMATCH[1]}" >>"$work/blocks/$last_sh.check"
    elif [[ $line == '```'* ]]; then
      [ -n "$marker" ] && [ $((marker_line + 1)) -eq $lineno ] ||
        fail "$file:$lineno: a code block without a marker line just before it"
      in_block=1
      body=""
    elif [ -n "$line" ]; then
      marker=""
    fi
  done <"$file"
  [ $in_block = 0 ] || fail "$file: a code block that never ends"
}

take_block() {
  local file=$1 at=$2 marker=$3 body=$4 name
  [ -z "$save_only" ] || [[ $marker == "file "* ]] || return 0
  case $marker in
  "file "*)
    name=${marker#file }
    save_file "${save_only:-$work/app}" "$name" "$body"
    [ -n "$save_only" ] || [ -e "$work/blocks/pinned/$name" ] || save_file "$work/pinned" "$name" "$body"
    ;;
  "pinned "*)
    name=${marker#pinned }
    [ "$(grep -cE '^ *URL +[^ ]+/kvs-[^/ ]+\.tar\.gz$' <<<"$body")" = 1 ] &&
      [ "$(grep -cE '^ *URL_HASH +SHA256=[^ )]+\)?$' <<<"$body")" = 1 ] ||
      fail "$file:$at: a pinned block needs one URL line ending in /kvs-X.Y.Z.tar.gz and one URL_HASH SHA256= line"
    save_file "$work/blocks/pinned" "$name" "$body"
    save_file "$work/pinned" "$name" "$body"
    ;;
  "sh src" | "sh app" | "sh release" | "sh pinned")
    n=$((n + 1))
    last_sh=$n
    printf '%s' "$body" >"$work/blocks/$n.sh"
    echo "${marker#sh }" >"$work/blocks/$n.dir"
    echo "$file:$at" >"$work/blocks/$n.where"
    ;;
  output)
    [ -n "$last_sh" ] || fail "$file:$at: an output block before any sh block"
    printf '%s' "$body" >"$work/blocks/$last_sh.out"
    ;;
  ci)
    # A release tarball leaves .ci/ out: nothing to check the lines against.
    if [ ! -e "$root/.ci/run" ]; then
      echo "$file:$at: run by .ci/run, not checked (no .ci/run here)"
      return
    fi
    while IFS= read -r line; do
      [ -z "$line" ] || grep -qxFh -- "$line" "$root/.ci/run" "$root/.ci/lib.sh" "$root"/.ci/steps/*.sh ||
        fail "$file:$at: not a line of the CI (.ci/): $line"
    done <<<"$body"
    echo "$file:$at: run by .ci/run"
    ;;
  "not run: "?*)
    echo "$file:$at: not run (${marker#not run: })"
    ;;
  *)
    fail "$file:$at: unknown marker: $marker"
    ;;
  esac
}

# save_file DIR NAME TEXT: NAME may lie in a folder of DIR.
save_file() {
  mkdir -p "$(dirname "$1/$2")"
  printf '%s' "$3" >"$1/$2"
}

# The pinned blocks, pointed at the tarball in release/, made of HEAD: the
# project they show builds with the tree as it is.  Which release they name
# is checks/pinned_release.sh's to hold: the newest one recorded, which a
# release commit cannot name yet, its tarball holding the README.
pin_blocks() {
  local tarball sum name
  tarball=$(cd "$work/release" && ls kvs-*.tar.gz)
  sum=$(cut -d ' ' -f 1 "$work/release/$tarball.sha256")
  while IFS= read -r name; do
    sed -E -e "s|^( *URL +).*$|\1$work/release/$tarball|" \
      -e "s|^( *URL_HASH +SHA256=)[^ )]+|\1$sum|" "$work/blocks/pinned/$name" >"$work/pinned/$name"
  done < <(cd "$work/blocks/pinned" && find . -type f | sed 's|^\./||')
}

run_block() {
  local i=$1 dir where lines
  dir="$work/$(cat "$work/blocks/$i.dir")"
  where=$(cat "$work/blocks/$i.where")
  if ! (cd "$dir" && HOME="$work/home" PATH="$work/home/.local/bin:$PATH" \
    bash -euo pipefail "$work/blocks/$i.sh") >"$work/blocks/$i.stdout" 2>"$work/blocks/$i.stderr"; then
    cat "$work/blocks/$i.stdout" "$work/blocks/$i.stderr" >&2
    fail "$where: the block failed"
  fi
  if [ -e "$work/blocks/$i.out" ]; then
    lines=$(wc -l <"$work/blocks/$i.out")
    tail -n "$lines" "$work/blocks/$i.stdout" >"$work/blocks/$i.tail"
    diff -u "$work/blocks/$i.out" "$work/blocks/$i.tail" >&2 || fail "$where: the output differs"
  fi
  if [ -e "$work/blocks/$i.check" ]; then
    while IFS= read -r check; do
      (cd "$dir" && HOME="$work/home" bash -euo pipefail -c "$check") ||
        fail "$where: check failed: $check"
    done <"$work/blocks/$i.check"
  fi
  echo "$where: ran${lines:+, output as shown}"
}

for file in "$@"; do
  last_sh=""
  parse "$file"
done
[ -z "$save_only" ] || exit 0

# The tree as it is, uncommitted changes included, without build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z -c -o --exclude-standard |
    xargs -0 -I{} sh -c 'test ! -e "$1" || printf "%s\0" "$1"' _ {} |
    tar --null -T - -cf -) | tar -C "$work/src" -xf -
else
  tar -C "$root" --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
fi
dirs=(src app)
if [ -x "$root/packaging/dist.sh" ] && git -C "$root" rev-parse -q --verify HEAD >/dev/null; then
  "$root/packaging/dist.sh" "$work/release" >/dev/null
  pin_blocks
  dirs+=(release pinned)
fi
for ((i = 1; i <= n; i++)); do
  if [[ "$(cat "$work/blocks/$i.dir")" =~ ^(release|pinned)$ ]] && [ ${#dirs[@]} = 2 ]; then
    echo "$(cat "$work/blocks/$i.where"): not run (no packaging/dist.sh or no git here)"
  fi
done
for dir in "${dirs[@]}"; do
  for ((i = 1; i <= n; i++)); do
    [ "$(cat "$work/blocks/$i.dir")" != "$dir" ] || run_block "$i"
  done
done
echo "docs_blocks: every marked block ran as shown"

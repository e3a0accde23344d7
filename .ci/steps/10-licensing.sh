# SPDX-License-Identifier: MIT
# licensing: reuse lint, and an SPDX line in every file that can carry one
reuse lint >/dev/null || { reuse lint; exit 1; }
# .reuse/dep5 gives every file its licence and holder in its first paragraph,
# and names in the later ones the kinds of files that cannot carry a comment.
# Every other tracked file (but the licence texts) names its licence itself
# on its first line, or its second after a "#!" line.
headerless=$(awk '/^[^ ]/ { in_files = 0 }
  /^Files:/ { in_files = 1; sub(/^Files:/, "") }
  in_files && $0 != " *" { print }' .reuse/dep5)
# Split into words, not expanded as file names here.
read -r -d '' -a headerless <<<"$headerless" || true
# Spelt in two pieces, so that reuse does not read this file's own
# identifier in it.
spdx_line="SPDX-License""-Identifier: MIT"
missing=0
for f in $(git ls-files); do
  case $f in LICENSE | LICENSES/* | .reuse/dep5) continue ;; esac
  exempt=0
  for glob in "${headerless[@]}"; do
    # shellcheck disable=SC2053 # the dep5 glob is a pattern: * matches / too
    [[ $f == $glob ]] && { exempt=1; break; }
  done
  # grep reads all of head's two lines (no -q, which would stop at the
  # first and could leave head to die of SIGPIPE under pipefail).
  [ $exempt = 1 ] || head -n 2 "$f" | grep "$spdx_line" >/dev/null ||
    { echo "$f: no $spdx_line line at the top"; missing=1; }
done
[ $missing = 0 ]

# SPDX-License-Identifier: MIT
# cross-file: a table saved by the s390x build loads in the x86-64 build, and the other way round
# s390x is big-endian and x86-64 little-endian: the file tool's fixed
# table, saved by one, must load in the other and compare equal entry by
# entry and byte for byte.  The tool is the one the tests and cross steps
# built and tested.
set -euo pipefail
needs_step tests
needs_step cross

host=build/default/tests/kvs_file_tool
s390x=(qemu-s390x -L /usr/s390x-linux-gnu build/cross-s390x/tests/kvs_file_tool)
work=$(mktemp -d "${TMPDIR:-/tmp}/cross-file.XXXXXX")
trap 'rm -rf "$work"' EXIT

"${s390x[@]}" save "$work/s390x.kvs"
"$host" check "$work/s390x.kvs"
echo "saved on s390x, loaded on x86-64: equal"
"$host" save "$work/x86-64.kvs"
"${s390x[@]}" check "$work/x86-64.kvs"
echo "saved on x86-64, loaded on s390x: equal"
cmp "$work/s390x.kvs" "$work/x86-64.kvs"
echo "both files: $(wc -c <"$work/s390x.kvs") identical bytes"

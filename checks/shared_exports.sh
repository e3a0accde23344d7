#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A shared library (ELF or DLL) has the given name, exports the header's functions alone and needs only the C library.
#
# Checks a shared build of the library, an ELF shared object or a Windows
# DLL (told apart by the .dll suffix):
#   - its name for the loader is the one given: the SONAME of an ELF
#     library, the name in a DLL's export table;
#   - the symbols it defines for other programs are, name for name, the
#     functions the header declares with KVS_API (nothing more, nothing less);
#   - it needs no shared library but the C library: libc.so.6, or for a DLL
#     msvcrt.dll and KERNEL32.dll (so no libgcc, libstdc++ or winpthread DLL).
# Usage: check_shared.sh LIBRARY HEADER NAME
# A DLL is read with x86_64-w64-mingw32-objdump -p (OBJDUMP overrides it).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 LIBRARY HEADER NAME" >&2
  exit 2
fi
lib=$1 header=$2 name=$3
fail=0

# name, exports (one a line, sorted) and needed libraries (sorted, one line)
# of an ELF library or of a DLL.
elf_name() { readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
elf_exports() { nm -D --defined-only "$lib" | awk '{ print $NF }' | sort; }
elf_needed() { readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs; }
pe_dump() { "${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$lib"; }
pe_name() { pe_dump | sed -n 's/^Name[[:space:]]\{1,\}[0-9a-f]\{1,\} \(.*\)$/\1/p'; }
pe_exports() {
  pe_dump | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}
pe_needed() { pe_dump | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | xargs; }
if [[ $lib == *.dll ]]; then
  kind=pe want_needed="KERNEL32.dll msvcrt.dll"
else
  kind=elf want_needed="libc.so.6"
fi

got_name=$(${kind}_name)
if [ "$got_name" != "$name" ]; then
  echo "the library's name is '$got_name', expected '$name'" >&2
  fail=1
fi

# Every declaration starts its line with KVS_API and has its function's name
# just before the opening parenthesis, on that line.
declared=$(grep -E '^KVS_API ' "$header" |
  sed -E 's/^KVS_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' | sort)
if [ -z "$declared" ] || grep -q '[^A-Za-z0-9_]' <<<"$declared"; then
  echo "cannot read the KVS_API declarations of $header:" >&2
  echo "$declared" >&2
  exit 1
fi
exported=$(${kind}_exports)
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the header's functions (< header, > library):" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  fail=1
fi

needed=$(${kind}_needed)
if [ "$needed" != "$want_needed" ]; then
  echo "needs [$needed], expected only [$want_needed]" >&2
  fail=1
fi

if [ $fail -eq 0 ]; then
  echo "$lib: name $name, $(wc -l <<<"$exported") functions exported as declared, needs only $want_needed"
fi
exit $fail

# SPDX-License-Identifier: MIT
# cpp-header: kvs.hpp by g++ and clang++ as C++17 and C++20, with and without exceptions, warnings as errors; a result read as a bool refused; units of both modes linked in both orders at -O0
# Three checks for each compiler and standard:
#   - tests/cpp_compile/use_all.cpp, which uses every member of kvs::table
#     and its iterator, compiled (syntax only) in both exceptions modes;
#   - tests/cpp_compile/set_in_if.cpp: "if (t.set(k, v))" must not compile,
#     while the same unit with the result compared to an enumerator does;
#   - tests/cpp_mixed_eh.cpp and cpp_mixed_noeh.cpp, one unit with
#     exceptions and one without, at -O0, linked with the store and the
#     allocation ledger in both orders: each unit's failed constructor must
#     behave as its own mode documents.
# clang-tidy and cppcheck read kvs.hpp in their own steps.
work=$(mktemp -d)
misuse_line=$(grep -n '^    if (t.set("k", "v")) {$' tests/cpp_compile/set_in_if.cpp | cut -d: -f1)
flags=(-Istore -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wsign-conversion
  -Wold-style-cast)
# The store and the ledger, linked as C, are what the library is: C++11 by
# g++, compiled once for every program below.
store=$work/store
mkdir -p "$store"
gcc -std=c11 -O2 -c tests/support/alloc_ledger.c -o "$store/ledger.o"
for src in store/*.cpp; do
  g++ -std=c++11 -O2 -fno-exceptions -fno-rtti -c "$src" \
    -o "$store/$(basename "$src" .cpp).o"
done
mixed() {
  local cxx=$1 std=$2 dir=$work/mixed-$1-$2
  mkdir -p "$dir"
  "$cxx" -std="$std" "${flags[@]}" -Itests -O0 -c tests/cpp_mixed_eh.cpp \
    -o "$dir/eh.o"
  "$cxx" -std="$std" "${flags[@]}" -Itests -O0 -fno-exceptions -fno-rtti \
    -c tests/cpp_mixed_noeh.cpp -o "$dir/noeh.o"
  for order in "eh noeh" "noeh eh"; do
    # shellcheck disable=SC2086 # two words, the units in link order
    set -- $order
    "$cxx" "$dir/$1.o" "$dir/$2.o" "$store"/*.o \
      -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free -o "$dir/mixed-$1-$2"
    "$dir/mixed-$1-$2" || { echo "cpp-header: $cxx $std: mixed units, $1 first, failed" >&2; return 1; }
  done
}
for cxx in g++ clang++; do
  for std in c++17 c++20; do
    for eh in "" "-fno-exceptions -fno-rtti"; do
      echo "cpp-header: $cxx -std=$std ${eh:-(exceptions on)}"
      # shellcheck disable=SC2086 # eh is zero or two flags
      "$cxx" -std="$std" -fsyntax-only "${flags[@]}" $eh tests/cpp_compile/use_all.cpp
    done
    "$cxx" -std="$std" -fsyntax-only "${flags[@]}" tests/cpp_compile/set_in_if.cpp
    if "$cxx" -std="$std" -fsyntax-only "${flags[@]}" -DKVS_MISUSE tests/cpp_compile/set_in_if.cpp \
      2>"$work/misuse.err"; then
      echo "cpp-header: $cxx $std: if (t.set(k, v)) compiled" >&2
      exit 1
    fi
    grep -q "set_in_if.cpp:$misuse_line:" "$work/misuse.err" ||
      { cat "$work/misuse.err" >&2; echo "cpp-header: refused, but not at the if" >&2; exit 1; }
    echo "cpp-header: $cxx -std=$std: mixed units linked both ways at -O0"
    mixed "$cxx" "$std"
  done
done

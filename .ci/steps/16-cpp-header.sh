# SPDX-License-Identifier: MIT
# cpp-header: kvs.hpp compiled as C++17 and C++20 by g++ and clang++, with and without exceptions, warnings as errors; clang-tidy, cppcheck
# A small translation unit includes kvs.hpp and uses every member of
# kvs::table and its iterator, so that each inline function is compiled;
# the compiles are syntax-only.
work=$(mktemp -d)
cat >"$work/use_kvs_hpp.cpp" <<'CPP'
// SPDX-License-Identifier: MIT
#include "kvs.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

int use_everything()
{
    kvs::table t;
    const kvs::table &c = t;
    int sum = t.set("a", "1") + t.put("b", std::string_view{}) + t.mod("a", "2") + t.del("b");
    sum += c.get("a") ? static_cast<int>(c.get("a")->size()) : 0;
    sum += (c.contains("a") ? 1 : 0) + c.size() + (c.empty() ? 1 : 0) + c.stats().count;
    sum += kvs::table::slot("a") + kvs_hash_count(t.native_handle()) + (c ? 1 : 0);
    for (const auto &[key, value] : c) {
        sum += static_cast<int>(key.size() + value.size());
    }
    for (auto it = t.begin(); it != t.end();) {
        sum += static_cast<int>(it->first.size() + (*it).second.size());
        it = it == t.begin() ? t.erase(it) : ++it;
    }
    kvs::table::iterator post = c.begin();
    sum += post++ == c.end() ? 1 : 0;
    kvs::table moved(std::move(t));
    t = std::move(moved);
    sum += c.save(stdout) + t.load(stdin);
    t.clear();
    return sum;
}
CPP

flags=(-fsyntax-only -Istore -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion
  -Wsign-conversion -Wold-style-cast)
for cxx in g++ clang++; do
  for std in c++17 c++20; do
    for eh in "" "-fno-exceptions -fno-rtti"; do
      echo "cpp-header: $cxx -std=$std ${eh:-(exceptions on)}"
      # shellcheck disable=SC2086 # eh is zero or two flags
      "$cxx" -std="$std" "${flags[@]}" $eh "$work/use_kvs_hpp.cpp"
    done
  done
done

# A finding is an error (WarningsAsErrors); its "N warnings generated."
# lines are shown only when it fails.
tidy_out=$(clang-tidy --quiet --config-file=.clang-tidy --header-filter='store/kvs\.hpp' \
  "$work/use_kvs_hpp.cpp" -- -std=c++17 -Istore 2>&1) || { echo "$tidy_out" >&2; exit 1; }
# cppcheck defines no __cpp_exceptions of its own: each way is told.
for eh in -D__cpp_exceptions=199711L -U__cpp_exceptions; do
  cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,style,performance,portability \
    --language=c++ --std=c++17 -Istore "$eh" -U_CPPUNWIND "$work/use_kvs_hpp.cpp"
done

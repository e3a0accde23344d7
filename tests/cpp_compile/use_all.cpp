// SPDX-License-Identifier: MIT
// Uses every member of kvs::table, its iterator and its entry, so that each inline
// function of kvs.hpp is compiled; in C++20 the iterator and range concepts
// are asserted.  Not a program: CI's cpp-header step compiles it (syntax
// only) with each compiler, standard and exceptions mode, and the
// clang-tidy and cppcheck steps read kvs.hpp through it.  kvs.hpp must
// need none of the store's first lifecycle names.
#define KVS_HASH_NO_OLD_NAMES
#include "kvs.hpp"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#if defined(__cpp_lib_ranges)
#include <ranges>
static_assert(std::forward_iterator<kvs::table::iterator>);
static_assert(std::ranges::forward_range<const kvs::table>);
#endif

template <class E> int c(E e)
{
    return static_cast<int>(e);
}

int use_everything()
{
    kvs::table t;
    const kvs::table &ct = t;
    int sum =
        c(t.set("a", "1")) + c(t.put("b", std::string_view{})) + c(t.mod("a", "2")) + c(t.del("b"));
    sum += ct.get("a") ? static_cast<int>(ct.get("a")->size()) : 0;
    kvs::table::size_type n = ct.size();
    for (std::size_t i = 0; i < ct.size(); ++i) {
        n += i;
    }
    sum +=
        (ct.contains("a") ? 1 : 0) + static_cast<int>(n) + (ct.empty() ? 1 : 0) + ct.stats().count;
    sum += kvs::table::slot("a") + kvs_hash_count(t.native_handle()) + (ct ? 1 : 0);
    for (const auto &[key, value] : ct) {
        sum += static_cast<int>(key.size() + value.size());
    }
    for (kvs::table::const_iterator it = ct.find("a"); it != t.end();) {
        sum += static_cast<int>(it->first.size() + (*it).second.size());
        it = it == t.begin() ? t.erase(it) : std::next(it);
    }
    kvs::table::iterator post = ct.begin();
    sum += post++ == ct.end() ? 1 : 0;
    kvs::table moved(std::move(t));
    t = std::move(moved);
    const kvs::save_result saved = ct.save(stdout);
    const kvs::load_result loaded = t.load(stdin);
    sum += c(ct.save("t.kvs")) + c(t.load("t.kvs"));
    std::string bytes;
    sum += c(ct.save_mem(bytes)) + c(t.load_mem(bytes));
    const std::string name = "t.kvs";
    sum += c(ct.save(name)) + c(t.load(name)) + c(ct.save(std::filesystem::path(name))) +
           c(t.load(std::filesystem::path(name))) + c(ct.save(nullptr)) + c(t.load(nullptr));
    auto [entry, placed] = t.try_emplace("e", "0");
    kvs::table::entry found = t.find_entry("e");
    if (found.present() && found.size() > 0 && found.data() != nullptr) {
        found.data()[0] = '1';
    }
    sum += c(placed) + c(entry.put(found.value().value_or("x"))) + c(found.del());
    sum += c(saved) + c(loaded) + (kvs::to_string(saved)[0] == kvs::to_string(loaded)[0] ? 1 : 0);
    sum += kvs::to_string(kvs::set_result::present)[0] +
           kvs::to_string(kvs::put_result::inserted)[0] +
           kvs::to_string(kvs::mod_result::absent)[0] + kvs::to_string(kvs::del_result::absent)[0];
    t.clear();
    return sum;
}

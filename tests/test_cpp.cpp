// SPDX-License-Identifier: MIT
// kvs.hpp: each operation's results and their C codes, views that end
// without a zero byte, refused zero bytes, moved-from tables used as empty
// ones, the forward iterator, find and erase, save and load, and allocation
// failure through the ledger (results, the table left as it was, no leak).
// Linked with the allocation ledger, so every block the store holds is
// counted.  The constructor's std::bad_alloc is checked by cpp_mixed_eh.cpp,
// beside the failed constructor of a unit without exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvs.hpp"
#include "kvs_hash.h"
#include "support/alloc_ledger.h"
#include "support/file_fixtures.h"
#include "support/scratch_file.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

// Results print as their phrases in GoogleTest's messages.
namespace kvs {
void PrintTo(set_result r, std::ostream *os)
{
    *os << to_string(r);
}
void PrintTo(put_result r, std::ostream *os)
{
    *os << to_string(r);
}
void PrintTo(mod_result r, std::ostream *os)
{
    *os << to_string(r);
}
void PrintTo(del_result r, std::ostream *os)
{
    *os << to_string(r);
}
void PrintTo(save_result r, std::ostream *os)
{
    *os << to_string(r);
}
void PrintTo(load_result r, std::ostream *os)
{
    *os << to_string(r);
}
} // namespace kvs

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

static_assert(!std::is_copy_constructible_v<kvs::table> && !std::is_copy_assignable_v<kvs::table>);
static_assert(std::is_nothrow_move_constructible_v<kvs::table> &&
              std::is_nothrow_move_assignable_v<kvs::table>);
static_assert(!std::is_nothrow_default_constructible_v<kvs::table>,
              "with exceptions on, the constructor may throw std::bad_alloc");
static_assert(!std::is_convertible_v<kvs::table, bool>, "operator bool is explicit");
static_assert(std::is_same_v<std::iterator_traits<kvs::table::iterator>::iterator_category,
                             std::forward_iterator_tag>);
// Entries by value: a const reference to *it extends the pair's life.
static_assert(
    std::is_same_v<decltype(*std::declval<kvs::table::iterator>()), kvs::table::value_type>);
static_assert(std::is_same_v<kvs::table::key_type, std::string_view> &&
              std::is_same_v<kvs::table::mapped_type, std::string_view> &&
              std::is_same_v<kvs::table::value_type, kvs::table::iterator::value_type> &&
              std::is_same_v<kvs::table::size_type, std::size_t> &&
              std::is_same_v<kvs::table::difference_type, std::ptrdiff_t> &&
              std::is_same_v<kvs::table::const_iterator, kvs::table::iterator>);
static_assert(std::is_same_v<decltype(std::declval<const kvs::table &>().size()), std::size_t>);
#if defined(__cpp_lib_concepts) && defined(__cpp_lib_ranges)
static_assert(std::forward_iterator<kvs::table::iterator>);
static_assert(std::sentinel_for<kvs::table::iterator, kvs::table::iterator>);
static_assert(std::ranges::forward_range<kvs::table> &&
              std::ranges::forward_range<const kvs::table> &&
              std::ranges::sized_range<const kvs::table>);
#endif

// A result as the C code it carries.  Every result is met below from an
// operation that gives it, which holds each enumerator to its C code.
template <class E> constexpr int32_t code(E e)
{
    return static_cast<int32_t>(e);
}
static_assert(!std::is_convertible_v<kvs::set_result, bool> &&
                  !std::is_constructible_v<bool, kvs::set_result>,
              "a result cannot be read as a bool");

// Every operation is noexcept, the const ones callable on a const table.
[[maybe_unused]] void operations_are_noexcept(kvs::table &t, const kvs::table &c,
                                              kvs::table::iterator it)
{
    static_assert(noexcept(c.get("")) &&noexcept(c.contains("")) &&noexcept(c.size()) &&noexcept(
        c.empty()) &&noexcept(c.stats()) &&noexcept(c.begin()) &&noexcept(c.end())
                      &&noexcept(static_cast<bool>(c)));
    static_assert(
        noexcept(t.set("", "")) &&noexcept(t.put("", "")) &&noexcept(t.mod("", "")) &&noexcept(
            t.del("")) &&noexcept(t.clear()) &&noexcept(t.native_handle()) &&noexcept(c.find(""))
            &&noexcept(kvs::table::slot("")) &&noexcept(t.erase(it)));
    static_assert(noexcept(*it) &&noexcept(++it) &&noexcept(it++) &&noexcept(it == it) &&noexcept(
        it != it) &&noexcept(it->first));
}

Entries entries(const kvs::table &t)
{
    Entries out;
    for (const auto &[key, value] : t) {
        out.emplace_back(key, value);
    }
    return out;
}

std::optional<std::string> value_of(const kvs::table &t, std::string_view key)
{
    const auto v = t.get(key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

// The table starts with "ab" and "ba", which share slot 195.  "ab\0x"
// holds "ab" before its zero byte, so a wrapper that lost the length would
// find "ab" instead of refusing the key.
struct CodeCase {
    const char *name;
    std::function<int32_t(kvs::table &)> op;
    int32_t code;
    std::string_view key;             // looked up afterwards
    std::optional<std::string> after; // its value then, or absent
    std::size_t size;                 // entries then
};

void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::optional<std::string> absent;

const std::vector<CodeCase> code_cases = {
    {"set absent", [](kvs::table &t) { return code(t.set("new", "v")); }, 0, "new", "v", 3},
    {"set present", [](kvs::table &t) { return code(t.set("ab", "v")); }, 1, "ab", "1", 2},
    {"set key with zero", [](kvs::table &t) { return code(t.set("ab\0x"sv, "v")); }, -1, "ab", "1",
     2},
    {"set value with zero", [](kvs::table &t) { return code(t.set("n", "v\0"sv)); }, -1, "n",
     absent, 2},
    {"set the empty key", [](kvs::table &t) { return code(t.set({}, "e")); }, 0, "", "e", 3},
    {"put absent", [](kvs::table &t) { return code(t.put("new", "v")); }, 0, "new", "v", 3},
    {"put present", [](kvs::table &t) { return code(t.put("ba", "v")); }, 1, "ba", "v", 2},
    {"put key with zero", [](kvs::table &t) { return code(t.put("ab\0"sv, "v")); }, -1, "ab", "1",
     2},
    {"put value with zero", [](kvs::table &t) { return code(t.put("ab", "\0"sv)); }, -1, "ab", "1",
     2},
    {"put the empty view", [](kvs::table &t) { return code(t.put("ab", {})); }, 1, "ab", "", 2},
    {"mod present", [](kvs::table &t) { return code(t.mod("ab", "v")); }, 0, "ab", "v", 2},
    {"mod absent", [](kvs::table &t) { return code(t.mod("new", "v")); }, 1, "new", absent, 2},
    {"mod key with zero", [](kvs::table &t) { return code(t.mod("ba\0"sv, "v")); }, -1, "ba", "2",
     2},
    {"mod value with zero", [](kvs::table &t) { return code(t.mod("ab", "x\0"sv)); }, -1, "ab", "1",
     2},
    {"mod to the empty view", [](kvs::table &t) { return code(t.mod("ab", {})); }, 0, "ab", "", 2},
    {"del present", [](kvs::table &t) { return code(t.del("ab")); }, 0, "ab", absent, 1},
    {"del absent", [](kvs::table &t) { return code(t.del("new")); }, -1, "ba", "2", 2},
    {"del key with zero", [](kvs::table &t) { return code(t.del("ab\0x"sv)); }, -2, "ab", "1", 2},
    {"try_emplace absent", [](kvs::table &t) { return code(t.try_emplace("new", "v").second); }, 0,
     "new", "v", 3},
    {"try_emplace present", [](kvs::table &t) { return code(t.try_emplace("ab", "v").second); }, 1,
     "ab", "1", 2},
    {"try_emplace key with zero",
     [](kvs::table &t) { return code(t.try_emplace("ab\0x"sv, "v").second); }, -1, "ab", "1", 2},
    {"try_emplace value with zero",
     [](kvs::table &t) { return code(t.try_emplace("n", "v\0"sv).second); }, -1, "n", absent, 2},
    {"entry put absent", [](kvs::table &t) { return code(t.find_entry("new").put("v")); }, 0, "new",
     "v", 3},
    {"entry put present", [](kvs::table &t) { return code(t.find_entry("ba").put("v")); }, 1, "ba",
     "v", 2},
    {"entry put of a key with zero",
     [](kvs::table &t) { return code(t.find_entry("ab\0"sv).put("v")); }, -1, "ab", "1", 2},
    {"entry put value with zero",
     [](kvs::table &t) { return code(t.find_entry("ab").put("\0"sv)); }, -1, "ab", "1", 2},
    {"entry del present", [](kvs::table &t) { return code(t.find_entry("ab").del()); }, 0, "ab",
     absent, 1},
    {"entry del absent", [](kvs::table &t) { return code(t.find_entry("new").del()); }, -1, "ba",
     "2", 2},
    {"entry del of a key with zero",
     [](kvs::table &t) { return code(t.find_entry("ab\0x"sv).del()); }, -2, "ab", "1", 2},
};

class CppCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CppCodes, CodeAndEffect)
{
    const CodeCase &c = GetParam();
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("ba", "2"), kvs::set_result::inserted);
    EXPECT_EQ(c.op(t), c.code);
    EXPECT_EQ(value_of(t, c.key), c.after);
    EXPECT_EQ(t.contains(c.key), c.after.has_value());
    EXPECT_EQ(t.size(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Cpp, CppCodes, ::testing::ValuesIn(code_cases));

TEST(CppTable, LookupsAndSlot)
{
    kvs::table t;
    ASSERT_TRUE(t);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.size(), 0);
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.get("ab"), "1"sv);
    EXPECT_EQ(t.get("ba"), std::nullopt);
    EXPECT_EQ(t.get("ab\0"sv), std::nullopt);
    EXPECT_EQ(t.get({}), std::nullopt);
    EXPECT_TRUE(t.contains("ab"));
    EXPECT_FALSE(t.contains("ab\0"sv));

    EXPECT_EQ(kvs::table::slot("ab"), 195);
    EXPECT_EQ(kvs::table::slot("\xff\xff\xff\xff\x04"sv), 0);
    EXPECT_EQ(kvs::table::slot({}), 0);
    EXPECT_EQ(kvs::table::slot("ab\0"sv), -1);

    const kvs_stats s = t.stats();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.slots_used, 1);
    EXPECT_EQ(s.longest_chain, 1);
    EXPECT_EQ(s.mean_hit_walk, 1.0);
    EXPECT_EQ(kvs_hash_count(t.native_handle()), 1);

    t.clear();
    EXPECT_TRUE(t);
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.begin(), t.end());
}

// What save writes of t.
std::string saved(const kvs::table &t)
{
    std::FILE *f = scratch_file();
    if (f == nullptr) {
        ADD_FAILURE() << "no scratch file";
        return {};
    }
    EXPECT_EQ(t.save(f), kvs::save_result::saved);
    std::rewind(f);
    std::string out = kvs_test::rest_of(f);
    std::fclose(f);
    return out;
}

// A table that is not Ready (moved from, or its constructor failed) answers
// every operation that inserts nothing as an empty table, and stays not
// Ready: mod and del find nothing to change, and zero bytes are still
// refused.
void expect_empty_not_ready(kvs::table &t)
{
    EXPECT_FALSE(t);
    EXPECT_EQ(t.size(), 0U);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.begin(), t.end());
    EXPECT_EQ(t.find("ab"), t.end());
    EXPECT_EQ(t.get("ab"), std::nullopt);
    EXPECT_FALSE(t.contains("ab"));
    EXPECT_EQ(t.mod("ab", "1"), kvs::mod_result::absent);
    EXPECT_EQ(t.mod("ab", "\0"sv), kvs::mod_result::invalid);
    EXPECT_EQ(t.del("ab"), kvs::del_result::absent);
    EXPECT_EQ(t.del("ab\0"sv), kvs::del_result::invalid);
    EXPECT_EQ(saved(t), saved(kvs::table()));
    EXPECT_EQ(t.erase(t.begin()), t.end());
    t.clear();
    const kvs_stats s = t.stats();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.slots_used, 0);
    EXPECT_EQ(s.longest_chain, 0);
    EXPECT_EQ(s.mean_hit_walk, 0.0);
    EXPECT_FALSE(t);
}

// Keys and values are views into one buffer with no zero byte after any of
// them; the key buffer is allocated to the key's exact length, so reading
// past it is caught by the sanitizers and valgrind.
TEST(CppTable, ViewsIntoLargerBuffers)
{
    const std::string line = "Teacher1=Alice;Teacher2=Bob";
    const std::string_view all(line);
    kvs::table t;
    EXPECT_EQ(t.set(all.substr(0, 8), all.substr(9, 5)), kvs::set_result::inserted);
    EXPECT_EQ(t.put(all.substr(15, 8), all.substr(24)), kvs::put_result::inserted);
    EXPECT_EQ(t.put(all.substr(0, 7), all.substr(9, 1)),
              kvs::put_result::inserted); // "Teacher", a prefix
    EXPECT_EQ(entries(t).size(), 3U);
    EXPECT_EQ(value_of(t, "Teacher1"), "Alice");
    EXPECT_EQ(value_of(t, "Teacher2"), "Bob");
    EXPECT_EQ(value_of(t, "Teacher"), "A");

    const std::string key = "Teacher1";
    const auto exact = std::make_unique<char[]>(key.size());
    std::memcpy(exact.get(), key.data(), key.size());
    const std::string_view k(exact.get(), key.size());
    EXPECT_EQ(t.get(k), "Alice"sv);
    EXPECT_TRUE(t.contains(k));
    EXPECT_EQ(kvs::table::slot(k), kvs_hash_slot(key.c_str()));
    EXPECT_EQ(t.mod(k, all.substr(24, 2)), kvs::mod_result::replaced);
    EXPECT_EQ(value_of(t, key), "Bo");
    EXPECT_EQ(t.del(k.substr(0, 7)), kvs::del_result::removed);
    EXPECT_EQ(t.del(k), kvs::del_result::removed);
    EXPECT_EQ(t.size(), 1);

    // A new value that views the current one, as mod and put allow.
    ASSERT_EQ(t.put("k", "0123456789"), kvs::put_result::inserted);
    EXPECT_EQ(t.mod("k", t.get("k")->substr(2, 3)), kvs::mod_result::replaced);
    EXPECT_EQ(value_of(t, "k"), "234");
    EXPECT_EQ(t.put("k", t.get("k")->substr(1)), kvs::put_result::replaced);
    EXPECT_EQ(value_of(t, "k"), "34");
}

TEST(CppTable, RefusalsAllocateNothing)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    const Entries before = entries(t);
    const std::string zero_key = "ab\0"s;
    ledger_reset();
    const int32_t codes[] = {code(t.set(zero_key, "v")), code(t.put(zero_key, "v")),
                             code(t.put("n", "v\0"sv)), code(t.mod("ab", "\0"sv)),
                             code(t.set("\0"sv, {}))};
    EXPECT_EQ(ledger_calls(), 0);
    for (const int32_t c : codes) {
        EXPECT_EQ(c, -1);
    }
    EXPECT_EQ(entries(t), before);
}

TEST(CppTable, Moves)
{
    ledger_reset();
    {
        kvs::table a;
        ASSERT_EQ(a.set("ab", "1"), kvs::set_result::inserted);
        ASSERT_EQ(a.set("ba", "2"), kvs::set_result::inserted);
        const Entries filled = entries(a);

        kvs::table b(std::move(a));
        EXPECT_TRUE(b);
        EXPECT_EQ(entries(b), filled);
        expect_empty_not_ready(a); // NOLINT(bugprone-use-after-move): the state a move leaves

        kvs::table c;
        ASSERT_EQ(c.set("c", "3"), kvs::set_result::inserted);
        c = std::move(b); // c's own entry and chain heads are released
        EXPECT_EQ(entries(c), filled);
        expect_empty_not_ready(b); // NOLINT(bugprone-use-after-move)

        kvs::table &same = c;
        c = std::move(same);
        EXPECT_TRUE(c);
        EXPECT_EQ(entries(c), filled);

        a = std::move(c); // into a moved-from table
        EXPECT_EQ(entries(a), filled);
        EXPECT_EQ(a.put("ab", "9"), kvs::put_result::replaced);
        EXPECT_EQ(value_of(a, "ab"), "9");
    }
    EXPECT_EQ(ledger_live(), 0) << "blocks left after every table was destroyed";
}

// The first insertion into a moved-from table makes it Ready; with any of
// its allocations failed (the chain heads, then the entry's three), it gives
// no_memory and leaves the table as it was: not Ready, nothing held.
struct FirstInsertCase {
    const char *name;
    std::function<int32_t(kvs::table &)> op;
    int32_t ok;
};

void PrintTo(const FirstInsertCase &c, std::ostream *os)
{
    *os << c.name;
}

class CppFirstInsert : public ::testing::TestWithParam<FirstInsertCase> {};

TEST_P(CppFirstInsert, MakesAMovedFromTableReady)
{
    const FirstInsertCase &c = GetParam();
    ledger_reset();
    {
        kvs::table t;
        kvs::table taker(std::move(t));
        for (long n = 1; n <= 4; n++) {
            const long live = ledger_live();
            ledger_fail_at(n, 0);
            const int32_t r = c.op(t);
            ledger_fail_at(0, 0);
            EXPECT_EQ(r, -2) << "allocation " << n;
            EXPECT_FALSE(t) << "allocation " << n; // NOLINT(bugprone-use-after-move)
            EXPECT_EQ(ledger_live(), live) << "allocation " << n;
        }
        EXPECT_EQ(c.op(t), c.ok);
        EXPECT_TRUE(t);
        EXPECT_EQ(t.size(), 1U);
        EXPECT_EQ(t.get("ab"), "1"sv);
        EXPECT_EQ(c.op(t), 1) << "present now";
    }
    EXPECT_EQ(ledger_live(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cpp, CppFirstInsert,
    ::testing::Values(
        FirstInsertCase{"set", [](kvs::table &t) { return code(t.set("ab", "1")); }, 0},
        FirstInsertCase{"put", [](kvs::table &t) { return code(t.put("ab", "1")); }, 0},
        FirstInsertCase{"try_emplace",
                        [](kvs::table &t) { return code(t.try_emplace("ab", "1").second); }, 0}));

// Keys of three slots, two sharing slot 195 ("ba" its head).
kvs::table three_keys()
{
    kvs::table t;
    for (const char *k : {"ab", "ba", "b", "c"}) {
        EXPECT_EQ(t.set(k, k), kvs::set_result::inserted);
    }
    return t;
}

// Multi-pass: a copy goes on by itself, and copies at one entry are equal.
TEST(CppIterator, CopiesWalkIndependently)
{
    const kvs::table t = three_keys();
    auto a = t.begin();
    auto b = a;
    EXPECT_EQ(a, b);
    ++a;
    EXPECT_NE(a, b);
    EXPECT_EQ(b->first, "b");
    EXPECT_EQ(a->first, "c");
    ++b;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->first.data(), b->first.data()) << "both view the table's own key";
    Entries twice;
    for (auto i = t.begin(), j = t.begin(); i != t.end(); ++i, ++j) {
        EXPECT_EQ(i, j);
        twice.emplace_back(i->first, j->second);
    }
    EXPECT_EQ(twice, entries(t));
#if defined(__cpp_lib_ranges)
    const auto longest = std::ranges::max_element(
        t, [](const auto &x, const auto &y) { return x.first.size() < y.first.size(); });
    EXPECT_EQ(longest->first.size(), 2U);
    EXPECT_EQ(std::ranges::distance(t), 4);
#endif
}

// find stands at the key's entry and goes on in the table's order: from
// each key, the rest of the walk begin() gives.
TEST(CppIterator, FindThenIterate)
{
    kvs::table t = three_keys();
    const Entries all = entries(t);
    for (std::size_t i = 0; i < all.size(); i++) {
        Entries from;
        for (auto it = t.find(all[i].first); it != t.end(); ++it) {
            from.emplace_back(it->first, it->second);
        }
        EXPECT_EQ(from, Entries(all.begin() + static_cast<std::ptrdiff_t>(i), all.end()))
            << "from " << all[i].first;
    }
    EXPECT_EQ(t.find("zz"), t.end());
    EXPECT_EQ(t.find("ab\0"sv), t.end());
    EXPECT_EQ(t.find({}), t.end());

    // erase(find(k)) removes k and stands at the entry after it.
    auto after = t.erase(t.find("ba"));
    ASSERT_NE(after, t.end());
    EXPECT_EQ(after->first, "ab");
    EXPECT_FALSE(t.contains("ba"));
    EXPECT_EQ(t.size(), 3U);
    EXPECT_EQ(t.erase(t.find("ba")), t.end());
    EXPECT_EQ(t.size(), 3U);
}

// An iterator of another table: erase changes neither table, even when
// this one holds the same key.
TEST(CppIterator, EraseOfAForeignIteratorChangesNothing)
{
    kvs::table a = three_keys();
    const kvs::table b = three_keys();
    const Entries before = entries(a);
    EXPECT_EQ(a.erase(b.find("ba")), a.end());
    EXPECT_EQ(a.erase(b.begin()), a.end());
    EXPECT_EQ(entries(a), before);
    EXPECT_EQ(entries(b), before);
    kvs::table moved(std::move(a));
    EXPECT_EQ(a.erase(moved.begin()), a.end()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(entries(moved), before);
}

// Every result has a phrase of its own; a value no enumerator names has
// one too.
template <class E> void expect_phrases(std::initializer_list<E> all)
{
    std::vector<std::string> seen;
    for (const E r : all) {
        const std::string p = kvs::to_string(r);
        EXPECT_NE(p, "unknown result") << code(r);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), p), 0) << p;
        seen.push_back(p);
    }
    EXPECT_STREQ(kvs::to_string(static_cast<E>(7)), "unknown result");
    EXPECT_STREQ(kvs::to_string(static_cast<E>(-9)), "unknown result");
}

TEST(CppResults, Phrases)
{
    using namespace kvs;
    expect_phrases(
        {set_result::inserted, set_result::present, set_result::invalid, set_result::no_memory});
    expect_phrases(
        {put_result::inserted, put_result::replaced, put_result::invalid, put_result::no_memory});
    expect_phrases(
        {mod_result::replaced, mod_result::absent, mod_result::invalid, mod_result::no_memory});
    expect_phrases({del_result::removed, del_result::absent, del_result::invalid});
    expect_phrases({save_result::saved, save_result::invalid, save_result::write_error});
    expect_phrases({load_result::loaded, load_result::invalid, load_result::no_memory,
                    load_result::not_a_table, load_result::read_error, load_result::damaged});
    EXPECT_STREQ(to_string(set_result::present), "key already present");
}

// Chain order: slot 98 ("b") before slot 195, where the newest ("ba") is
// the head.
TEST(CppTable, IterationOrderAndAccess)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("ba", "2"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("b", ""), kvs::set_result::inserted);
    EXPECT_EQ(entries(t), (Entries{{"b", ""}, {"ba", "2"}, {"ab", "1"}}));

    auto it = t.begin();
    EXPECT_EQ(it->first, "b");
    EXPECT_EQ(it->second.size(), 0U);
    EXPECT_NE(it->second.data(), nullptr);
    const auto first = it++;
    EXPECT_EQ(first->first, "b");
    EXPECT_EQ((*it).first, "ba");
    EXPECT_NE(first, it);
    EXPECT_EQ(std::next(it, 2), t.end());
    EXPECT_EQ(std::distance(t.begin(), t.end()), 3);

    const kvs::table &c = t;
    EXPECT_EQ(c.begin()->first, "b");
}

TEST(CppTable, EraseWhileIterating)
{
    kvs::table t;
    const std::vector<std::string> keys = {"ab", "ba", "ab\xff\xff\xff\xff\x04", "b", "c", "d"};
    for (const std::string &k : keys) {
        ASSERT_EQ(t.set(k, k), kvs::set_result::inserted);
    }
    // Order: "b", "c", "d" (slots 98 to 100), then slot 195 newest first.
    // Every other entry is removed as it is given; the next still follows.
    const std::string ab2 = keys[2];
    Entries seen;
    bool drop = true;
    for (auto it = t.begin(); it != t.end();) {
        seen.emplace_back(it->first, it->second);
        it = drop ? t.erase(it) : std::next(it);
        drop = !drop;
    }
    EXPECT_EQ(
        seen,
        (Entries{{"b", "b"}, {"c", "c"}, {"d", "d"}, {ab2, ab2}, {"ba", "ba"}, {"ab", "ab"}}));
    EXPECT_EQ(entries(t), (Entries{{"c", "c"}, {ab2, ab2}, {"ab", "ab"}}));

    // In a range-for: del with the key view given, and mod of a later value.
    Entries given;
    for (const auto &[key, value] : t) {
        given.emplace_back(key, value);
        if (key == "c") {
            EXPECT_EQ(t.mod("ab", "changed"), kvs::mod_result::replaced);
        }
        EXPECT_EQ(t.del(key), kvs::del_result::removed);
    }
    EXPECT_EQ(given, (Entries{{"c", "c"}, {ab2, ab2}, {"ab", "changed"}}));
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.erase(t.end()), t.end());
}

// save and load give the C codes; a table saved and loaded into a fresh one
// holds the same entries in the same order, and a load that fails for want
// of memory leaves the table as it was.
TEST(CppTable, SaveAndLoad)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("ba", ""), kvs::set_result::inserted);
    ASSERT_EQ(t.set("b", "x y\tz"), kvs::set_result::inserted);
    std::FILE *f = scratch_file();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(t.save(f), kvs::save_result::saved);
    EXPECT_EQ(t.save(static_cast<std::FILE *>(nullptr)), kvs::save_result::invalid);

    std::rewind(f);
    kvs::table loaded;
    ASSERT_EQ(loaded.set("ab", "old"), kvs::set_result::inserted);
    EXPECT_EQ(loaded.load(f), kvs::load_result::loaded);
    EXPECT_EQ(entries(loaded), entries(t));
    EXPECT_EQ(loaded.load(static_cast<std::FILE *>(nullptr)), kvs::load_result::invalid);

    std::rewind(f);
    kvs::table failing;
    ASSERT_EQ(failing.set("b", "kept"), kvs::set_result::inserted);
    const Entries before = entries(failing);
    const long live = ledger_live();
    ledger_fail_at(1, 1);
    const kvs::load_result r = failing.load(f);
    ledger_fail_at(0, 0);
    EXPECT_EQ(r, kvs::load_result::no_memory);
    EXPECT_EQ(ledger_live(), live);
    EXPECT_EQ(entries(failing), before);

    // Into a moved-from table: it becomes Ready, and holds the file's entries.
    kvs::table moved(std::move(failing));
    std::rewind(f);
    EXPECT_EQ(failing.load(f), kvs::load_result::loaded); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(failing);
    EXPECT_EQ(entries(failing), entries(t));
    std::fclose(f);

    std::FILE *junk = scratch_file();
    ASSERT_NE(junk, nullptr);
    std::fputs("not a table\n", junk);
    std::rewind(junk);
    EXPECT_EQ(moved.load(junk), kvs::load_result::not_a_table);
    EXPECT_EQ(entries(moved), before);
    std::fclose(junk);
}

// Through memory: the bytes save writes, loaded back into a moved-from
// table; bytes after the table, or none, are not a table, and a failed
// allocation leaves the table as it was.
TEST(CppTable, SaveAndLoadThroughMemory)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("b", "x\ny"), kvs::set_result::inserted);
    std::string bytes = "replaced";
    EXPECT_EQ(t.save_mem(bytes), kvs::save_result::saved);
    EXPECT_EQ(bytes, saved(t));

    kvs::table moved;
    kvs::table back(std::move(moved));
    EXPECT_EQ(moved.load_mem(bytes), kvs::load_result::loaded); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(entries(moved), entries(t));
    std::string empty_bytes;
    EXPECT_EQ(kvs::table().save_mem(empty_bytes), kvs::save_result::saved);
    EXPECT_EQ(empty_bytes, "kvs-table 1\n=0 545a8eed\n");

    ASSERT_EQ(back.set("b", "kept"), kvs::set_result::inserted);
    const Entries before = entries(back);
    EXPECT_EQ(back.load_mem(bytes + "x"), kvs::load_result::not_a_table);
    EXPECT_EQ(back.load_mem({}), kvs::load_result::not_a_table);
    ledger_fail_at(1, 1);
    const kvs::load_result r = back.load_mem(bytes);
    ledger_fail_at(0, 0);
    EXPECT_EQ(r, kvs::load_result::no_memory);
    EXPECT_EQ(entries(back), before);
}

// By path: saved and loaded back into a moved-from table; a file whose
// bytes changed is damaged, a missing one cannot be read, and neither
// changes the table, nor makes a table that is not Ready Ready.
TEST(CppTable, SaveAndLoadByPath)
{
    kvs_test::Folder folder;
    const std::string path = folder.path("t.kvs");
    const kvs::table t = three_keys();
    ASSERT_EQ(t.save(path.c_str()), kvs::save_result::saved);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"t.kvs"});
    EXPECT_EQ(t.save(static_cast<const char *>(nullptr)), kvs::save_result::invalid);
    EXPECT_EQ(t.save(nullptr), kvs::save_result::invalid);
    // A stream open only for reading refuses the writes.
    std::FILE *read_only = std::fopen(path.c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(t.save(read_only), kvs::save_result::write_error);
    std::fclose(read_only);

    kvs::table loaded;
    kvs::table taker(std::move(loaded));
    EXPECT_EQ(loaded.load(folder.path("none.kvs").c_str()), // NOLINT(bugprone-use-after-move)
              kvs::load_result::read_error);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.load(path.c_str()), kvs::load_result::loaded);
    EXPECT_EQ(entries(loaded), entries(t));
    EXPECT_EQ(loaded.load(static_cast<const char *>(nullptr)), kvs::load_result::invalid);
    EXPECT_EQ(loaded.load(nullptr), kvs::load_result::invalid);

    std::string bytes = kvs_test::file_bytes(path);
    const std::size_t at = bytes.find("\nab\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 4] = 'x'; // the value "ab" becomes "xb"
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(taker.load(path.c_str()), kvs::load_result::damaged);
    EXPECT_TRUE(taker.empty());
}

// A path as std::string and as std::filesystem::path, and a string literal,
// which must pick the const char * overload rather than be ambiguous.
TEST(CppTable, SaveAndLoadByStringAndFilesystemPath)
{
    kvs_test::Folder folder;
    const kvs::table t = three_keys();
    const std::string path = folder.path("s.kvs");
    ASSERT_EQ(t.save(path), kvs::save_result::saved);
    kvs::table by_path;
    EXPECT_EQ(by_path.load(std::filesystem::path(path)), kvs::load_result::loaded);
    EXPECT_EQ(entries(by_path), entries(t));
    ASSERT_EQ(by_path.put("more", "x"), kvs::put_result::inserted);
    ASSERT_EQ(by_path.save(std::filesystem::path(folder.path("p.kvs"))), kvs::save_result::saved);
    kvs::table by_string;
    EXPECT_EQ(by_string.load(folder.path("p.kvs")), kvs::load_result::loaded);
    EXPECT_EQ(entries(by_string), entries(by_path));
    kvs::table none;
    EXPECT_EQ(none.load("/nonexistent/kvs/none.kvs"), kvs::load_result::read_error);
}

// The lines that read released stack memory while operator* gave a
// reference to a pair inside the iterator: the temporary pair now lives as
// long as the reference (AddressSanitizer checks it).
TEST(CppIterator, ReferencesToWhatItGivesOutliveTheIterator)
{
    kvs::table t;
    ASSERT_EQ(t.set("lang", "c"), kvs::set_result::inserted);
    ASSERT_EQ(t.set("b", "2"), kvs::set_result::inserted);
    const auto &[key, value] = *t.find("lang");
    const auto &kv = *t.begin();
    EXPECT_EQ(key, "lang");
    EXPECT_EQ(value, "c");
    EXPECT_EQ(kv.first, "b");
    EXPECT_EQ(kv.second, "2");
    auto it = t.begin();
    const auto &at_first = *it;
    ++it;
    EXPECT_EQ(at_first.first, "b") << "a step changes no pair already given";
    EXPECT_EQ(it->first, "lang");
}

// The three patterns entries serve: a flag flipped in a value's leading
// byte, a replace that looks at the old value first, an append; each with
// one walk, through the entry's own value.
TEST(CppEntry, FlagFlipConditionalReplaceAppend)
{
    kvs::table t;
    auto [flag, inserted] = t.try_emplace("macro", "0body");
    ASSERT_EQ(inserted, kvs::set_result::inserted);
    ASSERT_TRUE(flag.present());
    ASSERT_EQ(flag.size(), 5U);
    flag.data()[0] = '1';
    EXPECT_EQ(t.get("macro"), "1body"sv);
    EXPECT_EQ(flag.value(), "1body"sv);
    EXPECT_EQ(t.try_emplace("macro", "other").second, kvs::set_result::present);
    EXPECT_EQ(t.get("macro"), "1body"sv) << "present: the value is left";

    // Replace only a value of a lower level than the new one.
    const auto replace_if_lower = [&t](std::string_view key, std::string_view value) {
        kvs::table::entry e = t.find_entry(key);
        if (e.present() && e.data()[0] >= value[0]) {
            return false;
        }
        return code(e.put(value)) >= 0;
    };
    EXPECT_TRUE(replace_if_lower("lvl", "2a"));
    EXPECT_FALSE(replace_if_lower("lvl", "1b"));
    EXPECT_TRUE(replace_if_lower("lvl", "3c"));
    EXPECT_EQ(t.get("lvl"), "3c"sv);

    kvs::table::entry list = t.find_entry("list");
    EXPECT_FALSE(list.present());
    EXPECT_EQ(list.value(), std::nullopt);
    EXPECT_EQ(list.data(), nullptr);
    EXPECT_EQ(list.size(), 0U);
    for (const char *word : {"a", "b", "c"}) {
        const std::string joined = list.present() ? std::string(*list.value()) + " " + word : word;
        ASSERT_GE(code(list.put(joined)), 0);
    }
    EXPECT_EQ(t.get("list"), "a b c"sv);
    EXPECT_EQ(list.del(), kvs::del_result::removed);
    EXPECT_FALSE(list.present());
    EXPECT_EQ(list.del(), kvs::del_result::absent);
    EXPECT_EQ(t.size(), 2U);

    kvs::table::entry refused;
    EXPECT_FALSE(refused.present());
    EXPECT_EQ(refused.put("v"), kvs::put_result::invalid);
    EXPECT_EQ(refused.del(), kvs::del_result::invalid);
}

// find_entry makes a moved-from table Ready, as the first put would.
TEST(CppEntry, OfAMovedFromTable)
{
    kvs::table t;
    kvs::table taker(std::move(t));
    kvs::table::entry e = t.find_entry("k"); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(t);
    EXPECT_FALSE(e.present());
    EXPECT_EQ(e.put("v"), kvs::put_result::inserted);
    EXPECT_EQ(t.get("k"), "v"sv);
}

// Each allocating operation with each of its allocations failing: the
// operation's code, the table as it was, nothing leaked.
struct FailCase {
    const char *name;
    std::function<int32_t(kvs::table &)> op;
    long allocations;
    int32_t ok; // the code once every allocation succeeds
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class CppOutOfMemory : public ::testing::TestWithParam<FailCase> {};

TEST_P(CppOutOfMemory, CodeAndTableUnchanged)
{
    const FailCase &c = GetParam();
    ledger_reset();
    {
        kvs::table t;
        ASSERT_EQ(t.set("ab", "1"), kvs::set_result::inserted);
        const Entries before = entries(t);
        for (long n = 1; n <= c.allocations; n++) {
            const long live = ledger_live();
            ledger_fail_at(n, 0);
            const int32_t code = c.op(t);
            ledger_fail_at(0, 0);
            EXPECT_EQ(code, -2) << "allocation " << n;
            EXPECT_EQ(ledger_live(), live) << "allocation " << n;
            EXPECT_EQ(entries(t), before) << "allocation " << n;
        }
        ledger_fail_at(c.allocations + 1, 1);
        EXPECT_EQ(c.op(t), c.ok) << "needs no more than " << c.allocations << " allocations";
        ledger_fail_at(0, 0);
    }
    EXPECT_EQ(ledger_live(), 0);
}

const std::vector<FailCase> fail_cases = {
    {"set", [](kvs::table &t) { return code(t.set("ba", "2")); }, 3, 0},
    {"put absent", [](kvs::table &t) { return code(t.put("ba", "2")); }, 3, 0},
    {"put present", [](kvs::table &t) { return code(t.put("ab", "2")); }, 1, 1},
    {"mod", [](kvs::table &t) { return code(t.mod("ab", "2")); }, 1, 0},
    {"try_emplace absent", [](kvs::table &t) { return code(t.try_emplace("ba", "2").second); }, 3,
     0},
    {"entry put absent", [](kvs::table &t) { return code(t.find_entry("ba").put("2")); }, 3, 0},
    {"entry put present", [](kvs::table &t) { return code(t.find_entry("ab").put("2")); }, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cpp, CppOutOfMemory, ::testing::ValuesIn(fail_cases));

} // namespace

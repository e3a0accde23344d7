// SPDX-License-Identifier: MIT
// kvs.hpp: each operation's codes, views that end without a zero byte,
// refused zero bytes, moves, iteration with removal, save and load, and
// allocation failure through the ledger (codes, the table left as it was,
// no leak, std::bad_alloc from the constructor).  Linked with the allocation ledger,
// so every block the store holds is counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvs.hpp"
#include "kvs_hash.h"
#include "support/alloc_ledger.h"
#include "support/scratch_file.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

static_assert(!std::is_copy_constructible_v<kvs::table> && !std::is_copy_assignable_v<kvs::table>);
static_assert(std::is_nothrow_move_constructible_v<kvs::table> &&
              std::is_nothrow_move_assignable_v<kvs::table>);
static_assert(!std::is_nothrow_default_constructible_v<kvs::table>,
              "with exceptions on, the constructor may throw std::bad_alloc");
static_assert(!std::is_convertible_v<kvs::table, bool>, "operator bool is explicit");
static_assert(std::is_same_v<std::iterator_traits<kvs::table::iterator>::iterator_category,
                             std::input_iterator_tag>);
static_assert(std::is_same_v<kvs::table::iterator::value_type,
                             std::pair<std::string_view, std::string_view>>);
#if defined(__cpp_lib_concepts)
static_assert(std::input_iterator<kvs::table::iterator>);
static_assert(std::sentinel_for<kvs::table::iterator, kvs::table::iterator>);
#endif

// Every operation is noexcept, the const ones callable on a const table.
[[maybe_unused]] void operations_are_noexcept(kvs::table &t, const kvs::table &c,
                                              kvs::table::iterator it)
{
    static_assert(noexcept(c.get("")) &&noexcept(c.contains("")) &&noexcept(c.size()) &&noexcept(
        c.empty()) &&noexcept(c.stats()) &&noexcept(c.begin()) &&noexcept(c.end())
                      &&noexcept(static_cast<bool>(c)));
    static_assert(noexcept(t.set("", "")) &&noexcept(t.put("", "")) &&noexcept(
        t.mod("", "")) &&noexcept(t.del("")) &&noexcept(t.clear()) &&noexcept(t.native_handle())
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
    int32_t size;                     // entries then
};

void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::optional<std::string> absent;

const std::vector<CodeCase> code_cases = {
    {"set absent", [](kvs::table &t) { return t.set("new", "v"); }, 0, "new", "v", 3},
    {"set present", [](kvs::table &t) { return t.set("ab", "v"); }, 1, "ab", "1", 2},
    {"set key with zero", [](kvs::table &t) { return t.set("ab\0x"sv, "v"); }, -1, "ab", "1", 2},
    {"set value with zero", [](kvs::table &t) { return t.set("n", "v\0"sv); }, -1, "n", absent, 2},
    {"set the empty key", [](kvs::table &t) { return t.set({}, "e"); }, 0, "", "e", 3},
    {"put absent", [](kvs::table &t) { return t.put("new", "v"); }, 0, "new", "v", 3},
    {"put present", [](kvs::table &t) { return t.put("ba", "v"); }, 1, "ba", "v", 2},
    {"put key with zero", [](kvs::table &t) { return t.put("ab\0"sv, "v"); }, -1, "ab", "1", 2},
    {"put value with zero", [](kvs::table &t) { return t.put("ab", "\0"sv); }, -1, "ab", "1", 2},
    {"put the empty view", [](kvs::table &t) { return t.put("ab", {}); }, 1, "ab", "", 2},
    {"mod present", [](kvs::table &t) { return t.mod("ab", "v"); }, 0, "ab", "v", 2},
    {"mod absent", [](kvs::table &t) { return t.mod("new", "v"); }, 1, "new", absent, 2},
    {"mod key with zero", [](kvs::table &t) { return t.mod("ba\0"sv, "v"); }, -1, "ba", "2", 2},
    {"mod value with zero", [](kvs::table &t) { return t.mod("ab", "x\0"sv); }, -1, "ab", "1", 2},
    {"mod to the empty view", [](kvs::table &t) { return t.mod("ab", {}); }, 0, "ab", "", 2},
    {"del present", [](kvs::table &t) { return t.del("ab"); }, 0, "ab", absent, 1},
    {"del absent", [](kvs::table &t) { return t.del("new"); }, -1, "ba", "2", 2},
    {"del key with zero", [](kvs::table &t) { return t.del("ab\0x"sv); }, -2, "ab", "1", 2},
};

class CppCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CppCodes, CodeAndEffect)
{
    const CodeCase &c = GetParam();
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), 0);
    ASSERT_EQ(t.set("ba", "2"), 0);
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
    ASSERT_EQ(t.set("ab", "1"), 0);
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

// A moved-from table answers every operation as the C API answers a table
// that is not Ready.
void expect_not_ready(kvs::table &t)
{
    EXPECT_FALSE(t);
    EXPECT_EQ(t.size(), -1);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.begin(), t.end());
    EXPECT_EQ(t.get("ab"), std::nullopt);
    EXPECT_FALSE(t.contains("ab"));
    EXPECT_EQ(t.set("ab", "1"), -1);
    EXPECT_EQ(t.put("ab", "1"), -1);
    EXPECT_EQ(t.mod("ab", "1"), -1);
    EXPECT_EQ(t.del("ab"), -2);
    t.clear();
    const kvs_stats s = t.stats();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.slots_used, 0);
    EXPECT_EQ(s.longest_chain, 0);
    EXPECT_EQ(s.mean_hit_walk, 0.0);
    EXPECT_EQ(kvs::table::slot("ab"), 195); // needs no table
}

// Keys and values are views into one buffer with no zero byte after any of
// them; the key buffer is allocated to the key's exact length, so reading
// past it is caught by the sanitizers and valgrind.
TEST(CppTable, ViewsIntoLargerBuffers)
{
    const std::string line = "Teacher1=Alice;Teacher2=Bob";
    const std::string_view all(line);
    kvs::table t;
    EXPECT_EQ(t.set(all.substr(0, 8), all.substr(9, 5)), 0);
    EXPECT_EQ(t.put(all.substr(15, 8), all.substr(24)), 0);
    EXPECT_EQ(t.put(all.substr(0, 7), all.substr(9, 1)), 0); // "Teacher", a prefix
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
    EXPECT_EQ(t.mod(k, all.substr(24, 2)), 0);
    EXPECT_EQ(value_of(t, key), "Bo");
    EXPECT_EQ(t.del(k.substr(0, 7)), 0);
    EXPECT_EQ(t.del(k), 0);
    EXPECT_EQ(t.size(), 1);

    // A new value that views the current one, as mod and put allow.
    ASSERT_EQ(t.put("k", "0123456789"), 0);
    EXPECT_EQ(t.mod("k", t.get("k")->substr(2, 3)), 0);
    EXPECT_EQ(value_of(t, "k"), "234");
    EXPECT_EQ(t.put("k", t.get("k")->substr(1)), 1);
    EXPECT_EQ(value_of(t, "k"), "34");
}

TEST(CppTable, RefusalsAllocateNothing)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), 0);
    const Entries before = entries(t);
    const std::string zero_key = "ab\0"s;
    ledger_reset();
    const int32_t codes[] = {t.set(zero_key, "v"), t.put(zero_key, "v"), t.put("n", "v\0"sv),
                             t.mod("ab", "\0"sv), t.set("\0"sv, {})};
    EXPECT_EQ(ledger_calls(), 0);
    for (const int32_t code : codes) {
        EXPECT_EQ(code, -1);
    }
    EXPECT_EQ(entries(t), before);
}

TEST(CppTable, Moves)
{
    ledger_reset();
    {
        kvs::table a;
        ASSERT_EQ(a.set("ab", "1"), 0);
        ASSERT_EQ(a.set("ba", "2"), 0);
        const Entries filled = entries(a);

        kvs::table b(std::move(a));
        EXPECT_TRUE(b);
        EXPECT_EQ(entries(b), filled);
        expect_not_ready(a); // NOLINT(bugprone-use-after-move): the state a move leaves

        kvs::table c;
        ASSERT_EQ(c.set("c", "3"), 0);
        c = std::move(b); // c's own entry and chain heads are released
        EXPECT_EQ(entries(c), filled);
        expect_not_ready(b); // NOLINT(bugprone-use-after-move)

        kvs::table &same = c;
        c = std::move(same);
        EXPECT_TRUE(c);
        EXPECT_EQ(entries(c), filled);

        a = std::move(c); // into a moved-from table
        EXPECT_EQ(entries(a), filled);
        EXPECT_EQ(a.put("ab", "9"), 1);
        EXPECT_EQ(value_of(a, "ab"), "9");
    }
    EXPECT_EQ(ledger_live(), 0) << "blocks left after every table was destroyed";
}

// Chain order: slot 98 ("b") before slot 195, where the newest ("ba") is
// the head.
TEST(CppTable, IterationOrderAndAccess)
{
    kvs::table t;
    ASSERT_EQ(t.set("ab", "1"), 0);
    ASSERT_EQ(t.set("ba", "2"), 0);
    ASSERT_EQ(t.set("b", ""), 0);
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
        ASSERT_EQ(t.set(k, k), 0);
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
            EXPECT_EQ(t.mod("ab", "changed"), 0);
        }
        EXPECT_EQ(t.del(key), 0);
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
    ASSERT_EQ(t.set("ab", "1"), 0);
    ASSERT_EQ(t.set("ba", ""), 0);
    ASSERT_EQ(t.set("b", "x y\tz"), 0);
    std::FILE *f = scratch_file();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(t.save(f), 0);
    EXPECT_EQ(t.save(nullptr), -1);

    std::rewind(f);
    kvs::table loaded;
    ASSERT_EQ(loaded.set("ab", "old"), 0);
    EXPECT_EQ(loaded.load(f), 0);
    EXPECT_EQ(entries(loaded), entries(t));
    EXPECT_EQ(loaded.load(nullptr), -1);

    std::rewind(f);
    kvs::table failing;
    ASSERT_EQ(failing.set("b", "kept"), 0);
    const Entries before = entries(failing);
    const long live = ledger_live();
    ledger_fail_at(1, 1);
    const int32_t code = failing.load(f);
    ledger_fail_at(0, 0);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(ledger_live(), live);
    EXPECT_EQ(entries(failing), before);

    kvs::table moved(std::move(failing));
    std::rewind(f);
    EXPECT_EQ(failing.save(f), -1); // NOLINT(bugprone-use-after-move): not Ready
    EXPECT_EQ(failing.load(f), -1); // NOLINT(bugprone-use-after-move)
    std::fclose(f);

    std::FILE *junk = scratch_file();
    ASSERT_NE(junk, nullptr);
    std::fputs("not a table\n", junk);
    std::rewind(junk);
    EXPECT_EQ(moved.load(junk), -3);
    EXPECT_EQ(entries(moved), before);
    std::fclose(junk);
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
        ASSERT_EQ(t.set("ab", "1"), 0);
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
    {"set", [](kvs::table &t) { return t.set("ba", "2"); }, 3, 0},
    {"put absent", [](kvs::table &t) { return t.put("ba", "2"); }, 3, 0},
    {"put present", [](kvs::table &t) { return t.put("ab", "2"); }, 1, 1},
    {"mod", [](kvs::table &t) { return t.mod("ab", "2"); }, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cpp, CppOutOfMemory, ::testing::ValuesIn(fail_cases));

TEST(CppTable, ConstructorThrowsBadAllocOutOfMemory)
{
    ledger_reset();
    ledger_fail_at(1, 0);
    bool threw = false;
    try {
        const kvs::table t;
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    ledger_fail_at(0, 0);
    EXPECT_TRUE(threw);
    EXPECT_EQ(ledger_live(), 0);
    EXPECT_TRUE(kvs::table());
}

} // namespace

// SPDX-License-Identifier: MIT
// The slice forms: keys and values given as a pointer and a length.  What
// they share with the text forms (every code, slot, chain order and
// allocation) the random model check holds them to, alternating the two
// forms; here are what only slices have: refusals, slices inside larger
// buffers, and values taken from the entry's own value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvs_hash.h"
#include "support/table_view.h"

using kvs_test::chain;
using kvs_test::check_invariants;

namespace {

class Slices : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_hashtable(&t), 0);
        ASSERT_EQ(kvs_hash_set(&t, "ab", "old"), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(check_invariants(t), "");
        dest_hashtable(&t);
    }
    kvs_table t{};
};

// A NULL pointer, even of length 0, and a slice holding a zero byte are
// refused with each operation's code for a bad argument, and change
// nothing.  "a\0b" would otherwise be stored as "a".
TEST_F(Slices, RefuseNullAndZeroBytes)
{
    struct Bad {
        const char *text;
        size_t len;
    };
    const Bad bad[] = {{nullptr, 0}, {nullptr, 2}, {"a\0b", 3}, {"ab\0", 3}, {"\0", 1}};
    for (const Bad &b : bad) {
        const std::string what = b.text == nullptr ? "NULL" : std::string(b.text, b.len);
        EXPECT_EQ(kvs_hash_setn(&t, b.text, b.len, "v", 1), -1) << what;
        EXPECT_EQ(kvs_hash_setn(&t, "k", 1, b.text, b.len), -1) << what;
        EXPECT_EQ(kvs_hash_putn(&t, b.text, b.len, "v", 1), -1) << what;
        EXPECT_EQ(kvs_hash_putn(&t, "ab", 2, b.text, b.len), -1) << what;
        EXPECT_EQ(kvs_hash_modn(&t, b.text, b.len, "v", 1), -1) << what;
        EXPECT_EQ(kvs_hash_modn(&t, "ab", 2, b.text, b.len), -1) << what;
        EXPECT_EQ(kvs_hash_getn(&t, b.text, b.len), nullptr) << what;
        EXPECT_EQ(kvs_hash_existn(&t, b.text, b.len), 0) << what;
        EXPECT_EQ(kvs_hash_deln(&t, b.text, b.len), -2) << what;
        EXPECT_EQ(kvs_hash_slotn(b.text, b.len), -1) << what;
    }
    EXPECT_EQ(kvs_hash_count(&t), 1);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "old");
}

// Slices of one buffer with no zero byte after them: each is the text of
// its own bytes alone, and its stored copies end with a zero byte.
TEST_F(Slices, TakeOnlyTheirOwnBytes)
{
    const char line[] = {'a', 'b', 'c', '=', 'x', 'y', 'z'}; // no terminator
    EXPECT_EQ(kvs_hash_getn(&t, line, 2), kvs_hash_get(&t, "ab"));
    EXPECT_EQ(kvs_hash_existn(&t, line, 3), 0); // "abc" is not "ab"
    EXPECT_EQ(kvs_hash_existn(&t, line, 1), 0); // nor is "a"
    EXPECT_EQ(kvs_hash_setn(&t, line, 3, line + 4, 3), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "abc"), "xyz");
    EXPECT_EQ(kvs_hash_putn(&t, line + 4, 2, line, 0), 0); // "xy" -> ""
    EXPECT_STREQ(kvs_hash_getn(&t, "xy", 2), "");
    EXPECT_EQ(kvs_hash_modn(&t, line, 2, line + 1, 3), 0); // "ab" -> "bc="
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "bc=");
    EXPECT_EQ(kvs_hash_slotn(line, 2), kvs_hash_slot("ab"));
    EXPECT_EQ(kvs_hash_deln(&t, line, 3), 0);
    EXPECT_EQ(kvs_hash_get(&t, "abc"), nullptr);
    EXPECT_EQ(kvs_hash_count(&t), 2);
}

// "ab" heads the chain it shares with a key that extends it in the same
// slot: the stored key shorter than the slice must end the compare, and so
// must a stored key longer than it.
TEST_F(Slices, PrefixesInOneChainAreOtherKeys)
{
    const std::string longer = std::string("ab") + "\xff\xff\xff\xff\x04";
    ASSERT_EQ(kvs_hash_slotn(longer.data(), longer.size()), kvs_hash_slot("ab"));
    EXPECT_EQ(kvs_hash_getn(&t, longer.data(), longer.size()), nullptr);
    ASSERT_EQ(kvs_hash_setn(&t, longer.data(), longer.size(), "long", 4), 0);
    EXPECT_EQ(chain(t, kvs_hash_slot("ab")), (std::vector<std::string>{longer, "ab"}));
    EXPECT_STREQ(kvs_hash_getn(&t, "ab", 2), "old");
    EXPECT_STREQ(kvs_hash_getn(&t, longer.data(), longer.size()), "long");
}

// A value slice may be any part of the key's current value: the new copy is
// made before the old one goes.
TEST_F(Slices, ValueFromTheCurrentValue)
{
    ASSERT_EQ(kvs_hash_put(&t, "ab", "0123456789"), 1);
    const char *v = kvs_hash_get(&t, "ab");
    ASSERT_EQ(kvs_hash_modn(&t, "ab", 2, v + 2, 5), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "23456");
    v = kvs_hash_get(&t, "ab");
    ASSERT_EQ(kvs_hash_putn(&t, "ab", 2, v, 3), 1);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "234");
}

TEST_F(Slices, EmptyKey)
{
    const char *buf = "x";
    EXPECT_EQ(kvs_hash_slotn(buf, 0), 0);
    EXPECT_EQ(kvs_hash_setn(&t, buf, 0, "empty", 5), 0);
    EXPECT_STREQ(kvs_hash_get(&t, ""), "empty");
    EXPECT_EQ(kvs_hash_existn(&t, buf, 0), 1);
    EXPECT_EQ(kvs_hash_deln(&t, buf, 0), 0);
    EXPECT_EQ(kvs_hash_exist(&t, ""), 0);
}

// kvs_hash_iter_findn starts at the key's entry and goes on as the walk
// from the start does from there; absent and refused keys leave the
// iterator exhausted, even one that was part-way through a walk.
TEST_F(Slices, IterationFromAKey)
{
    for (const char *k : {"ba", "b", "ab\xff\xff\xff\xff\x04"}) {
        ASSERT_EQ(kvs_hash_set(&t, k, k), 0);
    }
    std::vector<std::string> all;
    kvs_iter it{};
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    for (const char *k = nullptr; kvs_hash_iter_next(&it, &k, nullptr) == 1;) {
        all.emplace_back(k);
    }
    ASSERT_EQ(all.size(), 4U);
    for (std::size_t i = 0; i < all.size(); i++) {
        const std::string buf = all[i] + "tail"; // the slice ends inside a buffer
        ASSERT_EQ(kvs_hash_iter_findn(&it, &t, buf.data(), all[i].size()), 1) << all[i];
        std::vector<std::string> rest;
        for (const char *k = nullptr; kvs_hash_iter_next(&it, &k, nullptr) == 1;) {
            rest.emplace_back(k);
        }
        EXPECT_EQ(rest, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i),
                                                 all.end()));
    }

    // (A table that is not Ready: NotReady in test_inspect.cpp.)
    const struct {
        const char *key;
        size_t len;
        int32_t code;
    } misses[] = {{"zz", 2, 0}, {"a", 1, 0}, {"ab\0", 3, -1}, {nullptr, 0, -1}};
    for (const auto &m : misses) {
        ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
        ASSERT_EQ(kvs_hash_iter_next(&it, nullptr, nullptr), 1);
        EXPECT_EQ(kvs_hash_iter_findn(&it, &t, m.key, m.len), m.code) << m.key;
        EXPECT_EQ(kvs_hash_iter_next(&it, nullptr, nullptr), 0) << m.key;
    }
    EXPECT_EQ(kvs_hash_iter_findn(nullptr, &t, "ab", 2), -1);
}

} // namespace

// SPDX-License-Identifier: MIT
// Looking at a table as a whole: iteration order and changes made while
// iterating, clearing, chain statistics; and every function's answer to a
// table that is not Ready, with the whole-table functions' answers to their
// other null arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kvs_hash.h"
#include "support/file_fixtures.h"
#include "support/scratch_file.h"
#include "support/table_view.h"

using kvs_test::check_invariants;
using kvs_test::view;
using Keys = std::vector<std::string>;

namespace {

// Bytes summing to 1023: alone, a key in the last slot.
const std::string last_slot = "\xff\xff\xff\xff\x03";

// "ab", "ba" and "\xc3" share slot 195; "" is in slot 0, "a" in 97,
// "Teacher1" in 749 and last_slot in 1023.
const Keys inserted = {"ab", "Teacher1", "ba", "", "\xc3", "a", last_slot};
// Slot ascending, and in slot 195 newest first.
const Keys in_order = {"", "a", "\xc3", "ba", "ab", "Teacher1", last_slot};

std::string value_of(const std::string &key)
{
    return "v-" + key;
}

class Inspect : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(init_hashtable(&t), 0); }
    void TearDown() override
    {
        EXPECT_EQ(check_invariants(t), "");
        dest_hashtable(&t);
    }
    void fill()
    {
        for (const std::string &k : inserted) {
            ASSERT_EQ(kvs_hash_set(&t, k.c_str(), value_of(k).c_str()), 0) << k;
        }
    }
    // Keys given by a whole iteration.
    Keys iterate()
    {
        Keys keys;
        kvs_iter it;
        EXPECT_EQ(kvs_hash_iter_init(&it, &t), 0);
        const char *key = nullptr;
        while (kvs_hash_iter_next(&it, &key, nullptr) == 1) {
            keys.emplace_back(key);
        }
        return keys;
    }
    kvs_table t{};
};

TEST_F(Inspect, IterationGivesSlotsAscendingAndChainsNewestFirst)
{
    fill();
    const kvs_test::TableView chains = view(t);
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = nullptr;
    const char *value = nullptr;
    for (size_t i = 0; i < in_order.size(); i++) {
        ASSERT_EQ(kvs_hash_iter_next(&it, &key, &value), 1) << i;
        EXPECT_EQ(key, in_order[i]);
        EXPECT_EQ(value, value_of(in_order[i]));
        // The entry's own copies, not copies of them.
        EXPECT_EQ(key, chains.entries[i].key_ptr);
        EXPECT_EQ(value, chains.entries[i].value_ptr);
    }
    key = "untouched";
    value = "untouched";
    EXPECT_EQ(kvs_hash_iter_next(&it, &key, &value), 0);
    EXPECT_EQ(kvs_hash_iter_next(&it, &key, &value), 0);
    EXPECT_STREQ(key, "untouched");
    EXPECT_STREQ(value, "untouched");
}

TEST_F(Inspect, EmptyTableEndsAtOnceAndStaysEnded)
{
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = "untouched";
    EXPECT_EQ(kvs_hash_iter_next(&it, &key, nullptr), 0);
    EXPECT_EQ(kvs_hash_iter_next(&it, &key, nullptr), 0);
    EXPECT_STREQ(key, "untouched");
}

// A null out-pointer is not written; the other is still filled.
TEST_F(Inspect, NullOutPointersAreSkipped)
{
    fill();
    for (const int want_key : {0, 1}) {
        for (const int want_value : {0, 1}) {
            SCOPED_TRACE("key " + std::to_string(want_key) + " value " +
                         std::to_string(want_value));
            kvs_iter it;
            ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
            const char *key = nullptr;
            const char *value = nullptr;
            size_t given = 0;
            while (kvs_hash_iter_next(&it, want_key != 0 ? &key : nullptr,
                                      want_value != 0 ? &value : nullptr) == 1) {
                ASSERT_LT(given, in_order.size());
                EXPECT_EQ(key != nullptr, want_key != 0);
                EXPECT_EQ(value != nullptr, want_value != 0);
                if (want_key != 0) {
                    EXPECT_EQ(key, in_order[given]);
                }
                if (want_value != 0) {
                    EXPECT_EQ(value, value_of(in_order[given]));
                }
                given++;
            }
            EXPECT_EQ(given, in_order.size());
        }
    }
}

struct RemoveCase {
    const char *name;
    std::set<std::string> removed; // each removed as it is given
};

// The entry just given may be removed with the iterator's own key pointer
// from any place in its chain; every entry is still given exactly once.
TEST_F(Inspect, RemovingTheGivenEntry)
{
    const std::vector<RemoveCase> cases = {
        {"chain head", {"\xc3"}},
        {"chain middle", {"ba"}},
        {"chain end", {"ab"}},
        {"whole chain", {"\xc3", "ba", "ab"}},
        {"lone entries at both ends", {"", last_slot}},
        {"every entry", {in_order.begin(), in_order.end()}},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        dest_hashtable(&t);
        ASSERT_EQ(init_hashtable(&t), 0);
        fill();
        Keys given;
        kvs_iter it;
        ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
        const char *key = nullptr;
        while (kvs_hash_iter_next(&it, &key, nullptr) == 1) {
            given.emplace_back(key);
            if (c.removed.count(key) != 0) {
                ASSERT_EQ(kvs_hash_del(&t, key), 0);
            }
        }
        EXPECT_EQ(given, in_order);
        Keys rest;
        for (const std::string &k : in_order) {
            if (c.removed.count(k) == 0) {
                rest.push_back(k);
            }
        }
        EXPECT_EQ(iterate(), rest);
        EXPECT_EQ(kvs_hash_count(&t), static_cast<int32_t>(rest.size()));
        EXPECT_EQ(check_invariants(t), "");
    }
}

// Replacing the given entry's value with a tail of that very value: the
// new copy must be made before the old one goes, and the walk goes on.
TEST_F(Inspect, ReplacingTheGivenValueWithPartOfItself)
{
    fill();
    Keys given;
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = nullptr;
    const char *value = nullptr;
    while (kvs_hash_iter_next(&it, &key, &value) == 1) {
        given.emplace_back(key);
        ASSERT_EQ(kvs_hash_mod(&t, key, value + 2), 0); // "v-ab" becomes "ab"
    }
    EXPECT_EQ(given, in_order);
    for (const std::string &k : in_order) {
        EXPECT_STREQ(kvs_hash_get(&t, k.c_str()), k.c_str());
    }
    EXPECT_EQ(iterate(), in_order); // replacing moves nothing
}

// The iterator holds no values, so the value of any entry may be replaced
// mid-walk, not only the one just given: here every step replaces the
// value of the entry still to come next (by mod) and of the one given
// first (by put), and the walk gives every entry once, in order, each with
// the value it had when given.
TEST_F(Inspect, ReplacingAnyValueMidIteration)
{
    fill();
    Keys given;
    std::vector<std::string> values;
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = nullptr;
    const char *value = nullptr;
    while (kvs_hash_iter_next(&it, &key, &value) == 1) {
        given.emplace_back(key);
        values.emplace_back(value);
        const size_t next = given.size();
        if (next < in_order.size()) {
            ASSERT_EQ(kvs_hash_mod(&t, in_order[next].c_str(), ("new-" + in_order[next]).c_str()),
                      0);
        }
        ASSERT_EQ(kvs_hash_put(&t, in_order[0].c_str(), "first, again"), 1);
    }
    EXPECT_EQ(given, in_order);
    for (size_t i = 0; i < in_order.size(); i++) {
        EXPECT_EQ(values[i], i == 0 ? value_of(in_order[0]) : "new-" + in_order[i]);
    }
    EXPECT_STREQ(kvs_hash_get(&t, in_order[0].c_str()), "first, again");
}

// Inserting while iterating must be memory-safe (ASan checks it in CI),
// and must not make the iterator lose or repeat the entries already there.
// New keys go to the head of the current chain (already passed) and into
// the next slot (still to come); whether they are given is unspecified.
TEST_F(Inspect, InsertingMidIterationKeepsTheOtherEntries)
{
    fill();
    const std::set<std::string> original(in_order.begin(), in_order.end());
    Keys given_original;
    std::set<std::string> given;
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = nullptr;
    while (kvs_hash_iter_next(&it, &key, nullptr) == 1) {
        const std::string k = key;
        EXPECT_TRUE(given.insert(k).second) << "given twice: " << k;
        if (original.count(k) == 0) {
            continue;
        }
        given_original.push_back(k);
        ASSERT_EQ(kvs_hash_set(&t, (k + "\xff\xff\xff\xff\x04").c_str(), "same slot"), 0);
        ASSERT_EQ(kvs_hash_set(&t, (k + "\x01").c_str(), "next slot"), 0);
    }
    EXPECT_EQ(given_original, in_order);
    EXPECT_EQ(kvs_hash_count(&t), static_cast<int32_t>(3 * in_order.size()));
}

TEST_F(Inspect, ClearEmptiesEveryChainAndKeepsTheArray)
{
    fill();
    kvs_node **const buckets = t.buckets;
    ASSERT_EQ(kvs_hash_clear(&t), 0);
    EXPECT_EQ(t.buckets, buckets);
    EXPECT_EQ(t.bucket_count, KVS_BUCKET_COUNT);
    EXPECT_EQ(t.count, 0);
    for (int32_t i = 0; i < KVS_BUCKET_COUNT; i++) {
        ASSERT_EQ(t.buckets[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(kvs_hash_get(&t, "ab"), nullptr);
    EXPECT_EQ(iterate(), Keys{});

    // Still Ready: usable at once, and clearing an empty table is harmless.
    fill();
    EXPECT_EQ(iterate(), in_order);
    ASSERT_EQ(kvs_hash_clear(&t), 0);
    ASSERT_EQ(kvs_hash_clear(&t), 0);
    EXPECT_EQ(t.buckets, buckets);
    EXPECT_EQ(kvs_hash_count(&t), 0);
    EXPECT_EQ(kvs_hash_set(&t, "ab", "again"), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "again");
}

struct StatsCase {
    const char *name;
    Keys keys;
    kvs_stats want;
};

TEST_F(Inspect, StatsOfKnownChains)
{
    const std::vector<StatsCase> cases = {
        {"empty", {}, {0, 0, 0, 0.0}},
        // chains of 3 and 1: (3 * 4 / 2 + 1) / 4 compares
        {"three in one slot, one alone", {"ab", "ba", "\xc3", "Teacher1"}, {4, 2, 3, 7.0 / 4}},
        {"all apart", {"a", "b", "Teacher1"}, {3, 3, 1, 1.0}},
        // chains of 2 (slot 0) and 2 (slot 195): (3 + 3) / 4
        {"two pairs", {"", "\xff\xff\xff\xff\x04", "ab", "ba"}, {4, 2, 2, 1.5}},
    };
    for (const StatsCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvs_hash_clear(&t), 0);
        for (const std::string &k : c.keys) {
            ASSERT_EQ(kvs_hash_set(&t, k.c_str(), "v"), 0);
        }
        kvs_stats got{-1, -1, -1, -1.0};
        ASSERT_EQ(kvs_hash_stats(&t, &got), 0);
        EXPECT_EQ(got.count, c.want.count);
        EXPECT_EQ(got.slots_used, c.want.slots_used);
        EXPECT_EQ(got.longest_chain, c.want.longest_chain);
        EXPECT_DOUBLE_EQ(got.mean_hit_walk, c.want.mean_hit_walk);
    }
}

struct NotReadyCase {
    const char *name;
    kvs_table *table;
};

// A call of one function on a table that is not Ready, and the answer it
// must give.  Lookups answer as their int32_t form would: 0 for no value.
struct NotReadyCall {
    const char *name;
    std::function<int32_t(kvs_table *)> call;
    int32_t want;
};

// A saved empty table, which a Ready table loads.
const char empty_file[] = "kvs-table 1\n=0 545a8eed\n";

// op(t, f) on a scratch stream f holding bytes, from its start, which must
// leave the stream where it was: nothing written, nothing read.
template <class Table>
int32_t on_stream(kvs_table *t, const char *bytes, int32_t (*op)(Table *, FILE *))
{
    FILE *f = scratch_file();
    if (f == nullptr) {
        ADD_FAILURE() << "no scratch file";
        return 1;
    }
    std::fputs(bytes, f);
    std::rewind(f);
    const int32_t rc = op(t, f);
    EXPECT_EQ(std::ftell(f), 0) << "the stream was used";
    std::fclose(f);
    return rc;
}

// Every function that takes a table, text and slice forms alike.
const std::vector<NotReadyCall> &not_ready_calls()
{
    static const std::vector<NotReadyCall> calls = {
        {"set", [](kvs_table *t) { return kvs_hash_set(t, "k", "v"); }, -1},
        {"put", [](kvs_table *t) { return kvs_hash_put(t, "k", "v"); }, -1},
        {"mod", [](kvs_table *t) { return kvs_hash_mod(t, "k", "v"); }, -1},
        {"get", [](kvs_table *t) { return kvs_hash_get(t, "k") != nullptr ? 1 : 0; }, 0},
        {"exist", [](kvs_table *t) { return kvs_hash_exist(t, "k"); }, 0},
        {"del", [](kvs_table *t) { return kvs_hash_del(t, "k"); }, -2},
        {"setn", [](kvs_table *t) { return kvs_hash_setn(t, "k", 1, "v", 1); }, -1},
        {"putn", [](kvs_table *t) { return kvs_hash_putn(t, "k", 1, "v", 1); }, -1},
        {"modn", [](kvs_table *t) { return kvs_hash_modn(t, "k", 1, "v", 1); }, -1},
        {"getn", [](kvs_table *t) { return kvs_hash_getn(t, "k", 1) != nullptr ? 1 : 0; }, 0},
        {"existn", [](kvs_table *t) { return kvs_hash_existn(t, "k", 1); }, 0},
        {"deln", [](kvs_table *t) { return kvs_hash_deln(t, "k", 1); }, -2},
        {"count", [](kvs_table *t) { return kvs_hash_count(t); }, -1},
        {"clear", [](kvs_table *t) { return kvs_hash_clear(t); }, -1},
        {"stats",
         [](kvs_table *t) {
             kvs_stats stats{-7, -7, -7, -7.0};
             const int32_t rc = kvs_hash_stats(t, &stats);
             EXPECT_EQ(stats.count, -7);
             EXPECT_EQ(stats.slots_used, -7);
             EXPECT_EQ(stats.longest_chain, -7);
             EXPECT_EQ(stats.mean_hit_walk, -7.0);
             return rc;
         },
         -1},
        // A failed start leaves the iterator exhausted: it gives no entry and
        // writes neither output.
        {"iter_init",
         [](kvs_table *t) {
             kvs_table other{};
             EXPECT_EQ(init_hashtable(&other), 0);
             EXPECT_EQ(kvs_hash_set(&other, "k", "v"), 0);
             kvs_iter it;
             EXPECT_EQ(kvs_hash_iter_init(&it, &other), 0);
             const int32_t rc = kvs_hash_iter_init(&it, t);
             const char *key = "untouched";
             const char *value = "untouched";
             EXPECT_EQ(kvs_hash_iter_next(&it, &key, &value), 0);
             EXPECT_STREQ(key, "untouched");
             EXPECT_STREQ(value, "untouched");
             dest_hashtable(&other);
             return rc;
         },
         -1},
        // A refused start ends a walk part-way through another table.
        {"iter_findn",
         [](kvs_table *t) {
             kvs_table other{};
             EXPECT_EQ(init_hashtable(&other), 0);
             EXPECT_EQ(kvs_hash_set(&other, "k", "v"), 0);
             EXPECT_EQ(kvs_hash_set(&other, "ab", "v"), 0);
             kvs_iter it;
             EXPECT_EQ(kvs_hash_iter_init(&it, &other), 0);
             EXPECT_EQ(kvs_hash_iter_next(&it, nullptr, nullptr), 1);
             const int32_t rc = kvs_hash_iter_findn(&it, t, "k", 1);
             EXPECT_EQ(kvs_hash_iter_next(&it, nullptr, nullptr), 0);
             dest_hashtable(&other);
             return rc;
         },
         -1},
        // The stream functions neither write nor read a byte.
        {"save", [](kvs_table *t) { return on_stream(t, "", kvs_hash_save); }, -1},
        {"load", [](kvs_table *t) { return on_stream(t, empty_file, kvs_hash_load); }, -1},
        // The path functions make no file, and do not make the table Ready
        // from a good one.
        {"save_file",
         [](kvs_table *t) {
             kvs_test::Folder folder;
             const int32_t rc = kvs_hash_save_file(t, folder.path("t.kvs").c_str());
             EXPECT_TRUE(folder.names().empty());
             return rc;
         },
         -1},
        {"load_file",
         [](kvs_table *t) {
             kvs_test::Folder folder;
             const std::string path = folder.path("t.kvs");
             FILE *f = std::fopen(path.c_str(), "wb");
             if (f == nullptr) {
                 ADD_FAILURE() << "cannot write " << path;
                 return 1;
             }
             std::fputs(empty_file, f);
             std::fclose(f);
             return kvs_hash_load_file(t, path.c_str());
         },
         -1},
        {"dest_hashtable",
         [](kvs_table *t) {
             dest_hashtable(t);
             return 0;
         },
         0},
        {"kvs_hash_destroy",
         [](kvs_table *t) {
             kvs_hash_destroy(t);
             return 0;
         },
         0},
        // A refused entry: no value, and its put and del refuse it too.
        {"entry",
         [](kvs_table *t) {
             kvs_entry e{};
             const int32_t rc = kvs_hash_entry(&e, t, "k");
             EXPECT_EQ(kvs_hash_entry_value(&e), nullptr);
             EXPECT_EQ(kvs_hash_entry_put(&e, "v"), -1);
             EXPECT_EQ(kvs_hash_entry_del(&e), -2);
             return rc;
         },
         -1},
        {"entryn",
         [](kvs_table *t) {
             kvs_entry e{};
             const int32_t rc = kvs_hash_entryn(&e, t, "k", 1);
             EXPECT_EQ(kvs_hash_entry_putn(&e, "v", 1), -1);
             return rc;
         },
         -1},
        // Memory is neither written nor read, and the length not set.
        {"save_mem",
         [](kvs_table *t) {
             char bytes[64];
             std::memset(bytes, 'x', sizeof bytes);
             size_t length = 7;
             const int32_t rc = kvs_hash_save_mem(t, bytes, sizeof bytes, &length);
             EXPECT_EQ(length, 7U);
             EXPECT_EQ(bytes[0], 'x');
             return rc;
         },
         -1},
        {"load_mem",
         [](kvs_table *t) { return kvs_hash_load_mem(t, empty_file, sizeof empty_file - 1); }, -1},
    };
    return calls;
}

// Every function refuses a table that is not Ready with its code, writes
// none of its results, and leaves the record as it was: nothing is made
// behind the caller's back.
TEST(NotReady, EveryFunctionRefuses)
{
    kvs_table good{};
    ASSERT_EQ(init_hashtable(&good), 0);
    ASSERT_EQ(kvs_hash_set(&good, "k", "v"), 0);
    kvs_table blank{};
    kvs_table destroyed{};
    ASSERT_EQ(init_hashtable(&destroyed), 0);
    ASSERT_EQ(kvs_hash_set(&destroyed, "k", "v"), 0);
    dest_hashtable(&destroyed);
    // A failed init_hashtable sets only buckets; the other fields may be
    // stale, and must not be trusted.
    kvs_table failed_init{nullptr, KVS_BUCKET_COUNT, 3};

    const std::vector<NotReadyCase> cases = {
        {"null", nullptr},
        {"zero-filled", &blank},
        {"destroyed", &destroyed},
        {"failed init", &failed_init},
    };
    for (const NotReadyCase &c : cases) {
        const kvs_table before = c.table != nullptr ? *c.table : kvs_table{};
        for (const NotReadyCall &f : not_ready_calls()) {
            SCOPED_TRACE(std::string(c.name) + " table, " + f.name);
            EXPECT_EQ(f.call(c.table), f.want);
            if (c.table != nullptr) {
                EXPECT_EQ(c.table->buckets, nullptr);
                EXPECT_EQ(c.table->bucket_count, before.bucket_count);
                EXPECT_EQ(c.table->count, before.count);
            }
        }
    }

    // The other null arguments.
    kvs_iter zero_filled{};
    const char *key = "untouched";
    EXPECT_EQ(kvs_hash_iter_init(nullptr, &good), -1);
    EXPECT_EQ(kvs_hash_iter_next(nullptr, &key, nullptr), -1);
    EXPECT_EQ(kvs_hash_iter_next(&zero_filled, &key, nullptr), 0);
    EXPECT_EQ(kvs_hash_iter_next(&zero_filled, &key, nullptr), 0);
    EXPECT_STREQ(key, "untouched");
    EXPECT_EQ(kvs_hash_stats(&good, nullptr), -1);
    EXPECT_EQ(kvs_hash_slot(nullptr), -1);
    EXPECT_EQ(kvs_hash_count(&good), 1); // and the good table is untouched
    EXPECT_STREQ(kvs_hash_get(&good, "k"), "v");
    dest_hashtable(&good);
}

TEST(CreateNode, NullArgumentGivesNull)
{
    EXPECT_EQ(_create_node(nullptr, "value"), nullptr);
    EXPECT_EQ(_create_node("key", nullptr), nullptr);
    EXPECT_EQ(_create_node(nullptr, nullptr), nullptr);
}

} // namespace

// SPDX-License-Identifier: MIT
// Out-of-memory behaviour.  Every operation that allocates is run once per
// allocation it makes, with that allocation failing (and, in a second pass,
// every later one too).  Each failure must give its documented code, leave
// the table exactly as it was (same entries, chain order, count and
// pointers) and leak nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvs_hash.h"
#include "support/alloc_ledger.h"
#include "support/table_view.h"

using kvs_test::check_invariants;
using kvs_test::view;

namespace {

long failure_cases = 0;

class Summary : public ::testing::Environment {
  public:
    void TearDown() override { std::printf("allocation-failure cases run: %ld\n", failure_cases); }
};

const auto *const summary = ::testing::AddGlobalTestEnvironment(new Summary);

struct Scenario {
    const char *name;
    bool ready;                     // initialise the table before filling it
    std::vector<const char *> keys; // inserted first, in this order
    std::function<int32_t(kvs_table &)> op;
    int32_t ok_code;
    int32_t fail_code;
    long allocations; // made by op when nothing fails
};

// Keys that share slot 195 ("ab", "ba", "ab" extended by bytes summing to
// 1024, and the single byte 195), and one of their own slot.
const std::vector<const char *> colliding = {"ab", "ba", "ab\xff\xff\xff\xff\x04", "Teacher1"};

// Names the scenario in gtest's messages instead of dumping its bytes.
void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// An entry made by create (one of the two names of the function), then
// released.
kvs_node *create_and_release(const char *key, const char *value,
                             kvs_node *(*create)(const char *, const char *) = _create_node)
{
    kvs_node *node = create(key, value);
    if (node != nullptr) {
        std::free(node->key);
        std::free(node->value);
        std::free(node);
    }
    return node;
}

// A put through the entry of key; own_value puts the tail of the key's
// current value instead of value.  A failed put must leave the entry as it
// was, byte for byte, as well as the table.
int32_t entry_put(kvs_table &t, const char *key, const char *value, bool own_value = false)
{
    kvs_entry e;
    std::memset(&e, 0, sizeof e);
    EXPECT_GE(kvs_hash_entry(&e, &t, key), 0);
    kvs_entry before;
    std::memcpy(&before, &e, sizeof e);
    const int32_t rc = own_value ? kvs_hash_entry_putn(&e, kvs_hash_entry_value(&e) + 1, 1)
                                 : kvs_hash_entry_put(&e, value);
    if (rc == -2) {
        EXPECT_EQ(std::memcmp(&before, &e, sizeof e), 0) << "entry changed by a failed put";
    } else {
        EXPECT_EQ(kvs_hash_entry_value(&e), kvs_hash_get(&t, key)) << "entry not present after put";
    }
    return rc;
}

const std::vector<Scenario> scenarios = {
    {"init", false, {}, [](kvs_table &t) { return init_hashtable(&t); }, 0, -1, 1},
    {"kvs_hash_init", false, {}, [](kvs_table &t) { return kvs_hash_init(&t); }, 0, -1, 1},
    {"create_node",
     true,
     {},
     [](kvs_table &) { return create_and_release("key", "value") != nullptr ? 0 : -1; },
     0,
     -1,
     3},
    {"kvs_hash_create_node",
     true,
     {},
     [](kvs_table &) {
         return create_and_release("key", "value", kvs_hash_create_node) != nullptr ? 0 : -1;
     },
     0,
     -1,
     3},
    {"set into empty table",
     true,
     {},
     [](kvs_table &t) { return kvs_hash_set(&t, "k", "v"); },
     0,
     -2,
     3},
    {"set into shared chain", true, colliding,
     [](kvs_table &t) { return kvs_hash_set(&t, "\xc3", "v"); }, 0, -2, 3},
    {"set empty key and value", true, colliding,
     [](kvs_table &t) { return kvs_hash_set(&t, "", ""); }, 0, -2, 3},
    {"mod of lone key",
     true,
     {"k"},
     [](kvs_table &t) { return kvs_hash_mod(&t, "k", "new value"); },
     0,
     -2,
     1},
    {"mod inside shared chain", true, colliding,
     [](kvs_table &t) { return kvs_hash_mod(&t, "ba", "new value"); }, 0, -2, 1},
    {"mod with own value", true, colliding,
     [](kvs_table &t) { return kvs_hash_mod(&t, "ab", kvs_hash_get(&t, "ab")); }, 0, -2, 1},
    // put takes set's path for an absent key and mod's for a present one.
    {"put into empty table",
     true,
     {},
     [](kvs_table &t) { return kvs_hash_put(&t, "k", "v"); },
     0,
     -2,
     3},
    {"put of absent key into shared chain", true, colliding,
     [](kvs_table &t) { return kvs_hash_put(&t, "\xc3", "v"); }, 0, -2, 3},
    {"put of present key inside shared chain", true, colliding,
     [](kvs_table &t) { return kvs_hash_put(&t, "ba", "new value"); }, 1, -2, 1},
    {"put with own value", true, colliding,
     [](kvs_table &t) { return kvs_hash_put(&t, "ab", kvs_hash_get(&t, "ab") + 1); }, 1, -2, 1},
    // The slice forms take the same paths.
    {"setn into shared chain", true, colliding,
     [](kvs_table &t) { return kvs_hash_setn(&t, "\xc3", 1, "v", 1); }, 0, -2, 3},
    {"putn of present key", true, colliding,
     [](kvs_table &t) { return kvs_hash_putn(&t, "ba", 2, "new", 3); }, 1, -2, 1},
    {"modn with part of own value", true, colliding,
     [](kvs_table &t) { return kvs_hash_modn(&t, "ab", 2, kvs_hash_get(&t, "ab"), 1); }, 0, -2, 1},
    // An entry's put inserts as set does and replaces as put does.
    {"entry put into empty table",
     true,
     {},
     [](kvs_table &t) { return entry_put(t, "k", "v"); },
     0,
     -2,
     3},
    {"entry put of absent key into shared chain", true, colliding,
     [](kvs_table &t) { return entry_put(t, "\xc3", "v"); }, 0, -2, 3},
    {"entry put of present key inside shared chain", true, colliding,
     [](kvs_table &t) { return entry_put(t, "ba", "new value"); }, 1, -2, 1},
    {"entry putn with own value", true, colliding,
     [](kvs_table &t) { return entry_put(t, "ab", nullptr, true); }, 1, -2, 1},
};

// Runs one scenario with allocation n failing; true once n passed the
// number of allocations the operation makes, so nothing failed.
bool run_failing(const Scenario &s, long n, bool and_later)
{
    ledger_reset();
    kvs_table t{};
    if (s.ready) {
        EXPECT_EQ(init_hashtable(&t), 0);
        for (const char *k : s.keys) {
            EXPECT_EQ(kvs_hash_set(&t, k, k), 0);
        }
    }
    const kvs_test::TableView before = view(t);
    const long live = ledger_live();

    ledger_fail_at(n, and_later ? 1 : 0);
    const int32_t rc = s.op(t);
    const long calls = ledger_calls();
    ledger_fail_at(0, 0);

    const bool completed = calls < n;
    if (completed) {
        EXPECT_EQ(rc, s.ok_code);
        EXPECT_EQ(calls, s.allocations) << "allocations made by the operation";
    } else {
        failure_cases++;
        EXPECT_EQ(rc, s.fail_code);
        EXPECT_TRUE(view(t) == before) << "table changed by a failed operation";
        EXPECT_EQ(ledger_live(), live) << "blocks leaked by a failed operation";
        if (s.ready) {
            EXPECT_EQ(check_invariants(t), "");
        }
    }
    dest_hashtable(&t);
    EXPECT_EQ(ledger_live(), 0) << "blocks left after destroying the table";
    return completed;
}

class EachAllocationFails : public ::testing::TestWithParam<Scenario> {};

TEST_P(EachAllocationFails, OnlyThatOne)
{
    long n = 1;
    while (!run_failing(GetParam(), n, false)) {
        n++;
    }
    EXPECT_EQ(n, GetParam().allocations + 1);
}

TEST_P(EachAllocationFails, ThatOneAndEveryLater)
{
    long n = 1;
    while (!run_failing(GetParam(), n, true)) {
        n++;
    }
    EXPECT_EQ(n, GetParam().allocations + 1);
}

INSTANTIATE_TEST_SUITE_P(Store, EachAllocationFails, ::testing::ValuesIn(scenarios),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

TEST(Ledger, DestroyReleasesEverything)
{
    ledger_reset();
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    for (const char *k : colliding) {
        ASSERT_EQ(kvs_hash_set(&t, k, "value"), 0);
    }
    ASSERT_EQ(kvs_hash_mod(&t, "ba", "other"), 0);
    EXPECT_EQ(ledger_live(), 1 + 3 * static_cast<long>(colliding.size()));
    ASSERT_EQ(kvs_hash_del(&t, "ab"), 0);
    EXPECT_EQ(ledger_live(), 1 + 3 * static_cast<long>(colliding.size() - 1));
    dest_hashtable(&t);
    EXPECT_EQ(ledger_live(), 0);
}

// Iteration, statistics, the slot function and clearing allocate nothing,
// so they work with every allocation failing; clearing only frees, exactly
// the blocks its entries were given.  _create_node refuses a null argument
// before allocating.
TEST(Ledger, InspectionAndClearAllocateNothing)
{
    ledger_reset();
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    for (const char *k : colliding) {
        ASSERT_EQ(kvs_hash_set(&t, k, "value"), 0);
    }
    const long live = ledger_live();
    ledger_fail_at(1, 1); // every allocation from here on fails

    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *key = nullptr;
    const char *value = nullptr;
    size_t given = 0;
    while (kvs_hash_iter_next(&it, &key, &value) == 1) {
        given++;
    }
    EXPECT_EQ(given, colliding.size());
    kvs_stats stats{};
    EXPECT_EQ(kvs_hash_stats(&t, &stats), 0);
    EXPECT_EQ(stats.count, static_cast<int32_t>(colliding.size()));
    EXPECT_EQ(kvs_hash_slot("Teacher1"), 749);
    EXPECT_EQ(_create_node(nullptr, "value"), nullptr);
    EXPECT_EQ(_create_node("key", nullptr), nullptr);
    EXPECT_EQ(kvs_hash_create_node(nullptr, "value"), nullptr);
    EXPECT_EQ(kvs_hash_create_node("key", nullptr), nullptr);
    EXPECT_EQ(ledger_calls(), 0);
    EXPECT_EQ(ledger_live(), live);

    EXPECT_EQ(kvs_hash_clear(&t), 0);
    EXPECT_EQ(ledger_calls(), 0);
    EXPECT_EQ(ledger_live(), live - 3 * static_cast<long>(colliding.size()));
    EXPECT_EQ(ledger_live(), 1); // the chain-head array alone
    ledger_fail_at(0, 0);
    dest_hashtable(&t);
    EXPECT_EQ(ledger_live(), 0);
}

// An entry is allocated record first, then the key copy, then the value
// copy, each copy exactly its text and a zero byte; a replacement makes the
// new value's copy alone.  Lengths of 40 and 60 bytes tell the three apart
// from the record on any target.
TEST(Ledger, AllocationOrderIsRecordKeyValue)
{
    const std::string key(40, 'k');
    const std::string value(60, 'v');
    const std::vector<long> entry = {static_cast<long>(sizeof(kvs_node)), 41, 61};
    const std::vector<std::pair<const char *, std::function<bool(kvs_table &)>>> inserts = {
        {"set", [&](kvs_table &t) { return kvs_hash_set(&t, key.c_str(), value.c_str()) == 0; }},
        {"put", [&](kvs_table &t) { return kvs_hash_put(&t, key.c_str(), value.c_str()) == 0; }},
        {"setn",
         [&](kvs_table &t) {
             return kvs_hash_setn(&t, key.data(), key.size(), value.data(), value.size()) == 0;
         }},
        {"putn",
         [&](kvs_table &t) {
             return kvs_hash_putn(&t, key.data(), key.size(), value.data(), value.size()) == 0;
         }},
        {"create_node",
         [&](kvs_table &) { return create_and_release(key.c_str(), value.c_str()) != nullptr; }},
        {"kvs_hash_create_node",
         [&](kvs_table &) {
             return create_and_release(key.c_str(), value.c_str(), kvs_hash_create_node) != nullptr;
         }},
    };
    for (const auto &[name, insert] : inserts) {
        kvs_table t{};
        ASSERT_EQ(init_hashtable(&t), 0);
        ledger_reset();
        ASSERT_TRUE(insert(t)) << name;
        std::vector<long> sizes;
        for (long i = 0; i < ledger_calls(); i++) {
            sizes.push_back(ledger_size(i));
        }
        EXPECT_EQ(sizes, entry) << name;
        dest_hashtable(&t);
    }
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    ASSERT_EQ(kvs_hash_set(&t, key.c_str(), "short"), 0);
    ledger_reset();
    ASSERT_EQ(kvs_hash_mod(&t, key.c_str(), value.c_str()), 0);
    EXPECT_EQ(ledger_calls(), 1);
    EXPECT_EQ(ledger_size(0), 61);
    dest_hashtable(&t);
}

// A table whose count is at INT32_MAX takes no new entry and allocates
// nothing trying; a replacement still makes its one copy.
TEST(Ledger, FullTableRefusesInsertionBeforeAllocating)
{
    ledger_reset();
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    ASSERT_EQ(kvs_hash_set(&t, "k", "v"), 0);
    const kvs_test::TableView before = view(t);
    t.count = INT32_MAX;
    ledger_fail_at(0, 0); // counts calls from here, fails none
    EXPECT_EQ(kvs_hash_set(&t, "new", "v"), -2);
    EXPECT_EQ(kvs_hash_put(&t, "new", "v"), -2);
    EXPECT_EQ(ledger_calls(), 0);
    t.count = 1;
    EXPECT_TRUE(view(t) == before);
    t.count = INT32_MAX;
    EXPECT_EQ(kvs_hash_put(&t, "k", "w"), 1);
    EXPECT_EQ(ledger_calls(), 1);
    kvs_entry absent;
    kvs_entry present;
    ASSERT_EQ(kvs_hash_entry(&absent, &t, "new"), 0);
    ASSERT_EQ(kvs_hash_entry(&present, &t, "k"), 1);
    EXPECT_EQ(kvs_hash_entry_put(&absent, "v"), -2);
    EXPECT_EQ(kvs_hash_entry_value(&absent), nullptr);
    EXPECT_EQ(ledger_calls(), 1);
    EXPECT_EQ(kvs_hash_entry_put(&present, "x"), 1);
    EXPECT_EQ(ledger_calls(), 2);
    t.count = 1;
    dest_hashtable(&t);
    EXPECT_EQ(ledger_live(), 0);
}

// After a failed init_hashtable the whole-table functions refuse the
// table rather than walk a missing chain-head array.
TEST(Ledger, FailedInitIsRefusedByWholeTableFunctions)
{
    ledger_reset();
    kvs_table t{};
    ledger_fail_at(1, 0);
    ASSERT_EQ(init_hashtable(&t), -1);
    ledger_fail_at(0, 0);
    kvs_iter it;
    EXPECT_EQ(kvs_hash_iter_init(&it, &t), -1);
    EXPECT_EQ(kvs_hash_iter_next(&it, nullptr, nullptr), 0);
    EXPECT_EQ(kvs_hash_clear(&t), -1);
    kvs_stats stats{};
    EXPECT_EQ(kvs_hash_stats(&t, &stats), -1);
    EXPECT_EQ(ledger_live(), 0);
}

} // namespace

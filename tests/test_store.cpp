// SPDX-License-Identifier: MIT
// Behaviour of the store's operations: result codes, chain order, copies,
// replacement and removal, lifecycle.  The slot of a key: test_slot.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvs_hash.h"
#include "support/table_view.h"

using kvs_test::chain;
using kvs_test::check_invariants;
using kvs_test::reference_slot;
using Chain = std::vector<std::string>;

namespace {

// A key that extends "ab" by bytes summing to 1024, so it shares slot 195.
const std::string ab_extended = std::string("ab") + "\xff\xff\xff\xff\x04";

class Store : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(init_hashtable(&t), 0); }
    void TearDown() override
    {
        EXPECT_EQ(check_invariants(t), "");
        dest_hashtable(&t);
    }
    void set_all(const Chain &keys)
    {
        for (const std::string &k : keys) {
            ASSERT_EQ(kvs_hash_set(&t, k.c_str(), ("v-" + k).c_str()), 0) << k;
        }
    }
    kvs_table t{};
};

// The lifecycle functions by each of their names, the prefixed ones and
// the store's first ones, which must behave exactly alike.
struct LifecycleNames {
    const char *name;
    int32_t (*init)(kvs_table *);
    void (*destroy)(kvs_table *);
    kvs_node *(*create_node)(const char *, const char *);
};

const LifecycleNames lifecycle_names[] = {
    {"prefixed", kvs_hash_init, kvs_hash_destroy, kvs_hash_create_node},
    {"first", init_hashtable, dest_hashtable, _create_node},
};

std::string names_of(const ::testing::TestParamInfo<LifecycleNames> &info)
{
    return info.param.name;
}

class Lifecycle : public ::testing::TestWithParam<LifecycleNames> {};
INSTANTIATE_TEST_SUITE_P(Names, Lifecycle, ::testing::ValuesIn(lifecycle_names), names_of);

// kvs_hash_init gives an empty Ready table on a zero-filled record and on
// one that holds whatever was there (a record on the stack or from
// malloc): it sets every field and chain head itself.
TEST_P(Lifecycle, InitGivesEmptyReadyTable)
{
    const LifecycleNames &f = GetParam();
    for (const int fill : {0x00, 0xA5}) {
        SCOPED_TRACE("record filled with " + std::to_string(fill));
        alignas(kvs_table) unsigned char storage[sizeof(kvs_table)];
        std::memset(storage, fill, sizeof storage);
        auto *t = reinterpret_cast<kvs_table *>(storage);
        ASSERT_EQ(f.init(t), 0);
        EXPECT_EQ(t->bucket_count, KVS_BUCKET_COUNT);
        EXPECT_EQ(t->count, 0);
        EXPECT_EQ(kvs_hash_count(t), 0);
        for (int32_t i = 0; i < KVS_BUCKET_COUNT; i++) {
            ASSERT_EQ(t->buckets[i], nullptr) << "slot " << i;
        }
        EXPECT_EQ(kvs_hash_set(t, "k", "v"), 0);
        EXPECT_EQ(kvs_hash_count(t), 1);
        f.destroy(t);
    }
    EXPECT_EQ(f.init(nullptr), -1);
}

TEST_P(Lifecycle, DestroyClearsAndReinitGivesEmptyTable)
{
    const LifecycleNames &f = GetParam();
    kvs_table t{};
    ASSERT_EQ(f.init(&t), 0);
    ASSERT_EQ(kvs_hash_set(&t, "ab", "1"), 0);
    ASSERT_EQ(kvs_hash_set(&t, "ba", "2"), 0); // shares the chain of "ab"
    ASSERT_EQ(kvs_hash_set(&t, "Teacher1", "3"), 0);
    f.destroy(&t);
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(t.bucket_count, 0);
    EXPECT_EQ(t.count, 0);
    f.destroy(&t); // a second destroy does nothing
    f.destroy(nullptr);

    ASSERT_EQ(f.init(&t), 0);
    EXPECT_EQ(kvs_hash_count(&t), 0);
    EXPECT_EQ(kvs_hash_get(&t, "ab"), nullptr);
    EXPECT_EQ(kvs_hash_set(&t, "ab", "new"), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "new");
    f.destroy(&t);
}

TEST_P(Lifecycle, TablesAreIndependent)
{
    const LifecycleNames &f = GetParam();
    kvs_table a{};
    kvs_table b{};
    ASSERT_EQ(f.init(&a), 0);
    ASSERT_EQ(f.init(&b), 0);
    ASSERT_EQ(kvs_hash_set(&a, "k", "in a"), 0);
    ASSERT_EQ(kvs_hash_set(&b, "k", "in b"), 0);
    ASSERT_EQ(kvs_hash_set(&b, "only b", "x"), 0);
    EXPECT_EQ(kvs_hash_exist(&a, "only b"), 0);
    f.destroy(&a);
    EXPECT_STREQ(kvs_hash_get(&b, "k"), "in b");
    EXPECT_EQ(kvs_hash_count(&b), 2);
    f.destroy(&b);
}

// The header's version, as integers and as text, is project()'s (passed
// in by the build), and the library says the version it was built with.
#if !(KVS_VERSION_MAJOR >= 0 && KVS_VERSION_MINOR >= 0 && KVS_VERSION_PATCH >= 0)
#error "the version macros must be integers the preprocessor can compare"
#endif
TEST(Version, HeaderLibraryAndProjectAgree)
{
    EXPECT_STREQ(KVS_VERSION, KVS_TEST_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(KVS_VERSION_MAJOR) + "." + std::to_string(KVS_VERSION_MINOR) + "." +
                  std::to_string(KVS_VERSION_PATCH),
              KVS_VERSION);
    const char *library = kvs_hash_version();
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(library, KVS_VERSION);
    EXPECT_EQ(kvs_hash_version(), library); // one static text, not a copy per call
}

// Null keys and values have each operation's own code, and change nothing.
// (A table that is not Ready: NotReady in test_inspect.cpp.)
TEST(NullArguments, EveryOperationGivesItsCode)
{
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    ASSERT_EQ(kvs_hash_set(&t, "k", "v"), 0);
    EXPECT_EQ(kvs_hash_set(&t, nullptr, "v"), -1);
    EXPECT_EQ(kvs_hash_set(&t, "k2", nullptr), -1);
    EXPECT_EQ(kvs_hash_get(&t, nullptr), nullptr);
    EXPECT_EQ(kvs_hash_mod(&t, nullptr, "v"), -1);
    EXPECT_EQ(kvs_hash_mod(&t, "k", nullptr), -1);
    EXPECT_EQ(kvs_hash_del(&t, nullptr), -2);
    EXPECT_EQ(kvs_hash_exist(&t, nullptr), 0);
    EXPECT_EQ(kvs_hash_put(&t, nullptr, "v"), -1);
    EXPECT_EQ(kvs_hash_put(&t, "k", nullptr), -1);
    EXPECT_EQ(kvs_hash_put(&t, "k2", nullptr), -1);
    EXPECT_EQ(kvs_hash_count(&t), 1);
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "v");
    dest_hashtable(&t);
}

TEST_F(Store, CollidingKeysChainNewestFirst)
{
    set_all({"ab", "ba", ab_extended});
    // before: empty; after: newest at the head
    EXPECT_EQ(chain(t, 195), (Chain{ab_extended, "ba", "ab"}));
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "v-ab");
    EXPECT_STREQ(kvs_hash_get(&t, "ba"), "v-ba");
}

// A key that shares a slot with a stored key and starts with it (or is its
// prefix) is a different key.
TEST_F(Store, PrefixInSameSlotDoesNotMatch)
{
    set_all({"ab"});
    EXPECT_EQ(kvs_hash_get(&t, ab_extended.c_str()), nullptr);
    EXPECT_EQ(kvs_hash_del(&t, ab_extended.c_str()), -1);
    ASSERT_EQ(kvs_hash_del(&t, "ab"), 0);
    set_all({ab_extended});
    EXPECT_EQ(kvs_hash_get(&t, "ab"), nullptr);
    EXPECT_EQ(kvs_hash_mod(&t, "ab", "x"), 1);
}

TEST_F(Store, CaseMatters)
{
    set_all({"abc", "ABC"});
    EXPECT_STREQ(kvs_hash_get(&t, "abc"), "v-abc");
    EXPECT_STREQ(kvs_hash_get(&t, "ABC"), "v-ABC");
    EXPECT_EQ(kvs_hash_get(&t, "Abc"), nullptr);
}

TEST_F(Store, SetNeverOverwrites)
{
    set_all({"k"});
    char *before = kvs_hash_get(&t, "k");
    EXPECT_EQ(kvs_hash_set(&t, "k", "other"), 1);
    EXPECT_EQ(kvs_hash_get(&t, "k"), before);
    EXPECT_STREQ(before, "v-k");
    EXPECT_EQ(kvs_hash_count(&t), 1);
}

TEST_F(Store, EmptyValueIsAValue)
{
    ASSERT_EQ(kvs_hash_set(&t, "k", ""), 0);
    ASSERT_NE(kvs_hash_get(&t, "k"), nullptr);
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "");
    EXPECT_EQ(kvs_hash_exist(&t, "k"), 1);
}

TEST_F(Store, CountFollowsInsertReplaceRemove)
{
    set_all({"Teacher1", "Teacher2", "Teacher3", "Teacher4", "Teacher5"});
    EXPECT_EQ(kvs_hash_count(&t), 5);
    EXPECT_EQ(kvs_hash_mod(&t, "Teacher3", "new"), 0);
    EXPECT_EQ(kvs_hash_count(&t), 5);
    EXPECT_EQ(kvs_hash_del(&t, "Teacher3"), 0);
    EXPECT_EQ(kvs_hash_count(&t), 4);
}

TEST_F(Store, ModReplacesOnlyPresentKeys)
{
    set_all({"k"});
    EXPECT_EQ(kvs_hash_mod(&t, "k", "new"), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "new");
    EXPECT_EQ(kvs_hash_mod(&t, "absent", "x"), 1);
    EXPECT_EQ(kvs_hash_get(&t, "absent"), nullptr);
    EXPECT_EQ(kvs_hash_count(&t), 1);
}

// The new value may be the store's own copy, or a pointer into it: it must
// be copied before the old copy is released, by mod and by put alike.
TEST_F(Store, ReplacingWithPointerIntoOwnValue)
{
    struct Replace {
        const char *name;
        int32_t (*fn)(kvs_table *, const char *, const char *);
        int32_t replaced;
    };
    for (const Replace &r : {Replace{"mod", kvs_hash_mod, 0}, Replace{"put", kvs_hash_put, 1}}) {
        SCOPED_TRACE(r.name);
        const int32_t present = kvs_hash_exist(&t, "k");
        ASSERT_EQ(kvs_hash_put(&t, "k", "hello world"), present);
        EXPECT_EQ(r.fn(&t, "k", kvs_hash_get(&t, "k")), r.replaced);
        EXPECT_STREQ(kvs_hash_get(&t, "k"), "hello world");
        EXPECT_EQ(r.fn(&t, "k", kvs_hash_get(&t, "k") + 6), r.replaced);
        EXPECT_STREQ(kvs_hash_get(&t, "k"), "world");
    }
}

// Put inserts an absent key at the head of its chain, as set does, and
// replaces a present one in place, as mod does, whatever its place in the
// chain; count moves only on insertion.
TEST_F(Store, PutInsertsAtTheHeadAndReplacesInPlace)
{
    EXPECT_EQ(kvs_hash_put(&t, "ab", "1"), 0);
    EXPECT_EQ(kvs_hash_put(&t, "ba", "2"), 0);
    EXPECT_EQ(kvs_hash_put(&t, ab_extended.c_str(), "3"), 0);
    EXPECT_EQ(chain(t, 195), (Chain{ab_extended, "ba", "ab"}));
    EXPECT_EQ(kvs_hash_count(&t), 3);

    // Tail, middle and head of the chain: each keeps its place.
    EXPECT_EQ(kvs_hash_put(&t, "ab", "one"), 1);
    EXPECT_EQ(kvs_hash_put(&t, "ba", "two"), 1);
    EXPECT_EQ(kvs_hash_put(&t, ab_extended.c_str(), ""), 1);
    EXPECT_EQ(chain(t, 195), (Chain{ab_extended, "ba", "ab"}));
    EXPECT_EQ(kvs_hash_count(&t), 3);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "one");
    EXPECT_STREQ(kvs_hash_get(&t, "ba"), "two");
    EXPECT_STREQ(kvs_hash_get(&t, ab_extended.c_str()), "");
    // A key in the same slot that is a prefix of a present one is new.
    EXPECT_EQ(kvs_hash_put(&t, "a", "x"), 0);
    EXPECT_EQ(kvs_hash_count(&t), 4);
}

// count is a signed 32-bit field: a table holding INT32_MAX entries takes
// no more, through either insertion, and says so as it says out of memory,
// allocating nothing.  Replacing still works.  (count is set by hand; the
// entries themselves would not fit in memory.)
TEST_F(Store, InsertionStopsAtInt32MaxEntries)
{
    set_all({"k"});
    t.count = INT32_MAX;
    EXPECT_EQ(kvs_hash_set(&t, "new", "v"), -2);
    EXPECT_EQ(kvs_hash_put(&t, "new", "v"), -2);
    EXPECT_EQ(kvs_hash_get(&t, "new"), nullptr);
    EXPECT_EQ(kvs_hash_count(&t), INT32_MAX);
    EXPECT_EQ(kvs_hash_set(&t, "k", "other"), 1);
    EXPECT_EQ(kvs_hash_put(&t, "k", "other"), 1);
    EXPECT_EQ(kvs_hash_mod(&t, "k", "third"), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "third");
    EXPECT_EQ(kvs_hash_count(&t), INT32_MAX);
    EXPECT_EQ(chain(t, reference_slot("new")), Chain{});
    t.count = 1; // back to the truth before the invariant check and destroy
}

struct DelCase {
    const char *name;
    Chain inserted; // in order of insertion
    std::string removed;
    Chain after; // chain of slot 195, head first
};

TEST_F(Store, DelUnlinksFromAnyPlaceInTheChain)
{
    const std::vector<DelCase> cases = {
        // inserted ab, ba: chain is ba -> ab
        {"head", {"ab", "ba"}, "ba", {"ab"}},
        {"tail", {"ab", "ba"}, "ab", {"ba"}},
        {"middle", {"ab", "ba", ab_extended}, "ba", {ab_extended, "ab"}},
        {"only", {"ab"}, "ab", {}},
    };
    for (const DelCase &c : cases) {
        SCOPED_TRACE(c.name);
        set_all(c.inserted);
        const int32_t before = kvs_hash_count(&t);
        EXPECT_EQ(kvs_hash_del(&t, c.removed.c_str()), 0);
        EXPECT_EQ(chain(t, 195), c.after);
        for (const std::string &k : c.after) {
            EXPECT_STREQ(kvs_hash_get(&t, k.c_str()), ("v-" + k).c_str());
        }
        EXPECT_EQ(kvs_hash_get(&t, c.removed.c_str()), nullptr);
        EXPECT_EQ(kvs_hash_exist(&t, c.removed.c_str()), 0);
        EXPECT_EQ(kvs_hash_count(&t), before - 1);
        EXPECT_EQ(kvs_hash_del(&t, c.removed.c_str()), -1);
        for (const std::string &k : c.after) {
            ASSERT_EQ(kvs_hash_del(&t, k.c_str()), 0);
        }
    }
}

TEST_F(Store, DelOfAbsentKey)
{
    EXPECT_EQ(kvs_hash_del(&t, "ba"), -1); // empty chain
    set_all({"ab"});
    EXPECT_EQ(kvs_hash_del(&t, "ba"), -1); // chain holds only another key
    EXPECT_EQ(chain(t, 195), Chain{"ab"});
    EXPECT_EQ(kvs_hash_count(&t), 1);
}

class Copies : public ::testing::TestWithParam<LifecycleNames> {};
INSTANTIATE_TEST_SUITE_P(Names, Copies, ::testing::ValuesIn(lifecycle_names), names_of);

TEST_P(Copies, EntriesOwnTheirText)
{
    char key[] = "key";
    char value[] = "value";
    kvs_node *node = GetParam().create_node(key, value);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->key, key);
    EXPECT_NE(node->value, value);
    EXPECT_EQ(node->next, nullptr);
    std::strcpy(key, "KEY");
    std::strcpy(value, "VALUE");
    EXPECT_STREQ(node->key, "key");
    EXPECT_STREQ(node->value, "value");
    std::free(node->key);
    std::free(node->value);
    std::free(node);

    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    auto *k = static_cast<char *>(std::malloc(4));
    auto *v = static_cast<char *>(std::malloc(4));
    std::strcpy(k, "abc");
    std::strcpy(v, "xyz");
    ASSERT_EQ(kvs_hash_set(&t, k, v), 0);
    std::strcpy(v, "uvw");
    ASSERT_EQ(kvs_hash_mod(&t, k, v), 0);
    std::free(k);
    std::free(v);
    EXPECT_STREQ(kvs_hash_get(&t, "abc"), "uvw");
    dest_hashtable(&t);
}

} // namespace

// SPDX-License-Identifier: MIT
// Entries: every code of the entry functions, chain order and slot after an
// insert through an entry, values changed in place and what a save then
// holds, an entry reused after its del, and the caller's key once the put
// has copied it.  Allocation failures of an entry's put: test_alloc.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kvs_hash.h"
#include "support/file_fixtures.h"
#include "support/scratch_file.h"
#include "support/table_view.h"

using kvs_test::chain;
using kvs_test::check_invariants;
using Chain = std::vector<std::string>;

namespace {

// A Ready table holding "ab" (value "1"), which lies in slot 195, and a
// zero-filled entry.
class Entry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_hashtable(&t), 0);
        ASSERT_EQ(kvs_hash_set(&t, "ab", "1"), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(check_invariants(t), "");
        dest_hashtable(&t);
    }
    kvs_table t{};
    kvs_entry e{};
};

// The bytes a save of t writes.
std::string saved(const kvs_table &t)
{
    FILE *f = scratch_file();
    EXPECT_NE(f, nullptr);
    if (f == nullptr) {
        return "";
    }
    EXPECT_EQ(kvs_hash_save(&t, f), 0);
    std::rewind(f);
    std::string bytes = kvs_test::rest_of(f);
    std::fclose(f);
    return bytes;
}

struct CodeCase {
    const char *name;
    // Runs on the fixture's table and entry; gives the code of the last
    // call.
    std::function<int32_t(kvs_table &, kvs_entry &)> op;
    int32_t code;
    const char *ab_after; // the value of "ab" then, or nullptr when absent
    int32_t count;        // entries then
};

void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << c.name;
}

// An entry kvs_hash_entry left refused after it had stood at "ab".
kvs_entry &refused(kvs_table &t, kvs_entry &e)
{
    EXPECT_EQ(kvs_hash_entry(&e, &t, "ab"), 1);
    EXPECT_EQ(kvs_hash_entry(&e, &t, nullptr), -1);
    return e;
}

kvs_table blank{};

const std::vector<CodeCase> code_cases = {
    {"entry present", [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry(&e, &t, "ab"); }, 1,
     "1", 1},
    {"entry absent in a used slot",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry(&e, &t, "ba"); }, 0, "1", 1},
    {"entry absent in an empty slot",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry(&e, &t, "x"); }, 0, "1", 1},
    {"entry NULL entry",
     [](kvs_table &t, kvs_entry &) { return kvs_hash_entry(nullptr, &t, "ab"); }, -1, "1", 1},
    {"entry NULL table",
     [](kvs_table &, kvs_entry &e) { return kvs_hash_entry(&e, nullptr, "ab"); }, -1, "1", 1},
    {"entry NULL key", [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry(&e, &t, nullptr); },
     -1, "1", 1},
    {"entry table not Ready",
     [](kvs_table &, kvs_entry &e) { return kvs_hash_entry(&e, &blank, "ab"); }, -1, "1", 1},
    {"entryn present, a slice of a longer text",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entryn(&e, &t, "abc", 2); }, 1, "1", 1},
    {"entryn absent, a prefix of a stored key",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entryn(&e, &t, "ab", 1); }, 0, "1", 1},
    {"entryn key holding a zero byte",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entryn(&e, &t, "ab\0", 3); }, -1, "1", 1},
    {"entryn NULL key of length 0",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entryn(&e, &t, nullptr, 0); }, -1, "1", 1},
    {"put absent inserts",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ba");
         return kvs_hash_entry_put(&e, "2");
     },
     0, "1", 2},
    {"put present replaces",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         return kvs_hash_entry_put(&e, "new");
     },
     1, "new", 1},
    {"put then put again replaces",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ba");
         kvs_hash_entry_put(&e, "2");
         return kvs_hash_entry_put(&e, "3");
     },
     1, "1", 2},
    {"put NULL value",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         return kvs_hash_entry_put(&e, nullptr);
     },
     -1, "1", 1},
    {"put NULL entry", [](kvs_table &, kvs_entry &) { return kvs_hash_entry_put(nullptr, "v"); },
     -1, "1", 1},
    {"put zero-filled entry", [](kvs_table &, kvs_entry &e) { return kvs_hash_entry_put(&e, "v"); },
     -1, "1", 1},
    {"put refused entry",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry_put(&refused(t, e), "v"); }, -1, "1",
     1},
    {"putn own value's tail",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         kvs_hash_entry_put(&e, "xyz");
         return kvs_hash_entry_putn(&e, kvs_hash_entry_value(&e) + 1, 2);
     },
     1, "yz", 1},
    {"putn value holding a zero byte",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         return kvs_hash_entry_putn(&e, "v\0w", 3);
     },
     -1, "1", 1},
    {"putn NULL value of length 0",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ba");
         return kvs_hash_entry_putn(&e, nullptr, 0);
     },
     -1, "1", 1},
    {"putn refused entry",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry_putn(&refused(t, e), "v", 1); }, -1,
     "1", 1},
    {"del present",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         return kvs_hash_entry_del(&e);
     },
     0, nullptr, 0},
    {"del absent",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ba");
         return kvs_hash_entry_del(&e);
     },
     -1, "1", 1},
    {"del twice",
     [](kvs_table &t, kvs_entry &e) {
         kvs_hash_entry(&e, &t, "ab");
         kvs_hash_entry_del(&e);
         return kvs_hash_entry_del(&e);
     },
     -1, nullptr, 0},
    {"del NULL entry", [](kvs_table &, kvs_entry &) { return kvs_hash_entry_del(nullptr); }, -2,
     "1", 1},
    {"del zero-filled entry", [](kvs_table &, kvs_entry &e) { return kvs_hash_entry_del(&e); }, -2,
     "1", 1},
    {"del refused entry",
     [](kvs_table &t, kvs_entry &e) { return kvs_hash_entry_del(&refused(t, e)); }, -2, "1", 1},
};

class EntryCodes : public Entry, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(EntryCodes, CodeAndEffect)
{
    const CodeCase &c = GetParam();
    EXPECT_EQ(c.op(t, e), c.code);
    const char *ab = kvs_hash_get(&t, "ab");
    if (c.ab_after == nullptr) {
        EXPECT_EQ(ab, nullptr);
    } else {
        ASSERT_NE(ab, nullptr);
        EXPECT_STREQ(ab, c.ab_after);
    }
    EXPECT_EQ(kvs_hash_count(&t), c.count);
}

INSTANTIATE_TEST_SUITE_P(Entry, EntryCodes, ::testing::ValuesIn(code_cases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
});

// kvs_hash_entry_value: the stored copy when present, NULL for every other
// kind of entry.
TEST_F(Entry, ValueOnlyOfAPresentEntry)
{
    EXPECT_EQ(kvs_hash_entry_value(nullptr), nullptr);
    EXPECT_EQ(kvs_hash_entry_value(&e), nullptr) << "zero-filled";
    ASSERT_EQ(kvs_hash_entry(&e, &t, "ab"), 1);
    EXPECT_EQ(kvs_hash_entry_value(&e), kvs_hash_get(&t, "ab"));
    EXPECT_EQ(kvs_hash_entry_value(&refused(t, e)), nullptr);
    ASSERT_EQ(kvs_hash_entry(&e, &t, "ba"), 0);
    EXPECT_EQ(kvs_hash_entry_value(&e), nullptr) << "absent";
}

// An insert through an entry lands where kvs_hash_set puts it: in the
// key's slot, at the head of the chain, the key being the slice's bytes
// alone; the entry is then present at the stored copy.
TEST_F(Entry, InsertGoesAtTheHeadOfItsSlot)
{
    ASSERT_EQ(kvs_hash_set(&t, "ab\xff\xff\xff\xff\x04", "2"), 0);
    const char key[] = "baXYZ";
    ASSERT_EQ(kvs_hash_entryn(&e, &t, key, 2), 0);
    ASSERT_EQ(kvs_hash_entry_put(&e, "3"), 0);
    EXPECT_EQ(chain(t, 195), (Chain{"ba", "ab\xff\xff\xff\xff\x04", "ab"}));
    EXPECT_EQ(kvs_hash_count(&t), 3);
    ASSERT_NE(kvs_hash_entry_value(&e), nullptr);
    EXPECT_EQ(kvs_hash_entry_value(&e), kvs_hash_get(&t, "ba"));
    EXPECT_STREQ(kvs_hash_entry_value(&e), "3");
    // A replace keeps the entry's place.
    ASSERT_EQ(kvs_hash_entry(&e, &t, "ab"), 1);
    ASSERT_EQ(kvs_hash_entry_put(&e, "4"), 1);
    EXPECT_EQ(chain(t, 195), (Chain{"ba", "ab\xff\xff\xff\xff\x04", "ab"}));
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "4");
}

// Bytes written through the entry's pointer are the value from then on:
// for lookups, iteration and a save; and the entry stays valid across
// those reads.
TEST_F(Entry, InPlaceWritesAreWhatASaveHolds)
{
    ASSERT_EQ(kvs_hash_entry(&e, &t, "user:1"), 0);
    ASSERT_EQ(kvs_hash_entry_put(&e, "0rest"), 0);
    char *v = kvs_hash_entry_value(&e);
    v[0] = '1';
    v[4] = 'T';
    EXPECT_STREQ(kvs_hash_get(&t, "user:1"), "1resT");
    const std::string bytes = saved(t);
    EXPECT_NE(bytes.find("+6 5\nuser:1\n1resT\n"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("0rest"), std::string::npos) << bytes;
    v[0] = '0';
    EXPECT_NE(saved(t).find("\nuser:1\n0resT\n"), std::string::npos);
    EXPECT_EQ(kvs_hash_entry_value(&e), v);
}

// A zero byte written in place ends the value there, for every reader;
// replacing and removing the shortened value release its copy whole (the
// sanitizers and valgrind would see a mismatch or a leak).
TEST_F(Entry, ZeroByteWrittenInPlaceShortensTheValue)
{
    ASSERT_EQ(kvs_hash_entry(&e, &t, "k"), 0);
    ASSERT_EQ(kvs_hash_entry_put(&e, "abcdef"), 0);
    kvs_hash_entry_value(&e)[3] = '\0';
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "abc");
    EXPECT_NE(saved(t).find("+1 3\nk\nabc\n"), std::string::npos);
    const char *value = nullptr;
    kvs_iter it;
    ASSERT_EQ(kvs_hash_iter_findn(&it, &t, "k", 1), 1);
    ASSERT_EQ(kvs_hash_iter_next(&it, nullptr, &value), 1);
    EXPECT_STREQ(value, "abc");
    ASSERT_EQ(kvs_hash_entry_put(&e, kvs_hash_entry_value(&e)), 1) << "own shortened value";
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "abc");
    kvs_hash_entry_value(&e)[0] = '\0';
    EXPECT_STREQ(kvs_hash_get(&t, "k"), "");
    EXPECT_EQ(kvs_hash_entry_del(&e), 0);
}

// After its del the entry is absent, and a put through it inserts again,
// from the caller's key (kept unchanged, as it must be), at the head.
TEST_F(Entry, ReusedAfterItsDel)
{
    const std::string key = "ba";
    ASSERT_EQ(kvs_hash_entry(&e, &t, key.c_str()), 0);
    ASSERT_EQ(kvs_hash_entry_put(&e, "first"), 0);
    ASSERT_EQ(kvs_hash_entry_del(&e), 0);
    EXPECT_EQ(kvs_hash_entry_value(&e), nullptr);
    EXPECT_EQ(kvs_hash_get(&t, "ba"), nullptr);
    EXPECT_EQ(chain(t, 195), Chain{"ab"});
    ASSERT_EQ(kvs_hash_entry_put(&e, "second"), 0);
    EXPECT_STREQ(kvs_hash_get(&t, "ba"), "second");
    EXPECT_EQ(kvs_hash_entry_value(&e), kvs_hash_get(&t, "ba"));
    EXPECT_EQ(chain(t, 195), (Chain{"ba", "ab"}));
    // Removing the head through the entry, then the entry of the other key.
    ASSERT_EQ(kvs_hash_entry_del(&e), 0);
    ASSERT_EQ(kvs_hash_entry(&e, &t, "ab"), 1);
    ASSERT_EQ(kvs_hash_entry_del(&e), 0);
    EXPECT_EQ(chain(t, 195), Chain{});
    EXPECT_EQ(kvs_hash_count(&t), 0);
}

// Once the put has copied the key, the caller's buffer is the caller's
// again: changing it changes nothing in the table or the entry.
TEST_F(Entry, CallersKeyChangedAfterThePut)
{
    char key[] = "k1";
    ASSERT_EQ(kvs_hash_entry(&e, &t, key), 0);
    ASSERT_EQ(kvs_hash_entry_put(&e, "v"), 0);
    key[1] = '2';
    EXPECT_STREQ(kvs_hash_get(&t, "k1"), "v");
    EXPECT_EQ(kvs_hash_get(&t, "k2"), nullptr);
    ASSERT_EQ(kvs_hash_entry_put(&e, "w"), 1);
    EXPECT_STREQ(kvs_hash_get(&t, "k1"), "w");
    EXPECT_EQ(kvs_hash_entry_del(&e), 0);
    EXPECT_EQ(kvs_hash_get(&t, "k1"), nullptr);
    EXPECT_STREQ(kvs_hash_get(&t, "ab"), "1");
}

} // namespace

// SPDX-License-Identifier: MIT
// Saving and loading: result codes, the exact bytes written, the round trip
// of hostile text, and that a load which fails anywhere (bad or cut input,
// a read error, memory running out) leaves the table exactly as it was and
// leaks nothing.  The store is compiled in with the allocation ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "kvs_hash.h"
#include "crc32.h"
#include "support/alloc_ledger.h"
#include "support/file_fixtures.h"
#include "support/scratch_file.h"
#include "support/table_view.h"

using kvs_test::check_invariants;
using kvs_test::file_bytes;
using kvs_test::Folder;
using kvs_test::rest_of;
using kvs_test::Table;
using kvs_test::view;
using Entries = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

namespace {

void put_all(kvs_table *t, const Entries &entries)
{
    for (const auto &[k, v] : entries) {
        ASSERT_GE(kvs_hash_put(t, k.c_str(), v.c_str()), 0) << k;
    }
}

Entries entries_of(const kvs_table &t)
{
    Entries out;
    kvs_iter it;
    EXPECT_EQ(kvs_hash_iter_init(&it, &t), 0);
    const char *k = nullptr;
    const char *v = nullptr;
    while (kvs_hash_iter_next(&it, &k, &v) == 1) {
        out.emplace_back(k, v);
    }
    return out;
}

// A temporary file holding bytes, positioned at its start ("w+b": binary
// on Windows too).
FILE *stream_of(const std::string &bytes)
{
    FILE *f = scratch_file();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::rewind(f);
    return f;
}

std::string saved(const kvs_table &t)
{
    FILE *f = scratch_file();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(kvs_hash_save(&t, f), 0);
    std::rewind(f);
    std::string bytes = rest_of(f);
    std::fclose(f);
    return bytes;
}

int32_t load_bytes(kvs_table *t, const std::string &bytes)
{
    FILE *f = stream_of(bytes);
    const int32_t rc = kvs_hash_load(t, f);
    std::fclose(f);
    return rc;
}

// The ways to load a table's bytes: a stream, memory, and a file by path.
enum class Via { stream, memory, file };

const Via every_way[] = {Via::stream, Via::memory, Via::file};

std::string way_name(Via via)
{
    return via == Via::stream ? "stream" : via == Via::memory ? "memory" : "file";
}

int32_t load_via(Via via, kvs_table *t, const std::string &bytes)
{
    if (via == Via::stream) {
        return load_bytes(t, bytes);
    }
    if (via == Via::memory) {
        return kvs_hash_load_mem(t, bytes.data(), bytes.size());
    }
    Folder folder;
    const std::string path = folder.path("table.kvs");
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return kvs_hash_load_file(t, path.c_str());
}

// Every byte 1 to 255 in order.
std::string all_bytes()
{
    std::string s;
    for (int c = 1; c < 256; c++) {
        s += static_cast<char>(c);
    }
    return s;
}

// The CRC-32 of bytes, bit by bit as the polynomial defines it, apart from
// the store's tables.
uint32_t crc_bits(const std::string &bytes)
{
    uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1U) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

// A table's bytes before its end record, with the end record for count
// records and the right checksum.
std::string sealed(const std::string &body, int count)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc_bits(body)));
    return body + "=" + std::to_string(count) + " " + crc + "\n";
}

// Text that looks like the format itself, control bytes, high bytes, empty
// key and value, keys sharing a slot, and a megabyte key and value.
const Entries hostile = {
    {"", "empty key"},
    {"empty value", ""},
    {"tab\there", "new\nline"},
    {"cr\r\nlf", "\r"},
    {"\n", "\n\n"},
    {"ab", "1"},
    {"ba", "2"},
    {"+3 4\n", sealed("", 0)},
    {"kvs-table 1\n", "kvs-table 2\n"},
    {all_bytes(), all_bytes()},
    {"\x80\xff\xfe", "\xc3\xa9"},
    {"longer than a write buffer", std::string(6000, 'b')},
    {std::string(1 << 20, 'k'), std::string(1 << 20, '\xff')},
};

// Present in the target before the loads below, sharing slot 195 with
// keys of the file.
const Entries before_load = {{"ab", "old"}, {"ab\xff\xff\xff\xff\x04", "other"}, {"zz", "z"}};

// A small saved table: ab and ba share slot 195, Teacher1 sits alone.
const std::string small_file =
    sealed("kvs-table 1\n+0 0\n\n\n+2 1\nba\nB\n+2 3\nab\nA\tA\n+8 2\nTeacher1\nx\n\n", 4);

// A file whose records need the record buffer to grow from empty, to
// double, and to stop at the record's size, then to be reused; and whose
// keys need the index to grow several times.  Of before_load's keys it
// holds ab and zz.
const Entries growing = [] {
    Entries e = {{"ab", std::string(150000, 'v')}, {"new", "n"}, {"zz", "replaced"}};
    for (int i = 0; i < 20; i++) {
        e.emplace_back("k" + std::to_string(i), "v");
    }
    return e;
}();

std::string growing_file()
{
    Table t;
    put_all(&t.t, growing);
    return saved(t.t);
}

TEST(Save, WritesTheFormatInIterationOrder)
{
    Table t;
    put_all(&t.t, {{"Teacher1", "x\n"}, {"", ""}, {"ab", "A\tA"}, {"ba", "B"}});
    EXPECT_EQ(saved(t.t), small_file);

    Table empty;
    EXPECT_EQ(saved(empty.t), "kvs-table 1\n=0 545a8eed\n");
}

// (A table that is not Ready: NotReady in test_inspect.cpp.)
TEST(Save, RefusesNullStream)
{
    Table t;
    EXPECT_EQ(kvs_hash_save(&t.t, nullptr), -1);
}

TEST(Save, FullDeviceGivesMinus2WithTheStreamsError)
{
    FILE *f = std::fopen("/dev/full", "wb");
    if (f == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    Table t;
    put_all(&t.t, {{"k", "v"}});
    const auto before = view(t.t);
    errno = 0;
    EXPECT_EQ(kvs_hash_save(&t.t, f), -2); // the flush fails
    EXPECT_NE(std::ferror(f), 0);
    EXPECT_EQ(errno, ENOSPC);
    std::clearerr(f);
    ASSERT_EQ(std::setvbuf(f, nullptr, _IONBF, 0), 0);
    EXPECT_EQ(kvs_hash_save(&t.t, f), -2); // the first write fails
    EXPECT_TRUE(view(t.t) == before);
    std::fclose(f);
}

// A stream whose error indicator is set, here by reading from a stream
// open only for writing, gives -2 even when every write of the save goes
// through: the indicator is how stdio tells of a write it lost (glibc's
// fwrite to a cookie stream whose write failed reports every byte
// written).  Once it is cleared, the save succeeds.
TEST(Save, StreamInErrorGivesMinus2UntilCleared)
{
    Table t;
    put_all(&t.t, {{"k", "v"}});
    const char *path = "kvs_file_tests_error.kvs";
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::getc(f), EOF);
    if (std::ferror(f) == 0) {
        std::fclose(f);
        std::remove(path);
        GTEST_SKIP() << "this C library sets no error for a read from a write-only stream";
    }
    EXPECT_EQ(kvs_hash_save(&t.t, f), -2);
    std::clearerr(f);
    EXPECT_EQ(kvs_hash_save(&t.t, f), 0);
    std::fclose(f);
    std::remove(path);
}

#if defined(__GLIBC__)
// An unbuffered stream over n bytes of memory fails the first write that
// passes them: every write of a save is made to fail in turn.  Many small
// records, a value of a few KiB and one longer than any buffer, so that
// the writes come from every place a save makes them.
TEST(Save, EveryWriteFailingGivesMinus2)
{
    Table t;
    for (int i = 0; i < 300; i++) {
        put_all(&t.t, {{"key" + std::to_string(i), "value"}});
    }
    put_all(&t.t, {{"ab", std::string(3000, 'm')}, {"ba", std::string(10000, 'l')}});
    const std::string whole = saved(t.t);
    std::vector<char> buf(whole.size());
    for (size_t n = 1; n <= whole.size(); n++) {
        FILE *f = fmemopen(buf.data(), n, "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::setvbuf(f, nullptr, _IONBF, 0), 0);
        EXPECT_EQ(kvs_hash_save(&t.t, f), n < whole.size() ? -2 : 0) << "room for " << n;
        std::fclose(f);
    }
}

// A stream whose nth write (or the first after it of two bytes or more)
// takes one byte less than it is given, and every other write all of it:
// the save must give -2.  (A cookie write returning -1 is no test here:
// glibc 2.36's fwrite then reads past the caller's bytes.)
struct ShortOnce {
    int writes = 0;
    int short_at = 0;
    bool done = false;
};

ssize_t short_once_write(void *cookie, const char *, size_t size)
{
    auto *s = static_cast<ShortOnce *>(cookie);
    if (++s->writes >= s->short_at && !s->done && size >= 2) {
        s->done = true;
        return static_cast<ssize_t>(size - 1);
    }
    return static_cast<ssize_t>(size);
}

TEST(Save, OneShortWriteAmongWholeOnesGivesMinus2)
{
    Table t;
    for (int i = 0; i < 300; i++) {
        put_all(&t.t, {{"key" + std::to_string(i), "value"}});
    }
    put_all(&t.t, {{"ab", std::string(3000, 'm')}, {"ba", std::string(10000, 'l')}});
    const cookie_io_functions_t io = {nullptr, short_once_write, nullptr, nullptr};
    for (int n = 1;; n++) {
        ShortOnce state;
        state.short_at = n;
        FILE *f = fopencookie(&state, "w", io);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::setvbuf(f, nullptr, _IONBF, 0), 0);
        const int32_t rc = kvs_hash_save(&t.t, f);
        std::fclose(f);
        if (!state.done) {
            EXPECT_EQ(rc, 0);
            break;
        }
        EXPECT_EQ(rc, -2) << "write " << n << " short";
    }
}
#endif

TEST(Load, RefusesNullStream)
{
    Table t;
    EXPECT_EQ(kvs_hash_load(&t.t, nullptr), -1);
    EXPECT_EQ(kvs_hash_count(&t.t), 0);
}

TEST(Load, RoundTripKeepsHostileTextOrderAndBytes)
{
    Table original;
    put_all(&original.t, hostile);
    const std::string file = saved(original.t);

    for (const Via via : every_way) {
        SCOPED_TRACE(way_name(via));
        Table copy;
        ASSERT_EQ(load_via(via, &copy.t, file), 0);
        EXPECT_EQ(check_invariants(copy.t), "");
        EXPECT_EQ(kvs_hash_count(&copy.t), static_cast<int32_t>(hostile.size()));
        EXPECT_EQ(entries_of(copy.t), entries_of(original.t));
        EXPECT_EQ(saved(copy.t), file);
    }
}

// The bytes kvs_hash_save_mem writes of a table.
std::string saved_mem(const kvs_table &t)
{
    size_t length = 0;
    EXPECT_EQ(kvs_hash_save_mem(&t, nullptr, 0, &length), -2);
    std::string bytes(length, '\0');
    size_t written = 0;
    EXPECT_EQ(kvs_hash_save_mem(&t, &bytes[0], bytes.size(), &written), 0);
    EXPECT_EQ(written, length);
    return bytes;
}

// Every table the tests here save goes through memory as through a stream:
// the same bytes, which load back from memory to the same table.
TEST(SaveMem, WritesTheBytesOfASaveAndLoadsBack)
{
    const Entries many = [] {
        Entries e;
        for (int i = 0; i < 300; i++) {
            e.emplace_back("key" + std::to_string(i), "value");
        }
        e.emplace_back("ab", std::string(3000, 'm'));
        e.emplace_back("ba", std::string(10000, 'l'));
        return e;
    }();
    for (const Entries &entries :
         {Entries{}, hostile, before_load, many,
          Entries{{"Teacher1", "x\n"}, {"", ""}, {"ab", "A\tA"}, {"ba", "B"}}}) {
        Table t;
        put_all(&t.t, entries);
        const std::string bytes = saved_mem(t.t);
        EXPECT_EQ(bytes, saved(t.t));
        Table back;
        ASSERT_EQ(kvs_hash_load_mem(&back.t, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(entries_of(back.t), entries_of(t.t));
    }
    const std::string file = growing_file();
    Table grown;
    ASSERT_EQ(kvs_hash_load_mem(&grown.t, file.data(), file.size()), 0);
    EXPECT_EQ(saved_mem(grown.t), file);
}

// Room for every length from none to one byte more than needed: -2 with the
// length needed below it, and nothing written past the room given.
TEST(SaveMem, TooLittleRoomGivesMinus2AndTheLengthNeeded)
{
    Table t;
    put_all(&t.t, {{"ab", "A\tA"}, {"longer than a write buffer", std::string(9000, 'b')}});
    const std::string whole = saved(t.t);
    for (size_t room = 0; room <= whole.size() + 1; room++) {
        std::string bytes(whole.size() + 2, '#');
        size_t length = 0;
        const int32_t rc = kvs_hash_save_mem(&t.t, &bytes[0], room, &length);
        ASSERT_EQ(rc, room < whole.size() ? -2 : 0) << "room " << room;
        EXPECT_EQ(length, whole.size());
        ASSERT_EQ(bytes.substr(room), std::string(bytes.size() - room, '#')) << "room " << room;
        if (rc == 0) {
            EXPECT_EQ(bytes.substr(0, whole.size()), whole);
        }
    }
}

TEST(SaveMem, RefusesNullAndUnreadyArgumentsWritingNothing)
{
    Table t;
    kvs_table blank{};
    char bytes[64] = {'#'};
    size_t length = 7;
    EXPECT_EQ(kvs_hash_save_mem(nullptr, bytes, sizeof bytes, &length), -1);
    EXPECT_EQ(kvs_hash_save_mem(&blank, bytes, sizeof bytes, &length), -1);
    EXPECT_EQ(kvs_hash_save_mem(&t.t, nullptr, 1, &length), -1);
    EXPECT_EQ(length, 7U);
    EXPECT_EQ(kvs_hash_save_mem(&t.t, bytes, sizeof bytes, nullptr), -1);
    EXPECT_EQ(bytes[0], '#');
}

TEST(LoadMem, RefusesNullUnreadyAndEmptyInput)
{
    Table t;
    kvs_table blank{};
    EXPECT_EQ(kvs_hash_load_mem(nullptr, small_file.data(), small_file.size()), -1);
    EXPECT_EQ(kvs_hash_load_mem(&blank, small_file.data(), small_file.size()), -1);
    EXPECT_EQ(kvs_hash_load_mem(&t.t, nullptr, small_file.size()), -1);
    EXPECT_EQ(kvs_hash_load_mem(&t.t, nullptr, 0), -3);
    EXPECT_EQ(kvs_hash_load_mem(&t.t, small_file.data(), 0), -3);
    EXPECT_EQ(kvs_hash_count(&t.t), 0);
}

// A file, and memory, hold one table and nothing more: any byte after the
// end record is -3, the table unchanged, whatever the checksum says; a
// stream loads the table and leaves those bytes unread.
TEST(Load, BytesAfterTheTableAreRefusedByFileAndMemory)
{
    const std::string damaged = small_file.substr(0, small_file.size() - 2) + "0\n";
    const std::pair<const char *, std::string> cases[] = {
        {"junk", small_file + "junk"},
        {"a newline", small_file + "\n"},
        {"a zero byte", small_file + std::string(1, '\0')},
        {"a second table", small_file + small_file},
        {"junk after a damaged table", damaged + "junk"},
    };
    for (const auto &[name, input] : cases) {
        SCOPED_TRACE(name);
        for (const Via via : {Via::memory, Via::file}) {
            SCOPED_TRACE(way_name(via));
            Table t;
            put_all(&t.t, before_load);
            const auto before = view(t.t);
            EXPECT_EQ(load_via(via, &t.t, input), -3);
            EXPECT_TRUE(view(t.t) == before);
        }
        Table t;
        FILE *f = stream_of(input);
        EXPECT_EQ(kvs_hash_load(&t.t, f), input.rfind(damaged, 0) == 0 ? -5 : 0);
        EXPECT_EQ(std::ftell(f), static_cast<long>(small_file.size()));
        std::fclose(f);
    }
}

// Present keys have their value replaced in place, other keys go in front
// of their chains, and what the file does not name is kept.
TEST(Load, PutsIntoAFilledTable)
{
    Table t;
    put_all(&t.t, before_load);
    const kvs_node *ab = t.t.buckets[195]->next;
    ASSERT_STREQ(ab->key, "ab");

    ASSERT_EQ(load_bytes(&t.t, small_file), 0);
    EXPECT_EQ(check_invariants(t.t), "");
    EXPECT_EQ(kvs_hash_count(&t.t), 6);
    EXPECT_EQ(kvs_test::chain(t.t, 195),
              (std::vector<std::string>{"ba", "ab\xff\xff\xff\xff\x04", "ab"}));
    EXPECT_EQ(t.t.buckets[195]->next->next, ab);
    EXPECT_STREQ(kvs_hash_get(&t.t, "ab"), "A\tA");
    EXPECT_STREQ(kvs_hash_get(&t.t, "zz"), "z");
    EXPECT_STREQ(kvs_hash_get(&t.t, "Teacher1"), "x\n");
    EXPECT_STREQ(kvs_hash_get(&t.t, ""), "");
}

// A filled table whose chain of slot 400 is long, and a file whose keys
// all fall there, present and new ones interleaved: the new keys go in
// front of the chain in the file's order, the present ones keep their
// places with the file's values, and the rest is untouched.
TEST(Load, PutsIntoALongChainKeepingItsOrder)
{
    // Four bytes adding up to 400, the ith of them.
    const auto key = [](int i) {
        const int a = 50 + i % 100;
        const int b = 50 + i / 100;
        return std::string{static_cast<char>(a), static_cast<char>(b), 100,
                           static_cast<char>(300 - a - b)};
    };
    std::string body = "kvs-table 1\n";
    std::vector<std::string> added;
    for (int i = 399; i >= 100; i--) {
        body += "+4 " + std::to_string(std::to_string(i).size()) + "\n" + key(i) + "\n" +
                std::to_string(i) + "\n";
        if (i % 2 == 1) {
            added.push_back(key(i));
        }
    }
    for (const Via via : {Via::stream, Via::memory}) {
        SCOPED_TRACE(way_name(via));
        Table loaded;
        for (int i = 0; i < 400; i += 2) {
            put_all(&loaded.t, {{key(i), "old"}});
        }
        const std::vector<std::string> own = kvs_test::chain(loaded.t, 400);
        ASSERT_EQ(load_via(via, &loaded.t, sealed(body, 300)), 0);
        std::vector<std::string> expected = added;
        expected.insert(expected.end(), own.begin(), own.end());
        EXPECT_EQ(kvs_test::chain(loaded.t, 400), expected);
        EXPECT_EQ(kvs_hash_count(&loaded.t), 350);
        for (int i = 0; i < 400; i++) {
            const char *value = kvs_hash_get(&loaded.t, key(i).c_str());
            if (i < 100 && i % 2 == 1) {
                EXPECT_EQ(value, nullptr) << i;
                continue;
            }
            ASSERT_NE(value, nullptr) << i;
            EXPECT_EQ(value, i >= 100 ? std::to_string(i) : std::string("old")) << i;
        }
        EXPECT_EQ(check_invariants(loaded.t), "");
    }
}

// Loads input that must be refused into a filled table, from a stream,
// from memory and from a file: the given code, the table exactly as it was
// and nothing leaked.
void expect_refused(const std::string &input, int32_t code)
{
    for (const Via via : every_way) {
        SCOPED_TRACE(way_name(via));
        Table t;
        put_all(&t.t, before_load);
        const auto before = view(t.t);
        const long live = ledger_live();
        EXPECT_EQ(load_via(via, &t.t, input), code);
        EXPECT_TRUE(view(t.t) == before) << "table changed";
        EXPECT_EQ(ledger_live(), live) << "blocks leaked";
    }
}

TEST(Load, FileCutAtEveryByteIsRefused)
{
    for (size_t n = 0; n < small_file.size(); n++) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        expect_refused(small_file.substr(0, n), -3);
    }
}

TEST(Load, MalformedInputIsRefused)
{
    const std::string h = "kvs-table 1\n";
    const std::pair<const char *, std::string> cases[] = {
        {"newer version", sealed("kvs-table 2\n", 0)},
        {"version 10", sealed("kvs-table 10\n", 0)},
        {"other name", sealed("kvs-tablE 1\n", 0)},
        {"header CR LF", sealed("kvs-table 1\r\n", 0)},
        {"unknown record", sealed(h + "*\n", 0)},
        {"end CR LF", h + "=0 545a8eed\r\n"},
        {"end without a checksum", h + "=0\n"},
        {"checksum in capitals", h + "=0 545A8EED\n"},
        {"checksum of 7 digits", h + "=0 545a8ee\n"},
        {"checksum of 9 digits", h + "=0 545a8eed0\n"},
        {"two spaces before the checksum", h + "=0  545a8eed\n"},
        {"count too high", sealed(h + "+1 1\nk\nv\n", 2)},
        {"count too low", sealed(h + "+1 1\nk\nv\n", 0)},
        {"empty length", sealed(h + "+ 0\n\n\n", 1)},
        {"empty count", h + "=\n"},
        {"leading zero", sealed(h + "+01 1\nk\nv\n", 1)},
        {"zero with leading zero", sealed(h + "+1 00\nk\n\n", 1)},
        {"sign", sealed(h + "+-1 1\nk\nv\n", 1)},
        {"letter", sealed(h + "+1x 1\nk\nv\n", 1)},
        {"two spaces", sealed(h + "+1  1\nk\nv\n", 1)},
        {"count of 2^64, 20 digits", h + "=18446744073709551616\n"},
        {"lengths of 19 digits whose sum wraps",
         sealed(h + "+9999999999999999999 8446744073709551617\n\n\n", 1)},
        {"key longer than declared", sealed(h + "+1 1\nkk\nv\n", 1)},
        {"no newline after the key", sealed(h + "+1 1\nkXv\n", 1)},
        {"no newline after the value", sealed(h + "+1 1\nk\nvX", 1)},
        {"value longer than declared", sealed(h + "+1 1\nk\nvv\n", 1)},
        {"value shorter than declared", sealed(h + "+1 2\nk\nv\n", 1)},
        {"zero byte in key", sealed(h + "+1 1\n" + std::string(1, '\0') + "\nv\n", 1)},
        {"zero byte in value", sealed(h + "+1 1\nk\n" + std::string(1, '\0') + "\n", 1)},
        {"key given twice", sealed(h + "+1 1\nk\nv\n+1 1\nk\nw\n", 2)},
        {"declared value far past the end", sealed(h + "+1 100000000000000000\nk\nv\n", 1)},
    };
    for (const auto &[name, input] : cases) {
        SCOPED_TRACE(name);
        expect_refused(input, -3);
    }
}

// A whole table whose bytes changed: every single bit flipped is refused,
// -5 where the file still parses as a table (the CRC-32 finds every error
// of one bit), and a bad record found before the end is -3 whatever the
// checksum says.
TEST(Load, ChangedBytesAreRefusedWithMinus5)
{
    int changed = 0;
    for (size_t i = 0; i < small_file.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string file = small_file;
            file[i] = static_cast<char>(file[i] ^ (1 << bit));
            SCOPED_TRACE("byte " + std::to_string(i) + " bit " + std::to_string(bit));
            Table t;
            put_all(&t.t, before_load);
            const auto before = view(t.t);
            const int32_t rc = load_bytes(&t.t, file);
            EXPECT_TRUE(rc == -3 || rc == -5) << rc;
            EXPECT_TRUE(view(t.t) == before);
            changed += rc == -5 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 8 * 16) << "every bit of the 16 bytes of keys and values at least";

    const std::string h = "kvs-table 1\n";
    const std::pair<std::string, int32_t> cases[] = {
        {h + "+1 1\nk\nv\n=1 00000000\n", -5},
        {h + "+1 1\nk\nv\n=1 ffffffff\n", -5},
        {h + "+1 1\nk\nv\n+1 1\nk\nw\n=2 00000000\n", -3},
        {h + "+1 1\nk\nv\n=2 00000000\n", -3},
        {h + "+1 1\nk\nv\n=1 0000000", -3},
    };
    for (const auto &[input, code] : cases) {
        SCOPED_TRACE(input);
        expect_refused(input, code);
    }
}

// The store's sliced CRC-32 against the bit loop, for every length up to
// a few steps of eight bytes, at every alignment, in one call and split
// in two.
TEST(Crc32, MatchesTheBitLoopAtEveryLengthAndAlignment)
{
    EXPECT_EQ(kvs_internal::crc32(0, "123456789", 9), 0xCBF43926U);
    EXPECT_EQ(kvs_internal::crc32(0, "", 0), 0U);
    std::string bytes;
    uint32_t x = 1;
    for (int i = 0; i < 300; i++) {
        x = x * 1103515245U + 12345U;
        bytes += static_cast<char>(x >> 24);
    }
    for (size_t at = 0; at < 8; at++) {
        for (size_t n = 0; at + n <= bytes.size(); n++) {
            const std::string part = bytes.substr(at, n);
            EXPECT_EQ(kvs_internal::crc32(0, part.data(), n), crc_bits(part)) << at << " " << n;
            const size_t half = n / 2;
            EXPECT_EQ(kvs_internal::crc32(kvs_internal::crc32(0, part.data(), half),
                                          part.data() + half, n - half),
                      crc_bits(part));
        }
    }
}

// A short input declaring a length of 100 MB or near 10^18 is refused at
// its end, having asked for no block larger than its bytes and one read
// step (64 KiB).
TEST(Load, DeclaredLengthsAreNotTrusted)
{
    const std::string h = "kvs-table 1\n";
    for (const std::string &input : {h + "+999999999999999999 0\nab",
                                     h + "+1 999999999999999999\nk\nv", h + "+1 100000000\nk\nv"}) {
        Table t;
        ledger_fail_at(0, 0); // counts calls from here, fails none
        EXPECT_EQ(load_bytes(&t.t, input), -3);
        const long calls = ledger_calls();
        ASSERT_GT(calls, 0);
        for (long i = 0; i < calls; i++) {
            EXPECT_LE(ledger_size(i), static_cast<long>(input.size()) + 64 * 1024)
                << "allocation " << i;
        }
    }
}

#if defined(__GLIBC__)
// An endless stream: the given first bytes, then zero bytes or random ones
// for ever; served counts what the load asked for.
struct Endless {
    std::string first;
    bool random = false;
    uint32_t state = 12345;
    size_t served = 0;
};

ssize_t endless_read(void *cookie, char *buf, size_t size)
{
    auto *e = static_cast<Endless *>(cookie);
    for (size_t i = 0; i < size; i++, e->served++) {
        if (e->served < e->first.size()) {
            buf[i] = e->first[e->served];
        } else {
            e->state = e->state * 1103515245U + 12345U;
            buf[i] = e->random ? static_cast<char>(e->state >> 24) : '\0';
        }
    }
    return static_cast<ssize_t>(size);
}

// A record declaring a length of almost 10^18, followed by zero bytes or
// random bytes without end: refused with -3 in the first read step, the
// table unchanged, having read and allocated little more than one step.
TEST(Load, EndlessStreamAfterAHugeLengthIsRefusedInOneStep)
{
    const cookie_io_functions_t io = {endless_read, nullptr, nullptr, nullptr};
    for (const std::string line : {"+999999999999999999 0\n", "+1 999999999999999999\nk\n"}) {
        for (const bool random : {false, true}) {
            SCOPED_TRACE(line + (random ? " then random bytes" : " then zero bytes"));
            Endless source;
            source.first = "kvs-table 1\n" + line;
            source.random = random;
            FILE *f = fopencookie(&source, "r", io);
            ASSERT_NE(f, nullptr);
            Table t;
            put_all(&t.t, before_load);
            const auto before = view(t.t);
            ledger_fail_at(0, 0);
            EXPECT_EQ(kvs_hash_load(&t.t, f), -3);
            const long calls = ledger_calls();
            for (long i = 0; i < calls; i++) {
                EXPECT_LE(ledger_size(i), 64 * 1024 + 64) << "allocation " << i;
            }
            EXPECT_LE(source.served, size_t{3} * 64 * 1024);
            EXPECT_TRUE(view(t.t) == before);
            std::fclose(f);
        }
    }
}
#endif

// A record declared far longer than its input, followed by n bytes of its
// key: the load holds at most twice the bytes of that record read and one
// read step of 64 KiB, at every moment, growing its buffer included.
TEST(Load, MemoryStaysWithinTwiceTheLongestRecordAndOneStep)
{
    const std::string line = "+999999999999999999 0\n";
    for (const size_t n : {size_t{1} << 20, size_t{4} << 20, size_t{16} << 20}) {
        SCOPED_TRACE(std::to_string(n) + " bytes after the record's line");
        FILE *f = stream_of("kvs-table 1\n" + line + std::string(n, 'k'));
        Table t;
        ledger_bytes_start();
        EXPECT_EQ(kvs_hash_load(&t.t, f), -3);
        const long peak = ledger_bytes_peak();
        std::fclose(f);
        ASSERT_GT(peak, 0);
        EXPECT_LE(peak, static_cast<long>(2 * (line.size() + n) + 64 * 1024));
    }
}

// A long record, then keys that all share one slot: what the load holds
// beyond its entries stays within twice that record and one step, plus
// fewer than 6 pointers a key for the index of the keys.
TEST(Load, MemoryOfManyKeysIsTheirEntriesAndTheIndex)
{
    Table t;
    const std::string long_value(100000, 'v');
    put_all(&t.t, {{"first", long_value}});
    const int keys = 3000;
    for (int i = 0; i < keys; i++) {
        // Four bytes that add up to 400: slot 400 for all.
        const int a = 50 + i % 100;
        const int b = 50 + i / 100;
        const char key[] = {static_cast<char>(a), static_cast<char>(b), 100,
                            static_cast<char>(300 - a - b), '\0'};
        ASSERT_EQ(kvs_hash_set(&t.t, key, "v"), 0) << i;
    }
    const size_t entries =
        sizeof(kvs_node) + 6 + long_value.size() + 1 + keys * (sizeof(kvs_node) + 5 + 2);
    const size_t longest = std::string("+5 100000\n").size() + 6 + long_value.size() + 1;
    const size_t index = 6 * sizeof(void *) * (keys + 1);
    const std::string file = saved(t.t);
    for (const Via via : {Via::stream, Via::memory}) {
        SCOPED_TRACE(way_name(via));
        Table back;
        ledger_bytes_start();
        ASSERT_EQ(load_via(via, &back.t, file), 0);
        const long peak = ledger_bytes_peak();
        ASSERT_GT(peak, 0);
        EXPECT_LE(static_cast<size_t>(peak), entries + 2 * longest + 64 * 1024 + index);
    }
}

TEST(Load, ReadsOneTableAndStopsJustAfterIt)
{
    Table a;
    put_all(&a.t, {{"a", "1"}, {"shared", "from a"}});
    Table b;
    put_all(&b.t, {{"b", "2"}, {"shared", "from b"}});
    const std::string first = saved(a.t);
    FILE *f = stream_of(first + saved(b.t));

    Table one;
    Table two;
    ASSERT_EQ(kvs_hash_load(&one.t, f), 0);
    EXPECT_EQ(std::ftell(f), static_cast<long>(first.size()));
    ASSERT_EQ(kvs_hash_load(&two.t, f), 0);
    EXPECT_EQ(entries_of(one.t), entries_of(a.t));
    EXPECT_EQ(entries_of(two.t), entries_of(b.t));
    EXPECT_EQ(kvs_hash_load(&two.t, f), -3);
    EXPECT_EQ(entries_of(two.t), entries_of(b.t));
    std::fclose(f);
}

#ifndef _WIN32
// A pipe whose writer stays open, read without waiting: reading past the
// table, or before its end, would fail with EAGAIN.
FILE *open_pipe(const std::string &bytes, int *writer)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    *writer = fds[1];
    return fdopen(fds[0], "rb");
}

TEST(Load, FromAnOpenPipeReadsNothingPastTheTable)
{
    int writer = -1;
    FILE *f = open_pipe(small_file, &writer);
    Table t;
    EXPECT_EQ(kvs_hash_load(&t.t, f), 0);
    EXPECT_EQ(kvs_hash_count(&t.t), 4);
    EXPECT_EQ(std::ferror(f), 0);
    std::fclose(f);
    close(writer);
}

// A stream whose error indicator is set (here by a read that found nothing
// on a pipe read without waiting) gives -4 at once and reads nothing, even
// once a whole table is waiting; cleared, it loads.
TEST(Load, StreamInErrorGivesMinus4ReadingNothing)
{
    int writer = -1;
    FILE *f = open_pipe("", &writer);
    EXPECT_EQ(std::getc(f), EOF);
    ASSERT_NE(std::ferror(f), 0);
    ASSERT_EQ(write(writer, small_file.data(), small_file.size()),
              static_cast<ssize_t>(small_file.size()));
    Table t;
    EXPECT_EQ(kvs_hash_load(&t.t, f), -4);
    EXPECT_EQ(kvs_hash_count(&t.t), 0);
    std::clearerr(f);
    EXPECT_EQ(kvs_hash_load(&t.t, f), 0) << "every byte still in the pipe";
    EXPECT_EQ(kvs_hash_count(&t.t), 4);
    std::fclose(f);
    close(writer);
}

// The load holds the stream's lock only while it runs: another thread can
// take it afterwards, after a whole table and after a refused one.
TEST(Load, LeavesTheStreamUnlocked)
{
#ifdef KVS_TEST_NO_THREADS
    GTEST_SKIP() << "this build's emulator cannot start a thread";
#endif
    const std::pair<std::string, int32_t> cases[] = {{small_file, 0},
                                                     {small_file.substr(0, 20), -3}};
    for (const auto &[input, code] : cases) {
        FILE *f = stream_of(input);
        Table t;
        EXPECT_EQ(kvs_hash_load(&t.t, f), code);
        int taken = -1;
        std::thread([&] {
            taken = ftrylockfile(f);
            if (taken == 0) {
                funlockfile(f);
            }
        }).join();
        EXPECT_EQ(taken, 0);
        std::fclose(f);
    }
}

// The same pipe cut short: every cut is a read error, not the end of the
// input, and leaves the table as it was.
TEST(Load, ReadErrorAtEveryByteGivesMinus4)
{
    for (size_t n = 0; n < small_file.size(); n++) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        int writer = -1;
        FILE *f = open_pipe(small_file.substr(0, n), &writer);
        Table t;
        put_all(&t.t, before_load);
        const auto before = view(t.t);
        EXPECT_EQ(kvs_hash_load(&t.t, f), -4);
        EXPECT_TRUE(view(t.t) == before);
        std::fclose(f);
        close(writer);
    }
}
#endif

TEST(Load, DirectoryGivesReadError)
{
    FILE *f = std::fopen(".", "rb");
    if (f == nullptr) {
        GTEST_SKIP() << "this platform does not open a directory as a stream";
    }
    Table t;
    EXPECT_EQ(kvs_hash_load(&t.t, f), -4);
    std::fclose(f);
}

// Runs a load with allocation n failing (and every later one with
// and_later); true once n passed the allocations the load makes.
bool load_failing(Via via, const std::string &file, long n, bool and_later)
{
    Table t;
    put_all(&t.t, before_load);
    const auto before = view(t.t);
    const long live = ledger_live();
    FILE *f = stream_of(file);
    ledger_fail_at(n, and_later ? 1 : 0);
    const int32_t rc = via == Via::stream ? kvs_hash_load(&t.t, f)
                                          : kvs_hash_load_mem(&t.t, file.data(), file.size());
    const bool completed = ledger_calls() < n;
    ledger_fail_at(0, 0);
    std::fclose(f);
    if (completed) {
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(kvs_hash_get(&t.t, "zz"), "replaced");
        // The new entries; replaced values were released.
        EXPECT_EQ(ledger_live(), live + 3 * static_cast<long>(growing.size() - 2));
    } else {
        EXPECT_EQ(rc, -2) << "allocation " << n;
        EXPECT_TRUE(view(t.t) == before) << "allocation " << n;
        EXPECT_EQ(ledger_live(), live) << "allocation " << n;
    }
    return completed;
}

// Every allocation in turn: the record buffer's, the index's as it grows,
// and each entry's.
TEST(Load, EachAllocationFailingGivesMinus2AndChangesNothing)
{
    ASSERT_EQ(ledger_wrapped(), 1);
    const std::string file = growing_file();
    for (const Via via : {Via::stream, Via::memory}) {
        for (const bool and_later : {false, true}) {
            SCOPED_TRACE(way_name(via) + (and_later ? ", and every later one" : ""));
            long n = 1;
            while (!load_failing(via, file, n, and_later)) {
                n++;
            }
            const long index_grows = 5; // to 2, 4, 8, 16, 32, 64 places for 23 keys
            EXPECT_GT(n, 3 * static_cast<long>(growing.size()) + index_grows);
        }
    }
}

// A table one short of INT32_MAX entries takes one new key, not two; a
// present key does not count.
TEST(Load, RefusesToPassInt32MaxEntries)
{
    Table t;
    put_all(&t.t, {{"k", "v"}});
    const int32_t fake = INT32_MAX - 2; // entries the count pretends to hold
    t.t.count += fake;
    const auto before = view(t.t);
    EXPECT_EQ(load_bytes(&t.t, sealed("kvs-table 1\n+1 1\na\n1\n+1 1\nb\n2\n", 2)), -2);
    EXPECT_TRUE(view(t.t) == before);
    EXPECT_EQ(load_bytes(&t.t, sealed("kvs-table 1\n+1 1\nk\nw\n+1 1\na\n1\n", 2)), 0);
    EXPECT_EQ(t.t.count, INT32_MAX);
    EXPECT_STREQ(kvs_hash_get(&t.t, "k"), "w");
    t.t.count -= fake;
    EXPECT_EQ(check_invariants(t.t), "");
}

// A save over an existing file replaces it with the table's bytes, exactly
// as a save to a stream writes them, and leaves no other file; a load by
// path reads it back.  Run under Wine too, where the rename is MoveFileExW.
TEST(SaveFile, ReplacesTheFileAndLoadsBack)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table first;
    put_all(&first.t, hostile);
    Table second;
    put_all(&second.t, {{"ab", "A\tA"}, {"only in the second", "2"}});
    for (const Table *t : {&first, &second, &first}) {
        ASSERT_EQ(kvs_hash_save_file(&t->t, path.c_str()), 0);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"table.kvs"});
        EXPECT_EQ(file_bytes(path), saved(t->t));
        Table back;
        ASSERT_EQ(kvs_hash_load_file(&back.t, path.c_str()), 0);
        EXPECT_EQ(entries_of(back.t), entries_of(t->t));
    }
}

TEST(SaveFile, RefusesNullPathMakingNothing)
{
    Folder folder;
    Table t;
    EXPECT_EQ(kvs_hash_save_file(&t.t, nullptr), -1);
    EXPECT_EQ(kvs_hash_load_file(&t.t, nullptr), -1);
    EXPECT_EQ(kvs_hash_count(&t.t), 0);
    EXPECT_TRUE(folder.names().empty());
}

// A path in a missing folder gives -2, and a path that names a folder -1
// (test_save_path.cpp has the rest of what a save does not replace), and
// nothing is left behind in the folder that exists.
TEST(SaveFile, FailureLeavesNoFile)
{
    Folder folder;
    fs::create_directory(folder.dir / "sub");
    Table t;
    put_all(&t.t, {{"k", "v"}});
    errno = 0;
    EXPECT_EQ(kvs_hash_save_file(&t.t, folder.path("missing/table.kvs").c_str()), -2);
#ifndef _WIN32
    EXPECT_EQ(errno, ENOENT);
#endif
    EXPECT_EQ(kvs_hash_save_file(&t.t, folder.path("sub").c_str()), -1);
    EXPECT_TRUE(fs::is_directory(folder.dir / "sub"));
    EXPECT_TRUE(fs::is_empty(folder.dir / "sub"));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"sub"});
}

// A file that cannot be opened is -4 with the open's errno, so a first run
// (ENOENT) can be told from a failure; the table is untouched.
TEST(LoadFile, MissingFileGivesMinus4AndENOENT)
{
    Folder folder;
    Table t;
    put_all(&t.t, before_load);
    const auto before = view(t.t);
    errno = 0;
    EXPECT_EQ(kvs_hash_load_file(&t.t, folder.path("none.kvs").c_str()), -4);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(view(t.t) == before);
}

#ifndef _WIN32
fs::perms perms_of(const std::string &path)
{
    return fs::status(path).permissions();
}

// A replaced file keeps its permission bits; a new one gets 0666 less the
// umask, as fopen gives.
TEST(SaveFile, KeepsTheReplacedFilesPermissionBits)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    put_all(&t.t, {{"k", "v"}});
    const mode_t mask = umask(027);
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    umask(mask);
    EXPECT_EQ(perms_of(path), static_cast<fs::perms>(0640));
    for (const int mode : {0600, 0604, 0755}) {
        fs::permissions(path, static_cast<fs::perms>(mode));
        ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
        EXPECT_EQ(perms_of(path), static_cast<fs::perms>(mode));
    }
}

// A symbolic link is replaced by the new file, with its target's bits; the
// target keeps its bytes.
TEST(SaveFile, ReplacesASymbolicLinkNotItsTarget)
{
    Folder folder;
    const std::string target = folder.path("target.kvs");
    const std::string link = folder.path("link.kvs");
    Table old;
    put_all(&old.t, {{"old", "1"}});
    ASSERT_EQ(kvs_hash_save_file(&old.t, target.c_str()), 0);
    fs::permissions(target, static_cast<fs::perms>(0604));
    fs::create_symlink("target.kvs", link);
    Table t;
    put_all(&t.t, {{"new", "2"}});
    ASSERT_EQ(kvs_hash_save_file(&t.t, link.c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(perms_of(link), static_cast<fs::perms>(0604));
    EXPECT_EQ(file_bytes(link), saved(t.t));
    EXPECT_EQ(file_bytes(target), saved(old.t));
}

// A folder the saver may not write to (a read-only mount acts alike, with
// EROFS; the ledger's test fails the open with it): -2 with EACCES, the old
// file as it was.  Root may write anywhere, so the check needs another user.
TEST(SaveFile, ReadOnlyFolderGivesMinus2)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes to a read-only folder";
    }
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    put_all(&t.t, {{"k", "v"}});
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const std::string before = file_bytes(path);
    fs::permissions(folder.dir, static_cast<fs::perms>(0555));
    put_all(&t.t, {{"k2", "v2"}});
    errno = 0;
    EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
    EXPECT_EQ(errno, EACCES);
    fs::permissions(folder.dir, static_cast<fs::perms>(0755));
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"table.kvs"});
}
#endif

} // namespace

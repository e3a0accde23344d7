// SPDX-License-Identifier: MIT
// libFuzzer entry for the loader: the input is a file to load into a table
// that already holds entries, from a stream (kvs_hash_load) and from memory
// (kvs_hash_load_mem).  Whatever the input, each load gives 0, or a refusal
// that leaves the table exactly as it was and leaks nothing; what loads
// must come back unchanged from a save and a load into an empty table, and
// save again to the same bytes, also through kvs_hash_save_mem.  The two
// loads agree, code and table, but where bytes follow a whole table, which
// memory refuses with -3 and the stream leaves unread.  Each input is then
// loaded once more, from one or the other, with one allocation failing
// (chosen from the input's bytes, with or without every later one): that
// must give -2 and change nothing.
//
// Most inputs have the right checksum written into their end record before
// they are loaded, so that a mutation reaches the record parser rather than
// stopping at -5; one in eight is loaded as it is, so -5 is fuzzed too.
//
// Speed: the filled table is made once and kept while loads are refused (a
// refused load must leave it as it was, which is checked), and "as it was"
// is checked against a snapshot of its chain heads and entries, without a
// walk of the 1024 chains; a new one is made only after a load that
// succeeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "kvs_hash.h"
#include "support/alloc_ledger.h"
#include "support/table_view.h"

// open_memstream's buffer comes from the C library's own malloc, which the
// ledger does not see: it is released past the ledger too.
extern "C" void
__real_free(void *ptr); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "load check failed: %s\n", what);
        std::abort();
    }
}

// Keys a small input is likely to name, two of them sharing slot 195.
void fill(kvs_table *t)
{
    check(init_hashtable(t) == 0, "init");
    const char *const keys[] = {"a", "ab", "ba", "k", ""};
    for (const char *k : keys) {
        check(kvs_hash_set(t, k, "before") == 0, "fill");
    }
}

// The filled table and what it holds: its chain heads, and each entry's
// record, pointers and text.  Equal snapshots mean equal chains, as a chain
// is its head and its entries' links.
struct Filled {
    kvs_table t{};
    std::vector<kvs_node *> heads;
    kvs_test::TableView entries;
};

void make_filled(Filled *f)
{
    fill(&f->t);
    f->heads.assign(f->t.buckets, f->t.buckets + KVS_BUCKET_COUNT);
    f->entries = kvs_test::view(f->t);
}

bool unchanged(const Filled &f)
{
    if (f.t.buckets != f.entries.buckets || f.t.count != f.entries.count ||
        std::memcmp(f.t.buckets, f.heads.data(), KVS_BUCKET_COUNT * sizeof(kvs_node *)) != 0) {
        return false;
    }
    for (const kvs_test::EntryView &e : f.entries.entries) {
        if (e.node->key != e.key_ptr || e.node->value != e.value_ptr || e.key != e.node->key ||
            e.value != e.node->value) {
            return false;
        }
    }
    // Each entry still links to the next of its chain, the last to none.
    const std::vector<kvs_test::EntryView> &all = f.entries.entries;
    for (size_t i = 0; i < all.size(); i++) {
        const bool last = i + 1 == all.size() || all[i + 1].slot != all[i].slot;
        if (all[i].node->next != (last ? nullptr : all[i + 1].node)) {
            return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> entries(const kvs_table &t)
{
    std::vector<std::pair<std::string, std::string>> out;
    kvs_iter it;
    kvs_hash_iter_init(&it, &t);
    const char *k = nullptr;
    const char *v = nullptr;
    while (kvs_hash_iter_next(&it, &k, &v) == 1) {
        out.emplace_back(k, v);
    }
    return out;
}

std::string saved(const kvs_table &t)
{
    char *bytes = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&bytes, &size);
    check(f != nullptr, "open_memstream");
    check(kvs_hash_save(&t, f) == 0, "save");
    std::fclose(f);
    std::string out(bytes, size);
    __real_free(bytes);
    return out;
}

// kvs_hash_save_mem gives the bytes of kvs_hash_save, and with a byte too
// few gives -2 and the length, writing nothing past its room.
void check_save_mem(const kvs_table &t, const std::string &file)
{
    size_t length = 0;
    check(kvs_hash_save_mem(&t, nullptr, 0, &length) == -2 && length == file.size(),
          "save_mem asked for the length");
    std::string bytes(file.size() + 1, '#');
    check(kvs_hash_save_mem(&t, bytes.data(), file.size() - 1, &length) == -2 &&
              length == file.size() && bytes.substr(file.size() - 1) == "##",
          "save_mem a byte short");
    check(kvs_hash_save_mem(&t, bytes.data(), file.size(), &length) == 0 && length == file.size() &&
              bytes == file + "#",
          "save_mem gives save's bytes");
}

// A load from a stream over file, or from memory; *read is set to the bytes
// the stream load read.
int32_t load(kvs_table *t, const std::string &file, bool from_memory, size_t *read = nullptr)
{
    if (from_memory) {
        return kvs_hash_load_mem(t, file.data(), file.size());
    }
    FILE *f = fmemopen(const_cast<char *>(file.data()), file.size(), "rb");
    check(f != nullptr, "fmemopen");
    const int32_t rc = kvs_hash_load(t, f);
    if (read != nullptr) {
        *read = static_cast<size_t>(std::ftell(f));
    }
    std::fclose(f);
    return rc;
}

// Writes the CRC-32 of the bytes before the last "=" followed by digits, a
// space and eight more bytes over those eight bytes, if there is one.
void seal(std::string *file)
{
    for (size_t at = file->rfind('='); at != std::string::npos && at > 0;
         at = file->rfind('=', at - 1)) {
        size_t p = at + 1;
        while (p < file->size() && (*file)[p] >= '0' && (*file)[p] <= '9') {
            p++;
        }
        if (p > at + 1 && p + 9 <= file->size() && (*file)[p] == ' ') {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08x",
                          static_cast<unsigned>(kvs_internal::crc32(0, file->data(), at)));
            file->replace(p + 1, 8, hex, 8);
            return;
        }
    }
}

// A load that gave 0: the table keeps its invariants, and its entries
// come back from a save and a load into an empty table, saving again to
// the same bytes.
void check_loaded(const kvs_table &t)
{
    check(kvs_test::check_invariants(t).empty(), "invariants after a load");
    const std::string file = saved(t);
    check_save_mem(t, file);
    kvs_table copy{};
    check(init_hashtable(&copy) == 0, "init");
    check(load(&copy, file, false) == 0, "saved table loads");
    check(entries(copy) == entries(t), "entries after save and load");
    check(saved(copy) == file, "saved again, same bytes");
    dest_hashtable(&copy);
}

// How one load went: its code, the allocations it made, the bytes a stream
// load read, and the saved bytes of the table it gave when it gave 0.
struct Outcome {
    int32_t rc = 0;
    long calls = 0;
    size_t read = 0;
    std::string table;
};

// Loads file into the filled table, from memory or a stream, with
// allocation fail_at failing (0: none).  A refused load must leave the
// table as it was and leak nothing.
Outcome load_checked(Filled *f, const std::string &file, bool from_memory, long fail_at, bool later)
{
    Outcome out;
    const long live = ledger_live();
    ledger_fail_at(fail_at, later ? 1 : 0);
    out.rc = load(&f->t, file, from_memory, &out.read);
    out.calls = ledger_calls();
    ledger_fail_at(0, 0);
    if (out.rc != 0) {
        check(out.rc == -2 || out.rc == -3 || out.rc == -5, "refusal code");
        check(unchanged(*f), "table changed by a refused load");
        check(ledger_live() == live, "blocks leaked by a refused load");
        return out;
    }
    if (fail_at == 0) {
        check_loaded(f->t);
        out.table = saved(f->t);
    }
    dest_hashtable(&f->t);
    make_filled(f);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0; // fmemopen needs a byte; the unit tests load empty input
    }
    static Filled filled;
    if (filled.t.buckets == nullptr) {
        make_filled(&filled);
    }
    uint32_t hash = 2166136261U;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 16777619U;
    }
    std::string file(reinterpret_cast<const char *>(data), size);
    if (hash % 8 != 0) {
        seal(&file);
    }
    const Outcome stream = load_checked(&filled, file, false, 0, false);
    check(stream.rc != -2, "out of memory with no allocation failing");
    const Outcome memory = load_checked(&filled, file, true, 0, false);
    const bool whole = stream.rc == 0 || stream.rc == -5;
    const int32_t expected = whole && stream.read < file.size() ? -3 : stream.rc;
    check(memory.rc == expected, "the load from memory gives the stream's code");
    check(memory.table == (expected == 0 ? stream.table : ""), "both loads give one table");
    const bool from_memory = (hash & 0x40000000U) != 0;
    const long calls = from_memory ? memory.calls : stream.calls;
    if (calls > 0) {
        const long n = 1 + static_cast<long>((hash >> 3) % static_cast<uint32_t>(calls));
        check(load_checked(&filled, file, from_memory, n, (hash & 0x80000000U) != 0).rc == -2,
              "a failed allocation gives -2");
    }
    return 0;
}

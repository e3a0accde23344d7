// SPDX-License-Identifier: MIT
// libFuzzer entry for the loader: the input is a file to load into a table
// that already holds entries.  Whatever the input, the load gives 0, or a
// refusal that leaves the table exactly as it was and leaks nothing; what
// loads must come back unchanged from a save and a load into an empty
// table, and save again to the same bytes.  Each input is then loaded once
// more with one allocation failing (chosen from the input's bytes, with or
// without every later one): that must give -2 and change nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

int32_t load(kvs_table *t, const void *data, size_t size)
{
    FILE *f = fmemopen(const_cast<void *>(data), size, "rb");
    check(f != nullptr, "fmemopen");
    const int32_t rc = kvs_hash_load(t, f);
    std::fclose(f);
    return rc;
}

// Loads the input into a filled table with allocation fail_at failing (0:
// none); gives the code and the allocations the load made.
std::pair<int32_t, long> load_checked(const uint8_t *data, size_t size, long fail_at, bool later)
{
    kvs_table t{};
    fill(&t);
    const kvs_test::TableView before = kvs_test::view(t);
    const long live = ledger_live();
    ledger_fail_at(fail_at, later ? 1 : 0);
    const int32_t rc = load(&t, data, size);
    const long calls = ledger_calls();
    ledger_fail_at(0, 0);
    check(kvs_test::check_invariants(t).empty(), "invariants after a load");
    if (rc != 0) {
        check(rc == -2 || rc == -3, "refusal code");
        check(kvs_test::view(t) == before, "table changed by a refused load");
        check(ledger_live() == live, "blocks leaked by a refused load");
    } else if (fail_at == 0) {
        const std::string file = saved(t);
        kvs_table copy{};
        check(init_hashtable(&copy) == 0, "init");
        check(load(&copy, file.data(), file.size()) == 0, "saved table loads");
        check(entries(copy) == entries(t), "entries after save and load");
        check(saved(copy) == file, "saved again, same bytes");
        dest_hashtable(&copy);
    }
    dest_hashtable(&t);
    return {rc, calls};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0; // fmemopen needs a byte; the unit tests load empty input
    }
    const auto [rc, calls] = load_checked(data, size, 0, false);
    check(rc != -2, "out of memory with no allocation failing");
    uint32_t hash = 2166136261U;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 16777619U;
    }
    const long n = 1 + static_cast<long>(hash % static_cast<uint32_t>(calls));
    check(load_checked(data, size, n, (hash & 0x80000000U) != 0).first == -2,
          "a failed allocation gives -2");
    return 0;
}

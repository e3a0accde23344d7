// SPDX-License-Identifier: MIT
// What real programs do to a value, done (a) with the functions kvs had
// before entries and (b) with an entry:
//   flip     a flag in the value's leading byte flipped: (a) kvs_hash_get,
//            a copy with that byte flipped, kvs_hash_put; (b) kvs_hash_entry
//            and a write in place;
//   replace  a value replaced unless the present value's level (its leading
//            byte) is higher, which it never is here, so every operation
//            replaces: (a) kvs_hash_get then kvs_hash_put; (b) kvs_hash_entry
//            then kvs_hash_entry_put;
//   append   text appended to the value (started over once it is 48 bytes
//            long, so that values keep their size): (a) kvs_hash_get, the
//            joined copy, kvs_hash_put; (b) kvs_hash_entry, the joined copy,
//            kvs_hash_entry_put.
// on the demo's five keys and on 1,000 user:NNNNNN keys, which share about
// 55 slots and so walk chains of some 18 entries.
//
// Built twice.  kvs_bench_entry times each pattern with Google Benchmark
// (names entry/PATTERN/WAY/SET, WAY before or entry).  kvs_entry_counts,
// built with KVS_ENTRY_COUNTS, links the store in with malloc, calloc and
// realloc wrapped, and kvs_hash_get, kvs_hash_put and kvs_hash_entry,
// the calls here that walk a chain (each walks exactly one; an entry's put
// and a write in place walk none): it runs every pattern over each set's
// keys and prints one line per pattern, way and set,
//   SET PATTERN WAY OPERATIONS WALKS ALLOCATIONS
// which bench/entries.py turns into the report's table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "key_sets.h"

#if !defined(KVS_ENTRY_COUNTS)
#include <benchmark/benchmark.h>
#endif

namespace {

// Every value starts as a flag byte, a level byte of '5' and six more.
const char *const initial = "05value!";

// The replacement of the replace pattern: its level equals the present one,
// so the present value never outranks it.
const char *const replacement = "55other!";

// The append pattern's text, and the length past which a value starts over.
const char *const tail = ",item";
const std::size_t longest = 48;

char flipped(char flag)
{
    return flag == '0' ? '1' : '0';
}

// Each pattern, both ways.  buf is the caller's, reused, so that building a
// value allocates nothing once it is large enough.
void flip_before(kvs_table *t, const char *key, std::string &buf)
{
    const char *v = kvs_hash_get(t, key);
    if (v != nullptr) {
        buf.assign(v);
        buf[0] = flipped(buf[0]);
        (void)kvs_hash_put(t, key, buf.c_str());
    }
}

void flip_entry(kvs_table *t, const char *key, std::string &)
{
    kvs_entry e;
    if (kvs_hash_entry(&e, t, key) == 1) {
        char *v = kvs_hash_entry_value(&e);
        v[0] = flipped(v[0]);
    }
}

void replace_before(kvs_table *t, const char *key, std::string &)
{
    const char *v = kvs_hash_get(t, key);
    if (v == nullptr || v[1] <= replacement[1]) {
        (void)kvs_hash_put(t, key, replacement);
    }
}

void replace_entry(kvs_table *t, const char *key, std::string &)
{
    kvs_entry e;
    const int32_t found = kvs_hash_entry(&e, t, key);
    if (found == 0 || (found == 1 && kvs_hash_entry_value(&e)[1] <= replacement[1])) {
        (void)kvs_hash_entry_put(&e, replacement);
    }
}

// The value joined with tail, or started over from initial when long.
void joined(std::string &buf, const char *old)
{
    buf.assign(old);
    if (buf.size() >= longest) {
        buf.assign(initial);
    }
    buf += tail;
}

void append_before(kvs_table *t, const char *key, std::string &buf)
{
    const char *v = kvs_hash_get(t, key);
    joined(buf, v != nullptr ? v : "");
    (void)kvs_hash_put(t, key, buf.c_str());
}

void append_entry(kvs_table *t, const char *key, std::string &buf)
{
    kvs_entry e;
    if (kvs_hash_entry(&e, t, key) >= 0) {
        const char *v = kvs_hash_entry_value(&e);
        joined(buf, v != nullptr ? v : "");
        (void)kvs_hash_entry_put(&e, buf.c_str());
    }
}

using Op = void (*)(kvs_table *, const char *, std::string &);

struct Pattern {
    const char *name;
    const char *way;
    Op op;
};

const Pattern patterns[] = {
    {"flip", "before", flip_before},       {"flip", "entry", flip_entry},
    {"replace", "before", replace_before}, {"replace", "entry", replace_entry},
    {"append", "before", append_before},   {"append", "entry", append_entry},
};

std::vector<kvs_bench::KeySet> key_sets()
{
    return {
        kvs_bench::make_set("demo", {"Teacher1", "Teacher2", "Teacher3", "Teacher4", "Teacher5"}),
        kvs_bench::make_set("user1000", kvs_bench::user_keys(1000))};
}

// A Ready table holding every key of set with the initial value.
void fill(kvs_table *t, const kvs_bench::KeySet &set)
{
    if (init_hashtable(t) != 0) {
        std::fputs("bench_entry: out of memory\n", stderr);
        std::exit(1);
    }
    for (const std::string &k : set.keys) {
        (void)kvs_hash_set(t, k.c_str(), initial);
    }
}

} // namespace

#if defined(KVS_ENTRY_COUNTS)

// The wraps: each counts, then calls the real function.
namespace {
long walks = 0;
long allocations = 0;
} // namespace

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t n, std::size_t size);
void *__real_realloc(void *p, std::size_t size);
char *__real_kvs_hash_get(const kvs_table *table, const char *key);
int32_t __real_kvs_hash_put(kvs_table *table, const char *key, const char *value);
int32_t __real_kvs_hash_entry(kvs_entry *entry, kvs_table *table, const char *key);

void *__wrap_malloc(std::size_t size)
{
    allocations++;
    return __real_malloc(size);
}
void *__wrap_calloc(std::size_t n, std::size_t size)
{
    allocations++;
    return __real_calloc(n, size);
}
void *__wrap_realloc(void *p, std::size_t size)
{
    allocations++;
    return __real_realloc(p, size);
}
char *__wrap_kvs_hash_get(const kvs_table *table, const char *key)
{
    walks++;
    return __real_kvs_hash_get(table, key);
}
int32_t __wrap_kvs_hash_put(kvs_table *table, const char *key, const char *value)
{
    walks++;
    return __real_kvs_hash_put(table, key, value);
}
int32_t __wrap_kvs_hash_entry(kvs_entry *entry, kvs_table *table, const char *key)
{
    walks++;
    return __real_kvs_hash_entry(entry, table, key);
}
}

int main()
{
    std::string buf;
    buf.reserve(2 * longest);
    for (const kvs_bench::KeySet &set : key_sets()) {
        for (const Pattern &p : patterns) {
            kvs_table t{};
            fill(&t, set);
            // 20 rounds over the keys: the append pattern starts over at
            // its ninth, so every step of its cycle is counted alike.
            const long rounds = 20;
            walks = 0;
            allocations = 0;
            for (long r = 0; r < rounds; r++) {
                for (const std::string &k : set.probe) {
                    p.op(&t, k.c_str(), buf);
                }
            }
            std::printf("%s %s %s %ld %ld %ld\n", set.name.c_str(), p.name, p.way,
                        rounds * static_cast<long>(set.probe.size()), walks, allocations);
            dest_hashtable(&t);
        }
    }
    return 0;
}

#else

namespace {

void bm_pattern(benchmark::State &state, Op op, const kvs_bench::KeySet *set)
{
    kvs_table t{};
    fill(&t, *set);
    std::string buf;
    buf.reserve(2 * longest);
    std::size_t i = 0;
    const std::size_t n = set->probe.size();
    for (auto _ : state) {
        op(&t, set->probe[i].c_str(), buf);
        i = i + 1 == n ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    dest_hashtable(&t);
}

} // namespace

int main(int argc, char **argv)
{
    static const std::vector<kvs_bench::KeySet> sets = key_sets();
    for (const kvs_bench::KeySet &set : sets) {
        for (const Pattern &p : patterns) {
            const std::string name = std::string("entry/") + p.name + "/" + p.way + "/" + set.name;
            benchmark::RegisterBenchmark(name.c_str(), bm_pattern, p.op, &set);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#endif

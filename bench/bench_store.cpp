// SPDX-License-Identifier: MIT
// Per-call cost of each operation, for each system and key set, plus heap
// bytes per entry, and lookups on real key sets (English words, URLs, user
// ids) at 1,000, 10,000 and 100,000 keys; save and load against puts and
// an fwrite loop.
//
// Names: op/system/keyset, e.g. get/kvs/distinct or get/std/words10000.
// Every benchmark reports items_per_second with one item per operation, so
// ns/op = 1e9 / that.  kvs lookups also report the table's chain statistics
// (slots_used, longest_chain, mean_hit_walk).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "key_sets.h"
#include "crc32.h"
#include "systems.h"

namespace kvs_bench {
namespace {

const char *const value_a = "value-a-of-sixteen";
const char *const value_b = "value-b-of-sixteen";

// Inserts every key, with set or (Put) with the store's put.
template <class S, bool Put = false> void fill(S &s, const KeySet &set)
{
    for (const std::string &k : set.keys) {
        if constexpr (Put) {
            s.put(k, value_a);
        } else {
            s.set(k, value_a);
        }
    }
}

// Tables filled per timed batch, so a batch holds at least 4096 keys and
// the cost of pausing the timer is spread thin.
size_t batch_tables(const KeySet &set)
{
    return (4096 + set.keys.size() - 1) / set.keys.size();
}

size_t heap_in_use()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Heap bytes per entry, malloc's own overhead included, with each table's
// fixed cost spread over its entries.  Measured over a whole batch of
// tables: blocks parked in malloc's per-thread cache count as in use, and
// over thousands of entries they are noise.
template <class S> double bytes_per_entry(const KeySet &set)
{
    const size_t tables = batch_tables(set);
    std::vector<std::unique_ptr<S>> batch;
    batch.reserve(tables);
    const size_t before = heap_in_use();
    for (size_t i = 0; i < tables; i++) {
        batch.push_back(std::make_unique<S>());
        fill(*batch.back(), set);
    }
    const size_t after = heap_in_use();
    return static_cast<double>(after - before) / static_cast<double>(tables * set.keys.size());
}

// Insertion into fresh tables, growth included; destruction not timed.
// With Put, every key is inserted by put instead (put of an absent key).
template <class S, bool Put = false> void bm_set(benchmark::State &state, const KeySet *set)
{
    const size_t tables = batch_tables(*set);
    for (auto _ : state) {
        std::vector<std::unique_ptr<S>> batch;
        batch.reserve(tables);
        for (size_t i = 0; i < tables; i++) {
            batch.push_back(std::make_unique<S>());
            fill<S, Put>(*batch.back(), *set);
        }
        state.PauseTiming();
        batch.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tables * set->keys.size()));
    if constexpr (!Put) {
        state.counters["bytes_per_entry"] = bytes_per_entry<S>(*set);
    }
}

template <class S> void bm_del(benchmark::State &state, const KeySet *set)
{
    const size_t tables = batch_tables(*set);
    std::vector<std::unique_ptr<S>> batch;
    for (auto _ : state) {
        state.PauseTiming();
        batch.clear();
        for (size_t i = 0; i < tables; i++) {
            batch.push_back(std::make_unique<S>());
            fill(*batch.back(), *set);
        }
        state.ResumeTiming();
        for (auto &s : batch) {
            for (const std::string &k : set->keys) {
                benchmark::DoNotOptimize(s->del(k));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tables * set->keys.size()));
}

// put replaces a present key's value in one walk; set_mod is the same
// upsert done the older way, set (which finds the key and says 1) and then
// mod, two walks.
enum class Lookup { get, miss, exist, mod, put, set_mod };

// One filled table per system and key set, shared by its lookups: filling
// 100,000 clustered keys takes a while, and Google Benchmark calls each
// benchmark several times.  Naive reads the store's table, so that the two
// walk the same entries at the same addresses: with a table of its own, the
// heap's layout, which differs with the order the tables are filled in,
// made either side up to a tenth faster on the long chains.
template <class S> S &filled(const KeySet &set)
{
    static std::map<const KeySet *, std::unique_ptr<S>> tables;
    std::unique_ptr<S> &t = tables[&set];
    if (!t) {
        t = std::make_unique<S>();
        if constexpr (std::is_same_v<S, Naive>) {
            t->read = &filled<Kvs>(set).t;
        } else {
            fill(*t, set);
        }
    }
    return *t;
}

template <class S> void chain_counters(benchmark::State &state, S &s)
{
    if constexpr (std::is_same_v<S, Kvs>) {
        kvs_stats st{};
        if (kvs_hash_stats(&s.t, &st) == 0) {
            state.counters["slots_used"] = st.slots_used;
            state.counters["longest_chain"] = st.longest_chain;
            state.counters["mean_hit_walk"] = st.mean_hit_walk;
        }
    }
}

// One call per iteration on a filled table, cycling through the keys.
template <class S, Lookup L> void bm_lookup(benchmark::State &state, const KeySet *set)
{
    S &s = filled<S>(*set);
    const std::vector<std::string> &keys = L == Lookup::miss ? set->absent : set->probe;
    size_t i = 0;
    bool flip = false;
    for (auto _ : state) {
        const std::string &k = keys[i];
        if constexpr (L == Lookup::exist) {
            benchmark::DoNotOptimize(s.exist(k));
        } else if constexpr (L == Lookup::mod) {
            benchmark::DoNotOptimize(s.mod(k, flip ? value_a : value_b));
        } else if constexpr (L == Lookup::put) {
            benchmark::DoNotOptimize(s.put(k, flip ? value_a : value_b));
        } else if constexpr (L == Lookup::set_mod) {
            const char *v = flip ? value_a : value_b;
            benchmark::DoNotOptimize(s.set(k, v) == 1 ? s.mod(k, v) : 0);
        } else {
            benchmark::DoNotOptimize(s.get(k));
        }
        if (++i == keys.size()) {
            i = 0;
            flip = !flip;
        }
    }
    state.SetItemsProcessed(state.iterations());
    chain_counters(state, s);
}

// Lookups by views into one buffer holding every probe key back to back, so
// that no key has a zero byte after it: the slice a parser hands over.
template <class S> void bm_get_view(benchmark::State &state, const KeySet *set)
{
    S &s = filled<S>(*set);
    std::string buffer;
    for (const std::string &k : set->probe) {
        buffer += k;
    }
    std::vector<std::string_view> views;
    size_t at = 0;
    for (const std::string &k : set->probe) {
        views.emplace_back(buffer.data() + at, k.size());
        at += k.size();
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.get_view(views[i]));
        if (++i == views.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

template <class S> void register_system(const std::vector<KeySet> &sets, bool lookups_only)
{
    for (const KeySet &set : sets) {
        const std::string tail = std::string("/") + S::name + "/" + set.name;
        benchmark::RegisterBenchmark(("get" + tail).c_str(), bm_lookup<S, Lookup::get>, &set);
        benchmark::RegisterBenchmark(("get_miss" + tail).c_str(), bm_lookup<S, Lookup::miss>, &set);
        benchmark::RegisterBenchmark(("exist" + tail).c_str(), bm_lookup<S, Lookup::exist>, &set);
        if (lookups_only) {
            continue;
        }
        benchmark::RegisterBenchmark(("set" + tail).c_str(), bm_set<S>, &set);
        benchmark::RegisterBenchmark(("mod" + tail).c_str(), bm_lookup<S, Lookup::mod>, &set);
        benchmark::RegisterBenchmark(("del" + tail).c_str(), bm_del<S>, &set);
    }
}

// The store's put against the two-call upsert on present keys
// (put/kvs/SET, set_mod/kvs/SET), and against set on absent ones
// (put_absent/kvs/SET beside set/kvs/SET), on the demo and distinct sets.
void register_put(const std::vector<KeySet> &sets)
{
    for (const KeySet &set : sets) {
        if (set.name != "demo" && set.name != "distinct") {
            continue;
        }
        const std::string tail = "/kvs/" + set.name;
        benchmark::RegisterBenchmark(("put" + tail).c_str(), bm_lookup<Kvs, Lookup::put>, &set);
        benchmark::RegisterBenchmark(("set_mod" + tail).c_str(), bm_lookup<Kvs, Lookup::set_mod>,
                                     &set);
        benchmark::RegisterBenchmark(("put_absent" + tail).c_str(), bm_set<Kvs, true>, &set);
    }
}

// get_view/SYSTEM/SET: kvs::table::get against kvs_hash_getn and against
// std::unordered_map's find with and without heterogeneous lookup, on the
// demo's keys, keys spread one per slot, and long keys.
template <class... S> void register_view(const std::vector<KeySet> &sets)
{
    for (const KeySet &set : sets) {
        if (set.name != "demo" && set.name != "distinct" && set.name.rfind("long", 0) != 0) {
            continue;
        }
        (benchmark::RegisterBenchmark(("get_view/" + std::string(S::name) + "/" + set.name).c_str(),
                                      bm_get_view<S>, &set),
         ...);
    }
}

// get and set by key length, from 4 bytes to 4 KiB, for the store's text
// and slice functions, the byte-at-a-time slot and std::unordered_map.
void register_lengths(const std::vector<KeySet> &sets, const std::vector<KeySet> &lengths)
{
    std::vector<const KeySet *> all;
    for (const KeySet &set : lengths) {
        all.push_back(&set);
    }
    for (const KeySet &set : sets) {
        if (set.name.rfind("long", 0) == 0 || set.name == "demo" || set.name == "distinct") {
            all.push_back(&set);
        }
    }
    for (const KeySet *set : all) {
        const std::string tail = "/" + set->name;
        if (set->name.rfind("len", 0) == 0) {
            benchmark::RegisterBenchmark(("get/kvs" + tail).c_str(), bm_lookup<Kvs, Lookup::get>,
                                         set);
            benchmark::RegisterBenchmark(("set/kvs" + tail).c_str(), bm_set<Kvs>, set);
            benchmark::RegisterBenchmark(("get/naive" + tail).c_str(),
                                         bm_lookup<Naive, Lookup::get>, set);
            benchmark::RegisterBenchmark(("get/std" + tail).c_str(), bm_lookup<StdMap, Lookup::get>,
                                         set);
        }
        benchmark::RegisterBenchmark(("get/kvsn" + tail).c_str(), bm_lookup<KvsSlice, Lookup::get>,
                                     set);
        benchmark::RegisterBenchmark(("set/kvsn" + tail).c_str(), bm_set<KvsSlice>, set);
    }
}

// Lookups only, present and absent keys, on the real key sets.
template <class S> void register_real(const std::vector<KeySet> &real)
{
    for (const KeySet &set : real) {
        const std::string tail = std::string("/") + S::name + "/" + set.name;
        benchmark::RegisterBenchmark(("get" + tail).c_str(), bm_lookup<S, Lookup::get>, &set);
        benchmark::RegisterBenchmark(("get_miss" + tail).c_str(), bm_lookup<S, Lookup::miss>, &set);
    }
}

// Saving and loading, one item per entry.  The saved bytes of a set's
// table, made once; a save is written to /dev/null through a 64 KiB buffer.
const std::string &saved_bytes(const KeySet &set)
{
    static std::map<const KeySet *, std::string> files;
    std::string &bytes = files[&set];
    if (bytes.empty()) {
        char *buf = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        kvs_hash_save(&filled<Kvs>(set).t, f);
        std::fclose(f);
        bytes.assign(buf, size);
        std::free(buf);
    }
    return bytes;
}

FILE *null_stream()
{
    static FILE *f = [] {
        FILE *out = std::fopen("/dev/null", "wb");
        std::setvbuf(out, nullptr, _IOFBF, 64 * 1024);
        return out;
    }();
    return f;
}

// The file's size over the bytes of its keys and values.
double file_per_text(const KeySet &set)
{
    size_t text = 0;
    for (const std::string &k : set.keys) {
        text += k.size() + std::strlen(value_a);
    }
    return static_cast<double>(saved_bytes(set).size()) / static_cast<double>(text);
}

void bm_save(benchmark::State &state, const KeySet *set)
{
    const Kvs &s = filled<Kvs>(*set);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvs_hash_save(&s.t, null_stream()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set->keys.size()));
    state.counters["file_per_text"] = file_per_text(*set);
}

// The bar for save: one iteration writing each key and value with fwrite.
void bm_fwrite(benchmark::State &state, const KeySet *set)
{
    const Kvs &s = filled<Kvs>(*set);
    FILE *out = null_stream();
    for (auto _ : state) {
        kvs_iter it;
        kvs_hash_iter_init(&it, &s.t);
        const char *k = nullptr;
        const char *v = nullptr;
        while (kvs_hash_iter_next(&it, &k, &v) == 1) {
            std::fwrite(k, 1, std::strlen(k), out);
            std::fwrite(v, 1, std::strlen(v), out);
        }
        std::fflush(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set->keys.size()));
}

// Each load into a fresh table, read from memory; making and destroying the
// table and the stream is not timed.
void time_loads(benchmark::State &state, std::string &bytes)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Kvs>();
        FILE *in = fmemopen(bytes.data(), bytes.size(), "rb");
        state.ResumeTiming();
        benchmark::DoNotOptimize(kvs_hash_load(&t->t, in));
        state.PauseTiming();
        std::fclose(in);
        t.reset();
        state.ResumeTiming();
    }
}

// The saved table of a key set; put_absent/kvs/SET puts the same entries.
void bm_load(benchmark::State &state, const KeySet *set)
{
    std::string &bytes = const_cast<std::string &>(saved_bytes(*set));
    time_loads(state, bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set->keys.size()));
}

// The CRC-32 of n bytes, one item per byte: the store's (eight bytes a
// step), and for scale the plain form, one table lookup per byte.
uint32_t crc32_bytewise(const unsigned char *p, size_t n)
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFU;
    for (size_t i = 0; i < n; i++) {
        c = table[(c ^ p[i]) & 0xFFU] ^ (c >> 8);
    }
    return ~c;
}

template <bool sliced> void bm_crc32(benchmark::State &state, int64_t n)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    std::mt19937 random(7);
    for (unsigned char &b : bytes) {
        b = static_cast<unsigned char>(random());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(sliced ? kvs_internal::crc32(0, bytes.data(), bytes.size())
                                        : crc32_bytewise(bytes.data(), bytes.size()));
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n);
}

// kvs_hash_save_file over a file in the working folder, one item per
// entry; and, for the share of the syncs, the same bytes written to a new
// file with kvs_hash_save and renamed over the old one, without a sync.
void bm_save_file(benchmark::State &state, const KeySet *set)
{
    const Kvs &s = filled<Kvs>(*set);
    const std::string path = "kvs_bench_save_file.kvs";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvs_hash_save_file(&s.t, path.c_str()));
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set->keys.size()));
}

void bm_save_nosync(benchmark::State &state, const KeySet *set)
{
    const Kvs &s = filled<Kvs>(*set);
    const std::string path = "kvs_bench_save_file.kvs";
    const std::string temp = path + ".new";
    for (auto _ : state) {
        FILE *f = std::fopen(temp.c_str(), "wb");
        benchmark::DoNotOptimize(kvs_hash_save(&s.t, f));
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set->keys.size()));
}

// A load of n keys that all share one slot (4 bytes summing to 400), and
// for scale of n keys of the same form spread over the slots: the load
// finds a key given twice with an index of the keys, not a walk of the
// chain, so both cost time in n.  One item per entry.
std::string keys_file(int n, bool one_slot)
{
    kvs_table t{};
    init_hashtable(&t);
    int made = 0;
    for (int a = 1; a < 256 && made < n; a++) {
        for (int b = 1; b < 256 && made < n; b++) {
            for (int c = 1; c < 256 && made < n; c++) {
                const int d = one_slot ? 400 - a - b - c : 1 + (a + b + c) % 255;
                const char key[] = {static_cast<char>(a), static_cast<char>(b),
                                    static_cast<char>(c), static_cast<char>(d), '\0'};
                if (d >= 1 && d <= 255 && kvs_hash_set(&t, key, "v") == 0) {
                    made++;
                }
            }
        }
    }
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    kvs_hash_save(&t, f);
    std::fclose(f);
    std::string bytes(buf, size);
    std::free(buf);
    dest_hashtable(&t);
    return bytes;
}

void bm_load_keys(benchmark::State &state, int n, bool one_slot)
{
    std::string bytes = keys_file(n, one_slot);
    time_loads(state, bytes);
    state.SetItemsProcessed(state.iterations() * n);
}

void register_file(const std::vector<KeySet> &sets, const std::vector<KeySet> &real)
{
    std::vector<const KeySet *> all;
    for (const KeySet &set : sets) {
        if (set.name == "distinct") {
            all.push_back(&set); // its put_absent is registered with put's
        }
    }
    for (const KeySet &set : real) {
        if (set.name.rfind("words", 0) == 0 || set.name.rfind("url", 0) == 0) {
            all.push_back(&set);
            benchmark::RegisterBenchmark(("put_absent/kvs/" + set.name).c_str(), bm_set<Kvs, true>,
                                         &set);
        }
    }
    for (const KeySet *set : all) {
        const std::string tail = "/kvs/" + set->name;
        benchmark::RegisterBenchmark(("save" + tail).c_str(), bm_save, set);
        benchmark::RegisterBenchmark(("fwrite" + tail).c_str(), bm_fwrite, set);
        benchmark::RegisterBenchmark(("load" + tail).c_str(), bm_load, set);
        if (set->name == "words1000" || set->name == "words100000") {
            // The syncs wait for the device, which takes no processor time.
            benchmark::RegisterBenchmark(("save_file" + tail).c_str(), bm_save_file, set)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("save_nosync" + tail).c_str(), bm_save_nosync, set)
                ->UseRealTime();
        }
    }
    for (const int n : {10000, 80000}) {
        const std::string tail = "/kvs/" + std::to_string(n);
        benchmark::RegisterBenchmark(("load_one_slot" + tail).c_str(), bm_load_keys, n, true);
        benchmark::RegisterBenchmark(("load_spread" + tail).c_str(), bm_load_keys, n, false);
    }
    for (const int64_t n : {64, 4096, 1 << 20}) {
        const std::string tail = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("crc32/kvs" + tail).c_str(), bm_crc32<true>, n);
        benchmark::RegisterBenchmark(("crc32/bytewise" + tail).c_str(), bm_crc32<false>, n);
    }
}

} // namespace
} // namespace kvs_bench

int main(int argc, char **argv)
{
    using namespace kvs_bench;
    // Key sets live until the benchmarks have run: they are registered by
    // pointer.
    static const std::vector<KeySet> sets = {
        make_set("demo", {"Teacher1", "Teacher2", "Teacher3", "Teacher4", "Teacher5"}),
        make_set("distinct", distinct_slot_keys()),
        make_set("user1000", user_keys(1000)),
        make_set("user10000", user_keys(10000)),
        make_set("long256", long_keys(256, 1024)),
        make_set("long4k", long_keys(4096, 1024)),
    };
    // Real key sets: user1000 and user10000 are measured above with every
    // operation, the others here with lookups only.
    static std::vector<KeySet> real;
    for (int n : {1000, 10000, 100000}) {
        const std::string count = std::to_string(n);
        if (static_cast<int>(shuffled_words().size()) >= n) {
            real.push_back(make_set("words" + count, word_keys(n)));
        }
        real.push_back(make_set("url" + count, url_keys(n)));
        if (n == 100000) {
            real.push_back(make_set("user" + count, user_keys(n)));
        }
    }

    static std::vector<KeySet> lengths;
    for (size_t n : {4, 8, 16, 32, 64}) {
        lengths.push_back(make_set("len" + std::to_string(n), long_keys(n, 1024)));
    }

    register_system<Kvs>(sets, false);
    register_lengths(sets, lengths);
    register_put(sets);
    register_file(sets, real);
    register_system<Naive>(sets, true);
    register_system<StdMap>(sets, false);
    register_view<KvsSlice, KvsSliceView, KvsCpp, StdMap, StdPlain>(sets);
    register_real<Kvs>(real);
    register_real<Naive>(real);
    register_real<StdMap>(real);
#ifdef KVS_HAVE_GLIB
    register_system<Glib>(sets, false);
    register_real<Glib>(real);
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

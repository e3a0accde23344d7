// SPDX-License-Identifier: MIT
// The two things the store promises threads: different tables used from
// different threads at the same time do not disturb each other (there is
// no hidden shared state), and one table that nobody writes may be read
// from many threads at once.  Each thread starts at a shared latch so the
// threads really overlap; run under ThreadSanitizer (the tsan preset),
// any data race is also reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvs_hash.h"
#include "support/model.h"

namespace {

constexpr int thread_count = 8;

// Runs body(i) on thread_count threads released together.
template <typename Body> void run_together(Body body)
{
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int i = 0; i < thread_count; i++) {
        threads.emplace_back([&start, &body, i] {
            start.arrive_and_wait();
            body(i);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

TEST(Threads, SeparateTablesAtOnceAgreeWithTheirModels)
{
    // Each thread decodes its own seeded stream into operations on a table
    // of its own, checked against its own model.
    std::vector<std::vector<uint8_t>> streams(thread_count);
    for (int i = 0; i < thread_count; i++) {
        std::mt19937_64 rng(1000 + static_cast<uint64_t>(i));
        streams[i].resize(100'000);
        for (uint8_t &b : streams[i]) {
            b = static_cast<uint8_t>(rng());
        }
    }
    std::vector<kvs_test::ModelRun> runs(thread_count);
    run_together(
        [&](int i) { runs[i] = kvs_test::run_model(streams[i].data(), streams[i].size(), 500); });
    for (int i = 0; i < thread_count; i++) {
        EXPECT_EQ(runs[i].error, "") << "thread " << i;
        EXPECT_GT(runs[i].operations, 20'000) << "thread " << i;
    }
}

// Everything a reader can learn from a table, gathered by one thread.
struct Answers {
    std::vector<const char *> got; // kvs_hash_get of each probe, pointers
    std::vector<int32_t> exist;    // kvs_hash_exist of each probe
    int32_t count = 0;
    std::vector<std::pair<const char *, const char *>> walk; // iteration, in order
    kvs_stats stats{};
    int32_t stats_rc = 0;

    bool operator==(const Answers &o) const
    {
        return got == o.got && exist == o.exist && count == o.count && walk == o.walk &&
               stats_rc == o.stats_rc && stats.count == o.stats.count &&
               stats.slots_used == o.stats.slots_used &&
               stats.longest_chain == o.stats.longest_chain &&
               stats.mean_hit_walk == o.stats.mean_hit_walk;
    }
};

Answers read_all(const kvs_table &t, const std::vector<std::string> &probes)
{
    Answers a;
    for (const std::string &k : probes) {
        a.got.push_back(kvs_hash_get(&t, k.c_str()));
        a.exist.push_back(kvs_hash_exist(&t, k.c_str()));
    }
    a.count = kvs_hash_count(&t);
    kvs_iter it{};
    const char *key = nullptr;
    const char *value = nullptr;
    if (kvs_hash_iter_init(&it, &t) == 0) {
        while (kvs_hash_iter_next(&it, &key, &value) == 1) {
            a.walk.emplace_back(key, value);
        }
    }
    a.stats_rc = kvs_hash_stats(&t, &a.stats);
    return a;
}

TEST(Threads, ConcurrentReadersOfATableNobodyWritesSeeTheSame)
{
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    // Clustered keys (long chains), short keys and keys longer than a
    // word; every other probe is absent.
    std::vector<std::string> probes;
    for (int i = 0; i < 1500; i++) {
        char key[32];
        std::snprintf(key, sizeof key, i % 3 == 0 ? "user:%06d" : "k%d-with-a-longer-tail", i);
        probes.emplace_back(key);
        if (i % 2 == 0) {
            ASSERT_EQ(kvs_hash_set(&t, key, probes.back().c_str() + 1), 0);
        }
    }
    const Answers before = read_all(t, probes);
    ASSERT_EQ(before.count, 750);
    ASSERT_EQ(before.walk.size(), 750U);
    ASSERT_EQ(before.stats_rc, 0);

    std::vector<int> agreed(thread_count, 0);
    constexpr int rounds = 5;
    run_together([&](int i) {
        for (int r = 0; r < rounds; r++) {
            agreed[i] += read_all(t, probes) == before ? 1 : 0;
        }
    });
    for (int i = 0; i < thread_count; i++) {
        EXPECT_EQ(agreed[i], rounds) << "thread " << i;
    }
    // The answers all threads shared are the right ones: every other probe
    // is present, with the value it was given.
    for (size_t i = 0; i < probes.size(); i++) {
        EXPECT_EQ(before.exist[i], i % 2 == 0 ? 1 : 0) << probes[i];
        if (i % 2 == 0) {
            EXPECT_STREQ(before.got[i], probes[i].c_str() + 1) << probes[i];
        }
    }
    dest_hashtable(&t);
}

} // namespace

// SPDX-License-Identifier: MIT
// Lookups counted rather than timed: for each key set, gets of present and
// of absent keys through the store's text functions (kvs), its slice
// functions (kvsn) and the naive byte-loop-and-strcmp store, one pass over
// the set's keys at a time.  Prints one line per measurement:
//   SET OP SYSTEM LOOKUPS TICKS
// TICKS is the median over the passes of the time stamp counter's ticks
// for one pass; under callgrind each pass is also marked off by a client
// request, so that callgrind's dumps hold the instructions of each pass and
// of nothing else (bench/counters.sh reads them).  LOOKUPS is the lookups
// of one pass.
//   kvs_lookup_counts [PASSES]   (default 15; 1 under callgrind)
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "key_sets.h"
#include "systems.h"

namespace kvs_bench {
namespace {

uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
#else
    return 0;
#endif
}

// Rounds over a set's keys in one pass: enough for 10,000 lookups, so that
// reading the counter is a small part of a pass even for the demo's keys.
size_t rounds_for(const std::vector<std::string> &keys)
{
    return (10000 + keys.size() - 1) / keys.size();
}

// One pass: every key of keys looked up rounds times.  The number of hits
// goes into *hits, so that no lookup can be left out.
template <class S>
__attribute__((noinline)) void pass(S &s, const std::vector<std::string> &keys, size_t rounds,
                                    size_t *hits)
{
    size_t n = 0;
    for (size_t r = 0; r < rounds; r++) {
        for (const std::string &k : keys) {
            n += s.get(k) != nullptr ? 1 : 0;
        }
    }
    *hits = n;
}

template <class S>
void measure(const KeySet &set, const char *op, const std::vector<std::string> &keys,
             size_t expected, int passes)
{
    S s;
    for (const std::string &k : set.keys) {
        s.set(k, "value-a-of-sixteen");
    }
    const size_t rounds = rounds_for(keys);
    std::vector<uint64_t> spans;
    for (int i = 0; i < passes; i++) {
        size_t hits = 0;
        const uint64_t start = ticks();
        CALLGRIND_TOGGLE_COLLECT;
        pass(s, keys, rounds, &hits);
        CALLGRIND_TOGGLE_COLLECT;
        const uint64_t end = ticks();
        const std::string label = set.name + " " + op + " " + S::name;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
        if (hits != expected * rounds) {
            std::fprintf(stderr, "kvs_lookup_counts: %s found %zu of %zu\n", label.c_str(), hits,
                         expected * rounds);
            std::exit(1);
        }
        spans.push_back(end - start);
    }
    std::nth_element(spans.begin(), spans.begin() + passes / 2, spans.end());
    std::printf("%s %s %s %zu %llu\n", set.name.c_str(), op, S::name, keys.size() * rounds,
                static_cast<unsigned long long>(spans[passes / 2]));
}

template <class S> void measure_set(const KeySet &set, int passes)
{
    measure<S>(set, "get", set.probe, set.probe.size(), passes);
    measure<S>(set, "get_miss", set.absent, 0, passes);
}

} // namespace
} // namespace kvs_bench

int main(int argc, char **argv)
{
    using namespace kvs_bench;
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<KeySet> sets = {
        make_set("demo", {"Teacher1", "Teacher2", "Teacher3", "Teacher4", "Teacher5"}),
        make_set("distinct", distinct_slot_keys()),
    };
    for (size_t n : {4, 8, 16, 32, 64}) {
        sets.push_back(make_set("len" + std::to_string(n), long_keys(n, 1024)));
    }
    sets.push_back(make_set("long256", long_keys(256, 1024)));
    sets.push_back(make_set("long4k", long_keys(4096, 1024)));
    sets.push_back(make_set("user1000", user_keys(1000)));
    sets.push_back(make_set("user10000", user_keys(10000)));
    for (const KeySet &set : sets) {
        measure_set<Kvs>(set, passes);
        measure_set<KvsSlice>(set, passes);
        measure_set<Naive>(set, passes);
    }
    return 0;
}

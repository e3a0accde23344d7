// SPDX-License-Identifier: MIT
// The key sets the benchmarks and the lookup counters share: each set's
// keys in insertion order, the order lookups visit them and keys never
// inserted that fall in the same occupied slots.
#ifndef KVS_BENCH_KEY_SETS_H
#define KVS_BENCH_KEY_SETS_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kvs_hash.h"

namespace kvs_bench {

struct KeySet {
    std::string name;
    std::vector<std::string> keys;   // inserted in this order
    std::vector<std::string> probe;  // the same keys in the order lookups visit them
    std::vector<std::string> absent; // keys never inserted
};

// Printable keys of 15 bytes whose byte sums cover every residue mod 1024,
// so each lands in a slot of its own.
inline std::vector<std::string> distinct_slot_keys()
{
    std::vector<std::string> keys;
    for (int slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        int extra = (slot - 15 * '0' + 2 * KVS_BUCKET_COUNT) % KVS_BUCKET_COUNT;
        std::string k(15, '0');
        for (char &c : k) { // each byte rises from '0' to at most 'z'
            const int step = extra < 'z' - '0' ? extra : 'z' - '0';
            c = static_cast<char>(c + step);
            extra -= step;
        }
        keys.push_back(k);
    }
    return keys;
}

inline std::vector<std::string> user_keys(int n)
{
    std::vector<std::string> keys;
    char buf[32];
    for (int i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, "user:%06d", i);
        keys.emplace_back(buf);
    }
    return keys;
}

inline std::vector<std::string> url_keys(int n)
{
    std::vector<std::string> keys;
    for (int i = 0; i < n; i++) {
        keys.push_back("https://example.org/item/" + std::to_string(i));
    }
    return keys;
}

// The words of the system's word list (Debian: wamerican), in an order
// shuffled with a fixed seed, so that the first n are a sample of the whole
// list rather than its words beginning with A.  Empty when there is no list.
inline const std::vector<std::string> &shuffled_words()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::ifstream in("/usr/share/dict/words");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                w.push_back(line);
            }
        }
        std::shuffle(w.begin(), w.end(), std::mt19937(2026));
        return w;
    }();
    return words;
}

inline std::vector<std::string> word_keys(int n)
{
    const std::vector<std::string> &w = shuffled_words();
    const size_t take = std::min(w.size(), static_cast<size_t>(n));
    return {w.begin(), w.begin() + static_cast<std::ptrdiff_t>(take)};
}

inline std::vector<std::string> long_keys(size_t length, int n)
{
    std::mt19937 rng(static_cast<unsigned>(length));
    std::uniform_int_distribution<int> printable('!', '~');
    std::vector<std::string> keys;
    for (int i = 0; i < n; i++) {
        std::string k(length, ' ');
        for (char &c : k) {
            c = static_cast<char>(printable(rng));
        }
        keys.push_back(k);
    }
    return keys;
}

inline KeySet make_set(std::string name, std::vector<std::string> keys)
{
    KeySet s{std::move(name), std::move(keys), {}, {}};
    // Lookups visit the keys in a shuffled order, so that a run too short to
    // visit them all still samples chains of every depth, not only those of
    // the first keys inserted.
    s.probe = s.keys;
    std::shuffle(s.probe.begin(), s.probe.end(), std::mt19937(1));
    // Each absent key is a present key with five bytes appended that add
    // 1024 to its byte sum: it falls in the same, occupied slot, and its
    // lookup walks that whole chain and compares the present key to its end.
    for (const std::string &k : s.probe) {
        s.absent.push_back(k + "\xff\xff\xff\xff\x04");
    }
    return s;
}

} // namespace kvs_bench

#endif

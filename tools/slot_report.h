// SPDX-License-Identifier: MIT
/*
 * The slot report of a set of keys: how they would spread over the 1024
 * slots of a kvs table, how far a lookup would walk beside an even spread
 * of as many keys, and a verdict.  kvs_keys gives it for keys read from
 * lines, and kvs check --spread for a saved table's keys.
 */
#ifndef KVS_TOOLS_SLOT_REPORT_H
#define KVS_TOOLS_SLOT_REPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "kvs_hash.h"

namespace kvs_spread {

constexpr std::size_t slot_count = KVS_BUCKET_COUNT;

/* The start of a key shown in a report: at most sample_bytes of it. */
struct Sample {
    std::string head;
    bool truncated;
};

/* What the input holds, gathered before anything is printed. */
struct Tally {
    std::uint64_t lines = 0;
    std::uint64_t empty_lines = 0;
    std::uint64_t duplicates = 0;
    std::unordered_set<std::string> keys;
    std::array<std::uint64_t, slot_count> chain{};
    /* The first keys seen in each slot, in input order. */
    std::array<std::vector<Sample>, slot_count> samples;
};

/* Chains whose lengths lie in [min, max]. */
struct Bucket {
    std::uint64_t min;
    std::uint64_t max;
    std::uint64_t slots;
    std::uint64_t keys;
};

struct Report {
    std::uint64_t slots_used = 0;
    std::uint64_t longest = 0;
    double mean_walk = 0;
    double even_walk = 0;
    double ratio = 0;
    const char *verdict = "none";
    bool overloaded = false;
    std::vector<Bucket> histogram;
    std::vector<std::size_t> top; /* slots, most crowded first */
};

/* Counts key, which may be empty, into t: a new one in its slot (from
 * kvs_hash_slotn, as the store places it), a repeated one as a duplicate.
 * lines and empty_lines are the caller's. */
void add_key(Tally &t, const std::string &key);

Report make_report(const Tally &t);

/* The text report from "slots used" on: the walks, the histogram, the most
 * crowded slots and the verdict line. */
std::string slot_text(const Tally &t, const Report &r);

/* The whole report as one JSON object and a newline. */
std::string json_report(const Tally &t, const Report &r);

} // namespace kvs_spread

#endif

// SPDX-License-Identifier: MIT
// The slot report of a set of keys; see slot_report.h.
#include "slot_report.h"

#include <algorithm>
#include <cstdio>

#include "kvs_text.h"

namespace kvs_spread {

namespace {

constexpr std::size_t samples_per_slot = 3;
/* The most bytes of a sample key a report shows, so that a huge key keeps
 * the report small. */
constexpr std::size_t sample_bytes = 60;
constexpr std::size_t top_slot_count = 5;
constexpr int bar_width = 40;
/* Verdict thresholds on the mean hit walk, the entries a lookup of a
 * present key compares: what a lookup costs, whatever causes it.  Up to
 * good_walk a lookup costs about what a hash table's does; past fair_walk
 * it costs several times that.  The README's "When kvs is the wrong choice"
 * gives these two in keys of each kind, and its docs checks run this tool
 * on those counts. */
constexpr double good_walk = 2.0;
/* An even spread walking more than fair_walk means too many keys for the
 * table, whatever their spread: the verdict is then "overloaded". */
constexpr double fair_walk = 4.0;

/* Entries compared by lookups of every key of a chain of len entries. */
std::uint64_t chain_walk(std::uint64_t len)
{
    return len * (len + 1) / 2;
}

/* The mean hit walk of n keys spread as evenly as 1024 slots allow: r slots
 * hold q + 1 keys and the others q. */
double even_walk(std::uint64_t n)
{
    if (n == 0) {
        return 0;
    }
    const std::uint64_t q = n / slot_count;
    const std::uint64_t r = n % slot_count;
    const std::uint64_t sum = r * chain_walk(q + 1) + (slot_count - r) * chain_walk(q);
    return static_cast<double>(sum) / static_cast<double>(n);
}

/* Histogram row of a chain length: 0, 1, 2, 3-4, 5-8, 9-16, ... */
std::size_t bucket_of(std::uint64_t len)
{
    if (len <= 2) {
        return static_cast<std::size_t>(len);
    }
    std::size_t b = 3;
    while ((std::uint64_t{1} << (b - 1)) < len) {
        b++;
    }
    return b;
}

Bucket bucket_range(std::size_t b)
{
    if (b < 2) {
        return Bucket{b, b, 0, 0};
    }
    return Bucket{(std::uint64_t{1} << (b - 2)) + 1, std::uint64_t{1} << (b - 1), 0, 0};
}

std::string fixed(double x, int decimals)
{
    std::array<char, 64> text{};
    (void)std::snprintf(text.data(), text.size(), "%.*f", decimals, x);
    return text.data();
}

/* key in double quotes, with a backslash before quote and backslash and
 * every byte that is not printable ASCII written as escape followed by two
 * hex digits: \x for the text report, \u00 for JSON, where a reader
 * gets the bytes back by taking every code point (all below 256) as one
 * byte. */
std::string quoted_text(const std::string &key)
{
    return kvs_text::quoted(key, "\\x", key.size(), false);
}

std::string quoted_json(const std::string &key)
{
    return kvs_text::quoted(key, "\\u00", key.size(), false);
}

/* A whole key is a string; a cut one an object that says so, which keeps
 * the common case a plain string. */
std::string json_sample(const Sample &sample)
{
    const std::string key = quoted_json(sample.head);
    return sample.truncated ? "{\"key\":" + key + ",\"truncated\":true}" : key;
}

std::string pad_left(const std::string &s, std::size_t width)
{
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string length_label(const Bucket &b)
{
    return b.min == b.max ? std::to_string(b.min)
                          : std::to_string(b.min) + "-" + std::to_string(b.max);
}

std::string verdict_line(const Tally &t, const Report &r)
{
    if (t.keys.empty()) {
        return "verdict: none: no keys\n";
    }
    if (r.overloaded) {
        return "verdict: overloaded: too many keys for 1024 slots: an even spread walks " +
               fixed(r.even_walk, 1) + "; lookups walk " + fixed(r.ratio, 1) + "x that\n";
    }
    return std::string("verdict: ") + r.verdict + ": a hit walks " + fixed(r.mean_walk, 2) +
           " entries, " + fixed(r.ratio, 1) + "x an even spread\n";
}

} // namespace

void add_key(Tally &t, const std::string &key)
{
    const auto [it, fresh] = t.keys.insert(key);
    if (!fresh) {
        t.duplicates++;
        return;
    }
    const auto slot = static_cast<std::size_t>(kvs_hash_slotn(it->data(), it->size()));
    t.chain.at(slot)++;
    if (t.samples.at(slot).size() < samples_per_slot) {
        t.samples.at(slot).push_back(
            Sample{key.substr(0, sample_bytes), key.size() > sample_bytes});
    }
}

std::string slot_text(const Tally &t, const Report &r)
{
    std::string out;
    out += "slots used      " + std::to_string(r.slots_used) + " of " + std::to_string(slot_count) +
           "\n";
    out += "longest chain   " + std::to_string(r.longest) + "\n";
    out += "mean_hit_walk   " + fixed(r.mean_walk, 2) +
           " (an even spread: " + fixed(r.even_walk, 2) + ")\n";
    out += "\nchain length       slots        keys\n";
    std::uint64_t most = 1;
    for (const Bucket &b : r.histogram) {
        most = std::max(most, b.slots);
    }
    for (const Bucket &b : r.histogram) {
        /* Rounded up, so that any slot at all shows. */
        const std::uint64_t bar = (b.slots * bar_width + most - 1) / most;
        out += pad_left(length_label(b), 12) + pad_left(std::to_string(b.slots), 12) +
               pad_left(std::to_string(b.keys), 12) + (bar > 0 ? "  " : "") +
               std::string(bar, '#') + "\n";
    }
    if (!r.top.empty()) {
        out += "\nmost crowded slots\n";
    }
    for (const std::size_t s : r.top) {
        out += pad_left(std::to_string(s), 12) + pad_left(std::to_string(t.chain.at(s)), 12) +
               (t.chain.at(s) == 1 ? " key " : " keys");
        for (const Sample &sample : t.samples.at(s)) {
            out += " " + quoted_text(sample.head) + (sample.truncated ? "..." : "");
        }
        out += "\n";
    }
    return out + "\n" + verdict_line(t, r);
}

Report make_report(const Tally &t)
{
    Report r;
    const std::uint64_t n = t.keys.size();
    std::uint64_t walk = 0;
    for (const std::uint64_t len : t.chain) {
        r.slots_used += len > 0 ? 1 : 0;
        r.longest = std::max(r.longest, len);
        walk += chain_walk(len);
    }
    for (std::size_t b = 0; b <= bucket_of(r.longest); b++) {
        r.histogram.push_back(bucket_range(b));
    }
    for (const std::uint64_t len : t.chain) {
        Bucket &row = r.histogram.at(bucket_of(len));
        row.slots++;
        row.keys += len;
    }
    if (n > 0) {
        r.mean_walk = static_cast<double>(walk) / static_cast<double>(n);
        r.even_walk = even_walk(n);
        r.ratio = r.mean_walk / r.even_walk;
        r.overloaded = r.even_walk > fair_walk;
        r.verdict = r.overloaded               ? "overloaded"
                    : r.mean_walk <= good_walk ? "good"
                    : r.mean_walk <= fair_walk ? "fair"
                                               : "poor";
    }
    std::vector<std::size_t> order(slot_count);
    for (std::size_t s = 0; s < slot_count; s++) {
        order[s] = s;
    }
    /* Longest chain first, lower slot first among equals. */
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return t.chain.at(a) > t.chain.at(b); });
    for (std::size_t i = 0; i < top_slot_count && t.chain.at(order[i]) > 0; i++) {
        r.top.push_back(order[i]);
    }
    return r;
}

std::string json_report(const Tally &t, const Report &r)
{
    std::string out = "{";
    const auto field = [&](const char *name, const std::string &value) {
        out += out.size() > 1 ? ",\"" : "\"";
        out += name;
        out += "\":" + value;
    };
    field("lines", std::to_string(t.lines));
    field("empty_lines", std::to_string(t.empty_lines));
    field("keys", std::to_string(t.keys.size()));
    field("duplicates", std::to_string(t.duplicates));
    field("slot_count", std::to_string(slot_count));
    field("slots_used", std::to_string(r.slots_used));
    field("longest_chain", std::to_string(r.longest));
    field("mean_hit_walk", fixed(r.mean_walk, 6));
    field("even_hit_walk", fixed(r.even_walk, 6));
    field("ratio", fixed(r.ratio, 6));
    field("verdict", std::string("\"") + r.verdict + "\"");
    field("overloaded", r.overloaded ? "true" : "false");
    std::string rows;
    for (const Bucket &b : r.histogram) {
        rows += rows.empty() ? "{" : ",{";
        rows += "\"min\":" + std::to_string(b.min) + ",\"max\":" + std::to_string(b.max) +
                ",\"slots\":" + std::to_string(b.slots) + ",\"keys\":" + std::to_string(b.keys) +
                "}";
    }
    field("histogram", "[" + rows + "]");
    std::string top;
    for (const std::size_t s : r.top) {
        std::string samples;
        for (const Sample &sample : t.samples.at(s)) {
            samples += (samples.empty() ? "" : ",") + json_sample(sample);
        }
        top += top.empty() ? "{" : ",{";
        top += "\"slot\":" + std::to_string(s) + ",\"keys\":" + std::to_string(t.chain.at(s)) +
               ",\"samples\":[" + samples + "]}";
    }
    field("top_slots", "[" + top + "]");
    return out + "}\n";
}

} // namespace kvs_spread

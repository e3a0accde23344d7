// SPDX-License-Identifier: MIT
#include "model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kvs_hash.h"
#include "table_view.h"

namespace kvs_test {
namespace {

// Keys chosen to meet each other in slots: anagrams and equal byte sums
// ("ad", "bc", "cb", "da" are all 197; "ab", "ba" and "\xc3" are 195),
// case variants, high bytes, the empty key, clustered user keys.
const std::array<const char *, 28> key_pool = {
    "",         "a",        "ab",       "ba",          "\xc3",        "ad",     "bc",
    "cb",       "da",       "abc",      "ABC",         "Abc",         "aab",    "aba",
    "baa",      "\x80",     "\xff",     "\xff\xfe",    "\xfe\xff",    "k",      "key",
    "Teacher1", "Teacher2", "Teacher5", "user:000123", "user:000132", "user:1", "\x7f\x81",
};

// Bytes summing to 1024: a key with this appended shares its slot.
const char *const slot_extension = "\xff\xff\xff\xff\x04";

const std::array<const char *, 6> value_pool = {
    "",      "v",
    "value", "\xff\x80 high",
    "Brul1", "a longer value that spans several machine words of text",
};

class Stream {
  public:
    Stream(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    uint8_t take()
    {
        if (n_ == 0) {
            return 0;
        }
        n_--;
        return *p_++;
    }
    // A short text from a small alphabet, so that keys meet again; bytes
    // with the high bit set are kept as they are.
    std::string raw_text()
    {
        static const char alphabet[] = {'a', 'b', 'c', '\x80'};
        std::string s;
        for (size_t len = take() % 7; len > 0; len--) {
            const uint8_t b = take();
            s += (b & 0x80U) != 0 ? static_cast<char>(b) : alphabet[b % 4];
        }
        return s;
    }
    std::string key()
    {
        const uint8_t b = take();
        if (b < 0xA0) {
            return key_pool[b % key_pool.size()];
        }
        if (b < 0xD0) {
            return std::string(key_pool[b % key_pool.size()]) + slot_extension;
        }
        return raw_text();
    }
    std::string value()
    {
        const uint8_t b = take();
        return b < 0xC0 ? value_pool[b % value_pool.size()] : raw_text();
    }

  private:
    const uint8_t *p_;
    size_t n_;
};

enum class Op { set, get, mod, del, exist, count, mod_own };
enum class Null { none, table, blank, key, value };

// Operation bytes 0xEE and 0xEF (one operation in 128) look at the table as
// a whole: iteration, statistics, the slot function, clearing.  They are
// rare so that the keyed operations keep the table large (about a
// thousand entries on average in the random test) and the run short.
constexpr uint8_t inspect_first = 0xEE;
constexpr uint8_t inspect_end = 0xF0;

struct ModelEntry {
    std::string value;
    int64_t seq; // when it was inserted: the newest entry heads its chain
};

// Position of an entry in the store's iteration order: slot ascending,
// then newest first within the slot.
using Place = std::pair<int32_t, int64_t>;
Place place_of(const std::string &key, int64_t seq)
{
    return {reference_slot(key), -seq};
}

class Checker {
  public:
    Checker() { ok_ = init_hashtable(&table_) == 0; }
    ~Checker() { dest_hashtable(&table_); }
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;

    bool ready() const { return ok_; }
    std::string step(Stream &in);
    std::string invariants() const
    {
        std::string e = check_invariants(table_);
        if (!e.empty()) {
            return e;
        }
        if (static_cast<size_t>(table_.count) != model_.size()) {
            return "table holds " + std::to_string(table_.count) + " entries, model " +
                   std::to_string(model_.size());
        }
        // Same size and the same entries in the same chain order.
        auto want = order_.begin();
        for (const EntryView &entry : view(table_).entries) {
            if (entry.key != want->second || model_.at(entry.key).value != entry.value) {
                return "entry '" + entry.key + "' is not in the model as stored, or out of order";
            }
            ++want;
        }
        return {};
    }

  private:
    std::string fail(const char *op, const std::string &key, long got, long want) const
    {
        return std::string(op) + "('" + key + "') gave " + std::to_string(got) + ", expected " +
               std::to_string(want);
    }
    std::string keyed(Op op, const std::string &key, const std::string &value, Null null);
    std::string get(const std::string &key, bool null_table, bool null_key);
    std::string inspect(Stream &in);
    std::string iterate(unsigned mode);
    std::string iterate_changing(Stream &in);
    std::string stats();
    std::string slot(Stream &in);
    std::string bad_arguments();
    std::string clear();

    void insert(const std::string &key, const std::string &value)
    {
        model_[key] = {value, next_seq_};
        order_[place_of(key, next_seq_)] = key;
        next_seq_++;
    }
    void erase(const std::string &key)
    {
        order_.erase(place_of(key, model_.at(key).seq));
        model_.erase(key);
    }

    kvs_table table_{};
    kvs_table blank_{};
    std::map<std::string, ModelEntry> model_;
    std::map<Place, std::string> order_; // every key, in iteration order
    int64_t next_seq_ = 0;
    bool ok_ = false;
};

std::string Checker::get(const std::string &key, bool null_table, bool null_key)
{
    kvs_table *t = null_table ? nullptr : &table_;
    const char *got = kvs_hash_get(t, null_key ? nullptr : key.c_str());
    const int32_t exist = kvs_hash_exist(t, null_key ? nullptr : key.c_str());
    const auto it = (null_table || null_key) ? model_.end() : model_.find(key);
    if (it == model_.end()) {
        return got == nullptr && exist == 0 ? "" : "get/exist found absent '" + key + "'";
    }
    if (got == nullptr || it->second.value != got || exist != 1) {
        return "get/exist of '" + key + "' disagrees with the model";
    }
    return {};
}

std::string Checker::keyed(Op op, const std::string &key, const std::string &value, Null null)
{
    kvs_table *t = null == Null::table ? nullptr : null == Null::blank ? &blank_ : &table_;
    const char *k = null == Null::key ? nullptr : key.c_str();
    const char *v = null == Null::value ? nullptr : value.c_str();
    const bool bad_table = null == Null::table || null == Null::blank;
    const bool present = model_.count(key) != 0;
    int32_t got = 0;
    int32_t want = 0;
    switch (op) {
    case Op::set:
    case Op::mod: {
        // They differ only in which case gives 1: set a present key, mod an
        // absent one.  On 0 both leave the key holding value.
        const bool is_set = op == Op::set;
        got = is_set ? kvs_hash_set(t, k, v) : kvs_hash_mod(t, k, v);
        want = (bad_table || k == nullptr || v == nullptr) ? -1 : present == is_set ? 1 : 0;
        if (want == 0 && is_set) {
            insert(key, value);
        } else if (want == 0) {
            model_[key].value = value; // replacing does not move the entry
        }
        return got == want ? "" : fail(is_set ? "set" : "mod", key, got, want);
    }
    case Op::del:
        got = kvs_hash_del(t, k);
        want = (bad_table || k == nullptr) ? -2 : present ? 0 : -1;
        if (want == 0) {
            erase(key);
        }
        return got == want ? "" : fail("del", key, got, want);
    case Op::count:
        got = kvs_hash_count(t);
        want = bad_table ? -1 : static_cast<int32_t>(model_.size());
        return got == want ? "" : fail("count", "", got, want);
    default:
        return get(key, bad_table, k == nullptr);
    }
}

std::string Checker::step(Stream &in)
{
    const uint8_t b = in.take();
    if (b >= inspect_first && b < inspect_end) {
        return inspect(in);
    }
    const auto op = static_cast<Op>(b % 7);
    Null null = Null::none;
    if (b >= 0xF0) { // about one operation in sixteen gets a bad argument
        null = static_cast<Null>(1 + in.take() % 4);
    }
    const std::string key = in.key();
    if (op == Op::mod_own) {
        // The new value is the stored value itself, or a tail of it.
        char *own = kvs_hash_get(&table_, key.c_str());
        if (own == nullptr) {
            return {};
        }
        const char *tail = own + in.take() % (std::strlen(own) + 1);
        const std::string expected = tail;
        const int32_t got = kvs_hash_mod(&table_, key.c_str(), tail);
        model_[key].value = expected;
        return got == 0 ? "" : fail("mod own", key, got, 0);
    }
    const std::string value = op == Op::set || op == Op::mod ? in.value() : "";
    return keyed(op, key, value, null);
}

// The second byte picks what to look at: mostly iteration, then
// statistics and slots; clearing is kept rarer still (about once in 50,000
// operations), or the table would seldom grow past a few hundred entries.
std::string Checker::inspect(Stream &in)
{
    const uint8_t b = in.take();
    if (b < 0x60) {
        return iterate(in.take() % 3);
    }
    if (b < 0x80) {
        return iterate_changing(in);
    }
    if (b < 0xC8) {
        return stats();
    }
    if (b < 0xF0) {
        return slot(in);
    }
    if (b < 0xFF) {
        return bad_arguments();
    }
    return in.take() < 0xA0 ? clear() : std::string();
}

// A whole iteration, which must give exactly the model's entries in the
// model's order, and as the entries' own copies: the iterator's pointers
// are compared with those of the entries as they lie in the chains, walked
// alongside.  mode chooses which out-pointers are passed (0 both, 1 key
// only, 2 value only): a null one must be left alone.
std::string Checker::iterate(unsigned mode)
{
    kvs_iter it;
    if (kvs_hash_iter_init(&it, &table_) != 0) {
        return "iter_init of a ready table failed";
    }
    auto want = order_.begin();
    int32_t slot = 0;
    const kvs_node *node = nullptr;
    const char *key = nullptr;
    const char *value = nullptr;
    int32_t rc = 0;
    while ((rc = kvs_hash_iter_next(&it, mode == 2 ? nullptr : &key,
                                    mode == 1 ? nullptr : &value)) == 1) {
        while (node == nullptr && slot < KVS_BUCKET_COUNT) {
            node = table_.buckets[slot++];
        }
        if (want == order_.end() || node == nullptr) {
            return "iteration gave more entries than the model holds";
        }
        if (want->second != node->key) {
            return "chains hold '" + std::string(node->key) + "' where the model has '" +
                   want->second + "'";
        }
        if (mode != 2 && key != node->key) {
            return "iteration gave '" + std::string(key != nullptr ? key : "(null)") +
                   "' where the model has '" + want->second + "'";
        }
        if (mode != 1 && value != node->value) {
            return "iteration did not give the own value of '" + want->second + "'";
        }
        if ((mode == 1 && value != nullptr) || (mode == 2 && key != nullptr)) {
            return "iteration wrote through a null out-pointer";
        }
        if (kvs_hash_slot(node->key) != want->first.first) {
            return fail("slot", want->second, kvs_hash_slot(node->key), want->first.first);
        }
        key = nullptr;
        value = nullptr;
        node = node->next;
        ++want;
    }
    if (rc != 0 || want != order_.end()) {
        return "iteration ended with " + std::to_string(rc) + " before '" +
               (want != order_.end() ? want->second : "") + "'";
    }
    return kvs_hash_iter_next(&it, &key, &value) == 0 && key == nullptr ? ""
                                                                        : "iteration restarted";
}

// An iteration that changes the table as entries are given: every entry
// present at the start must be given exactly once, in the order it had
// then.  Entries i with (i + phase) % stride == 0 are touched; two bits of
// pattern per touched entry choose: leave it, remove it (with the key
// pointer the iterator gave), replace its value (with a tail of that very
// value, or with a value from the stream), or insert a key made of it and a
// stream key (into any slot, its own included).  An inserted entry may be
// given or not, but at most once.  A few insertions per walk are enough,
// and more would let a short stream double the table again and again.
// Strides run 1 to 1021, so that a few iterations touch every entry and
// most touch only a few.
std::string Checker::iterate_changing(Stream &in)
{
    constexpr unsigned max_inserted = 8;
    const size_t stride = 1 + 4 * size_t{in.take()};
    const size_t phase = in.take() % stride;
    const uint8_t pattern = in.take();
    const uint8_t tail = in.take(); // 0x80 and above: the stream value instead
    const std::string fresh = in.value();
    const std::string suffix = in.key();
    // Keys and values at the start: only the entry just given changes.
    std::vector<std::pair<std::string, std::string>> expected;
    expected.reserve(order_.size());
    for (const auto &entry : order_) {
        expected.emplace_back(entry.second, model_.at(entry.second).value);
    }
    std::set<std::string> added; // inserted during the walk, not yet given
    kvs_iter it;
    if (kvs_hash_iter_init(&it, &table_) != 0) {
        return "iter_init of a ready table failed";
    }
    const char *key = nullptr;
    const char *value = nullptr;
    size_t i = 0;
    unsigned touched = 0;
    unsigned inserted = 0;
    while (kvs_hash_iter_next(&it, &key, &value) == 1) {
        const bool was_added = !added.empty() && added.erase(key) != 0;
        if (was_added
                ? model_.at(key).value != value
                : i >= expected.size() || expected[i].first != key || expected[i].second != value) {
            return "changing iteration gave '" + std::string(key) + "' at " + std::to_string(i);
        }
        if (was_added || (i++ + phase) % stride != 0) {
            continue;
        }
        const std::string name = key;
        int32_t rc = 0;
        int32_t want = 0;
        switch ((pattern >> (2U * (touched++ % 4U))) & 3U) {
        case 1:
            rc = kvs_hash_del(&table_, key);
            erase(name);
            break;
        case 2: {
            const char *with =
                tail >= 0x80 ? fresh.c_str() : value + tail % (std::strlen(value) + 1);
            model_[name].value = with;
            rc = kvs_hash_mod(&table_, key, with);
            break;
        }
        case 3: {
            if (inserted == max_inserted) {
                break;
            }
            inserted++;
            const std::string longer = name + suffix;
            want = model_.count(longer) != 0 ? 1 : 0;
            rc = kvs_hash_set(&table_, longer.c_str(), value);
            if (want == 0) {
                insert(longer, value);
                added.insert(longer);
            }
            break;
        }
        default:
            break;
        }
        if (rc != want) {
            return "change of '" + name + "' mid-iteration gave " + std::to_string(rc);
        }
    }
    if (i != expected.size()) {
        return "changing iteration gave " + std::to_string(i) + " of " +
               std::to_string(expected.size()) + " entries";
    }
    if (kvs_hash_iter_next(&it, &key, &value) != 0) {
        return "changing iteration restarted";
    }
    if (kvs_hash_count(&table_) != static_cast<int32_t>(model_.size())) {
        return "count after a changing iteration disagrees with the model";
    }
    return iterate(0);
}

// Statistics against chain lengths the model works out from its own slots.
std::string Checker::stats()
{
    // order_ holds each slot's keys together: its runs are the chains.
    int64_t used = 0;
    int64_t longest = 0;
    int64_t walk = 0;
    for (auto run = order_.begin(); run != order_.end();) {
        int64_t len = 0;
        const int32_t slot = run->first.first;
        for (; run != order_.end() && run->first.first == slot; ++run) {
            len++;
        }
        used++;
        longest = std::max(longest, len);
        walk += len * (len + 1) / 2;
    }
    const double mean =
        model_.empty() ? 0.0 : static_cast<double>(walk) / static_cast<double>(model_.size());
    kvs_stats got{};
    if (kvs_hash_stats(&table_, &got) != 0) {
        return "stats of a ready table failed";
    }
    if (got.count != static_cast<int32_t>(model_.size()) || got.slots_used != used ||
        got.longest_chain != longest || got.mean_hit_walk != mean) {
        return "stats gave " + std::to_string(got.count) + "/" + std::to_string(got.slots_used) +
               "/" + std::to_string(got.longest_chain) + "/" + std::to_string(got.mean_hit_walk) +
               ", model " + std::to_string(model_.size()) + "/" + std::to_string(used) + "/" +
               std::to_string(longest) + "/" + std::to_string(mean);
    }
    return {};
}

// The public slot of a stream key, repeated to reach the longer-key paths.
std::string Checker::slot(Stream &in)
{
    std::string key;
    const std::string part = in.key();
    for (int n = 1 + in.take() % 32; n > 0; n--) {
        key += part;
    }
    const int32_t got = kvs_hash_slot(key.c_str());
    return got == reference_slot(key) ? "" : fail("slot", key, got, reference_slot(key));
}

// Null and not-ready arguments of the whole-table functions: each must
// answer its code and write nothing.
std::string Checker::bad_arguments()
{
    kvs_iter it;
    const char *key = nullptr;
    const char *value = nullptr;
    kvs_iter blank_iter{};
    kvs_stats untouched{-7, -7, -7, -7.0};
    if (kvs_hash_iter_init(nullptr, &table_) != -1 ||
        kvs_hash_iter_next(nullptr, &key, &value) != -1 ||
        kvs_hash_iter_next(&blank_iter, &key, &value) != 0 || kvs_hash_clear(nullptr) != -1 ||
        kvs_hash_clear(&blank_) != -1 || kvs_hash_stats(&table_, nullptr) != -1 ||
        kvs_hash_slot(nullptr) != -1) {
        return "a null argument was not refused";
    }
    const std::array<const kvs_table *, 2> not_ready = {nullptr, &blank_};
    for (const kvs_table *bad : not_ready) {
        // A started iteration is left exhausted by a failed start.
        if (kvs_hash_iter_init(&it, &table_) != 0 || kvs_hash_iter_init(&it, bad) != -1 ||
            kvs_hash_iter_next(&it, &key, &value) != 0 || kvs_hash_stats(bad, &untouched) != -1) {
            return "a not-ready table was not refused";
        }
    }
    if (key != nullptr || value != nullptr || untouched.count != -7 || blank_.buckets != nullptr) {
        return "a refused call wrote its results";
    }
    return {};
}

std::string Checker::clear()
{
    const kvs_node *const *buckets = table_.buckets;
    const int32_t rc = kvs_hash_clear(&table_);
    model_.clear();
    order_.clear();
    if (rc != 0 || table_.buckets != buckets || table_.bucket_count != KVS_BUCKET_COUNT ||
        kvs_hash_count(&table_) != 0) {
        return "clear gave " + std::to_string(rc) + " or did not keep the table ready and empty";
    }
    return invariants();
}

} // namespace

ModelRun run_model(const uint8_t *data, size_t size, long check_every)
{
    Checker checker;
    if (!checker.ready()) {
        return {"init_hashtable failed", 0};
    }
    Stream in(data, size);
    long ops = 0;
    while (!in.empty()) {
        std::string e = checker.step(in);
        ops++;
        if (e.empty() && ops % check_every == 0) {
            e = checker.invariants();
        }
        if (!e.empty()) {
            return {"operation " + std::to_string(ops) + ": " + e, ops};
        }
    }
    return {checker.invariants(), ops};
}

} // namespace kvs_test

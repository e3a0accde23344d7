// SPDX-License-Identifier: MIT
#include "model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "alloc_ledger.h"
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
constexpr size_t extension_size = 5;

// 64 extensions in a row, the most a long key has.
const std::string &extensions()
{
    static const std::string all = [] {
        std::string s;
        for (int n = 0; n < 64; n++) {
            s.append(slot_extension, extension_size);
        }
        return s;
    }();
    return all;
}

const std::array<const char *, 6> value_pool = {
    "",      "v",
    "value", "\xff\x80 high",
    "Brul1", "a longer value that spans several machine words of text",
};

// The operation stream.  Keys and values are built in buffers of the
// stream's own, kept from one to the next, so that a long key costs no
// allocation of its own: a reference stays valid until the next key (or
// value) is read.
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
    // Below 0x80 a pool key; below 0xA0 one extended into its own slot;
    // below 0xD0 a long key; above, a raw text.
    const std::string &key()
    {
        const uint8_t b = take();
        const char *base = key_pool[b % key_pool.size()];
        if (b < 0xA0) {
            key_ = base;
            return b < 0x80 ? key_ : key_.append(slot_extension, extension_size);
        }
        return b < 0xD0 ? long_key(base) : raw_text(key_);
    }
    const std::string &value()
    {
        const uint8_t b = take();
        return b < 0xC0 ? value_.assign(value_pool[b % value_pool.size()]) : raw_text(value_);
    }

  private:
    // A short text from a small alphabet, so that keys meet again; bytes
    // with the high bit set are kept as they are.
    const std::string &raw_text(std::string &s)
    {
        static const char alphabet[] = {'a', 'b', 'c', '\x80'};
        s.clear();
        for (size_t len = take() % 7; len > 0; len--) {
            const uint8_t b = take();
            s += (b & 0x80U) != 0 ? static_cast<char>(b) : alphabet[b % 4];
        }
        return s;
    }
    // A pool key with 1 to 64 slot extensions (5 to 320 bytes) after it, or
    // before it: still in the pool key's slot, so long keys share chains
    // with short ones, and keys made with the extensions first agree on
    // their first bytes and differ only past the store's inline scan.
    // Lengths from 5 to 331 bytes, each side of 16.
    const std::string &long_key(const char *base)
    {
        const uint8_t b = take();
        const size_t ext_size = extension_size * (1 + (b & 0x3FU));
        if ((b & 0x80U) != 0) {
            return key_.assign(extensions(), 0, ext_size).append(base);
        }
        return key_.assign(base).append(extensions(), 0, ext_size);
    }

    const uint8_t *p_;
    size_t n_;
    std::string key_;
    std::string value_;
};

// Operation bytes, from the most frequent: a keyed operation (b % 8);
// 0xE0-0xE7 arm the failure of the (1 + b % 8)-th allocation from now;
// 0xE8 makes one entry alone; 0xE9 the table's life cycle; 0xEA-0xEF look
// at the table as a whole (iteration, statistics, the slot function,
// clearing), kept rare so that the keyed operations keep the table large
// (about a thousand entries on average in the random test); 0xF0 and above
// a keyed operation with a bad argument (one more byte says which).
enum class Op { set, get, mod, del, exist, count, own, put };
enum class Null { none, table, blank, key, value };
constexpr uint8_t fail_first = 0xE0;
constexpr uint8_t create_op = 0xE8;
constexpr uint8_t life_op = 0xE9;
constexpr uint8_t inspect_first = 0xEA;
constexpr uint8_t bad_first = 0xF0;

struct ModelEntry {
    std::string value;
    int64_t seq;  // when it was inserted: the newest entry heads its chain
    int32_t slot; // the reference byte sum's
};
using Entries = std::map<std::string, ModelEntry>;

// The model's own walks of the chains are not sanitized: they read what
// the sanitized store wrote, and with ASan and UBSan checks on each of the
// 1024 chain heads they cost the fuzzer more than a short input's
// operations.  The store's own code keeps every check.
#if defined(__GNUC__) || defined(__clang__)
#define KVS_UNCHECKED __attribute__((no_sanitize("address", "undefined")))
#else
#define KVS_UNCHECKED
#endif

// Whether every chain head in [from, to) is null: one OR over the words,
// which the compiler vectorises, for the slots the model leaves empty.
KVS_UNCHECKED bool all_empty(kvs_node *const *from, kvs_node *const *to)
{
    uintptr_t any = 0;
    for (; from != to; ++from) {
        any |= reinterpret_cast<uintptr_t>(*from);
    }
    return any == 0;
}

// A copy of a text argument as a slice of its own: exactly its bytes, in a
// block of that size with no zero byte after it, so that a read past the
// slice's end is a read past the block (which the sanitizers catch).  NULL
// stays NULL.
class Slice {
  public:
    explicit Slice(const char *text)
        : len_(text != nullptr ? std::strlen(text) : 0),
          bytes_(text != nullptr ? new char[len_ + (len_ == 0 ? 1 : 0)] : nullptr)
    {
        if (text != nullptr) {
            std::memcpy(bytes_.get(), text, len_);
        }
    }
    const char *data() const { return bytes_.get(); }
    size_t size() const { return len_; }

  private:
    size_t len_;
    std::unique_ptr<char[]> bytes_;
};

class Checker {
  public:
    // table must be Ready and empty; finish() leaves it so again.
    Checker(kvs_table &table, long whole_table_limit)
        : table_(table), ledger_(ledger_wrapped() != 0), base_(ledger_live() - 1),
          whole_left_(whole_table_limit)
    {
        ledger_fail_at(0, 0); // counts calls from here, fails none
    }
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;

    std::string finish();
    size_t longest_key() const { return longest_key_; }
    long failed_allocations() const { return failed_; }
    std::string step(Stream &in);
    std::string ledger_agrees() const;
    std::string chains_agree() const;
    std::string invariants() const { return ready_ ? check_invariants(table_) : ""; }

  private:
    std::string fail(const char *op, const std::string &key, long got, long want) const
    {
        return std::string(op) + "('" + key + "') gave " + std::to_string(got) + ", expected " +
               std::to_string(want);
    }
    int32_t failing_of(int32_t allocations);
    // Whether one more whole-table operation may run, counting it.
    bool whole_table_allowed()
    {
        if (whole_left_ == 0) {
            return false;
        }
        whole_left_ -= whole_left_ > 0 ? 1 : 0;
        return true;
    }
    std::string writing(Op op, const std::string &key, const std::string &value, Null null);
    std::string keyed(Op op, const std::string &key, const std::string &value, Null null);
    std::string get(const std::string &key, bool bad_table, bool null_key);
    std::string own(Stream &in, const std::string &key);
    std::string create(Stream &in);
    std::string life_cycle(Stream &in);
    std::string inspect(Stream &in);
    std::string iterate(unsigned mode);
    std::string iterate_changing(Stream &in);
    std::string stats() const;
    std::string slot(Stream &in);
    std::string bad_arguments();
    std::string not_ready();
    std::string clear();

    std::vector<Entries::const_iterator> in_order() const;
    void insert(const std::string &key, const std::string &value);
    void erase(const std::string &key);
    void forget_all();

    kvs_table &table_;
    kvs_table blank_{};
    bool ledger_;     // allocations pass through the ledger, which can fail them
    long base_;       // live blocks that are not the table's
    long whole_left_; // whole-table operations still to run, -1 for any number
    Entries model_;
    std::array<int32_t, KVS_BUCKET_COUNT> chain_len_{};
    std::vector<int32_t> chains_of_len_{0}; // chains of each length above 0
    int32_t longest_ = 0;
    int32_t slots_used_ = 0;
    int64_t walk_ = 0; // the sum over chains of len * (len + 1) / 2
    int64_t next_seq_ = 0;
    bool ready_ = true;
    long calls_ = 0;      // allocation calls the ledger must have seen since it was armed
    int32_t fail_in_ = 0; // the allocation from now that fails, 0 for none
    size_t longest_key_ = 0;
    long failed_ = 0;
    bool slices_ = false; // keyed operations alternate between text and slice forms
};

void Checker::insert(const std::string &key, const std::string &value)
{
    const int32_t slot = reference_slot(key);
    model_.insert({key, {value, next_seq_, slot}});
    next_seq_++;
    const int32_t len = ++chain_len_[slot];
    walk_ += len;
    slots_used_ += len == 1 ? 1 : 0;
    if (len == longest_ + 1) {
        longest_ = len;
        chains_of_len_.resize(std::max(chains_of_len_.size(), static_cast<size_t>(len) + 1));
    }
    chains_of_len_[len - 1] -= len > 1 ? 1 : 0;
    chains_of_len_[len]++;
}

void Checker::erase(const std::string &key)
{
    const auto entry = model_.find(key);
    const int32_t slot = entry->second.slot;
    model_.erase(entry);
    const int32_t len = chain_len_[slot]--;
    walk_ -= len;
    slots_used_ -= len == 1 ? 1 : 0;
    chains_of_len_[len]--;
    chains_of_len_[len - 1] += len > 1 ? 1 : 0;
    longest_ -= len == longest_ && chains_of_len_[len] == 0 ? 1 : 0;
}

// Every entry in the store's iteration order: slot ascending, then newest
// first within the slot.  Sorted when asked for, which is once per input
// and per whole-table operation, rather than kept in order at every
// insertion.
std::vector<Entries::const_iterator> Checker::in_order() const
{
    std::vector<Entries::const_iterator> order;
    order.reserve(model_.size());
    for (auto it = model_.begin(); it != model_.end(); ++it) {
        order.push_back(it);
    }
    std::sort(order.begin(), order.end(), [](Entries::const_iterator a, Entries::const_iterator b) {
        return a->second.slot != b->second.slot ? a->second.slot < b->second.slot
                                                : a->second.seq > b->second.seq;
    });
    return order;
}

void Checker::forget_all()
{
    model_.clear();
    chain_len_.fill(0);
    chains_of_len_.assign(1, 0);
    longest_ = 0;
    slots_used_ = 0;
    walk_ = 0;
}

// Which of an operation's next allocations the armed failure hits (1 to
// allocations), or 0 when all of them succeed; the ledger counts the calls
// made, which stop at the failing one.
int32_t Checker::failing_of(int32_t allocations)
{
    if (fail_in_ == 0 || fail_in_ > allocations) {
        fail_in_ -= fail_in_ == 0 ? 0 : allocations;
        calls_ += allocations;
        return 0;
    }
    const int32_t failing = fail_in_;
    fail_in_ = 0;
    failed_++;
    calls_ += failing;
    return failing;
}

// The ledger must have seen exactly the allocation calls the model
// predicts, and hold exactly the table's blocks: the chain-head array and
// three per entry.  A failure path that leaks, or allocates once too
// often, shows here at the operation that did it.
std::string Checker::ledger_agrees() const
{
    if (!ledger_) {
        return {};
    }
    const long live = base_ + (ready_ ? 1 : 0) + 3 * static_cast<long>(model_.size());
    if (ledger_calls() != calls_ || ledger_live() != live) {
        return "ledger counts " + std::to_string(ledger_calls()) + " allocation calls and " +
               std::to_string(ledger_live()) + " live blocks, model " + std::to_string(calls_) +
               " and " + std::to_string(live);
    }
    return {};
}

// The chains, walked in the store's own record, against the model: the same
// entries in the same slots and order with the same values, and the count.
// This holds every invariant of a table, given that the model's keys are
// unique and its slots are reference sums.
KVS_UNCHECKED std::string Checker::chains_agree() const
{
    if (!ready_) {
        return table_.buckets == nullptr ? "" : "a table whose init failed has chains";
    }
    if (table_.bucket_count != KVS_BUCKET_COUNT ||
        table_.count != static_cast<int32_t>(model_.size())) {
        return "table holds " + std::to_string(table_.count) + " entries in " +
               std::to_string(table_.bucket_count) + " slots, model " +
               std::to_string(model_.size());
    }
    const std::vector<Entries::const_iterator> order = in_order();
    int32_t unchecked = 0; // the first slot not yet looked at
    for (auto want = order.begin(); want != order.end();) {
        const int32_t slot = (*want)->second.slot;
        if (!all_empty(table_.buckets + unchecked, table_.buckets + slot)) {
            return "a slot before " + std::to_string(slot) + " holds an entry the model lacks";
        }
        for (const kvs_node *n = table_.buckets[slot]; n != nullptr; n = n->next, ++want) {
            if (want == order.end() || (*want)->second.slot != slot || (*want)->first != n->key ||
                (*want)->second.value != n->value) {
                return "slot " + std::to_string(slot) + " holds '" + n->key + "' = '" + n->value +
                       "', not the model's next entry";
            }
        }
        if (want != order.end() && (*want)->second.slot == slot) {
            return "the chains lack '" + (*want)->first + "'";
        }
        unchecked = slot + 1;
    }
    return all_empty(table_.buckets + unchecked, table_.buckets + KVS_BUCKET_COUNT)
               ? ""
               : "a slot the model leaves empty holds an entry";
}

std::string Checker::get(const std::string &key, bool bad_table, bool null_key)
{
    kvs_table *t = bad_table ? &blank_ : &table_;
    const char *k = null_key ? nullptr : key.c_str();
    const Slice ks(slices_ ? k : nullptr);
    const char *got = slices_ ? kvs_hash_getn(t, ks.data(), ks.size()) : kvs_hash_get(t, k);
    const int32_t exist = slices_ ? kvs_hash_existn(t, ks.data(), ks.size()) : kvs_hash_exist(t, k);
    const auto it = (bad_table || null_key) ? model_.end() : model_.find(key);
    if (it == model_.end()) {
        return got == nullptr && exist == 0 ? "" : "get/exist found absent '" + key + "'";
    }
    if (got == nullptr || it->second.value != got || exist != 1) {
        return "get/exist of '" + key + "' disagrees with the model";
    }
    return {};
}

// set, mod or put through the slice forms.
int32_t write_slices(Op op, kvs_table *t, const char *key, const char *value)
{
    const Slice k(key);
    const Slice v(value);
    return op == Op::set   ? kvs_hash_setn(t, k.data(), k.size(), v.data(), v.size())
           : op == Op::mod ? kvs_hash_modn(t, k.data(), k.size(), v.data(), v.size())
                           : kvs_hash_putn(t, k.data(), k.size(), v.data(), v.size());
}

// set, mod and put.  What each does with a present or an absent key: set
// inserts an absent one (0) and leaves a present one (1); mod replaces a
// present value (0) and leaves an absent key out (1); put inserts (0) or
// replaces (1).  An insertion makes three allocations and a replacement
// one; when one fails the answer is -2 and the model stays as it was.
std::string Checker::writing(Op op, const std::string &key, const std::string &value, Null null)
{
    kvs_table *t = null == Null::table ? nullptr : null == Null::blank ? &blank_ : &table_;
    const char *k = null == Null::key ? nullptr : key.c_str();
    const char *v = null == Null::value ? nullptr : value.c_str();
    const bool present = model_.count(key) != 0;
    const bool inserts = !present && op != Op::mod;
    const bool replaces = present && op != Op::set;
    int32_t want = (op == Op::mod) != present ? 1 : 0;
    if (null != Null::none || !ready_) {
        want = -1;
    } else if ((inserts || replaces) && failing_of(inserts ? 3 : 1) != 0) {
        want = -2;
    } else if (inserts) {
        insert(key, value);
    } else if (replaces) {
        model_.at(key).value = value; // replacing does not move the entry
    }
    const int32_t got = slices_         ? write_slices(op, t, k, v)
                        : op == Op::set ? kvs_hash_set(t, k, v)
                        : op == Op::mod ? kvs_hash_mod(t, k, v)
                                        : kvs_hash_put(t, k, v);
    return got == want ? ""
                       : fail(op == Op::set   ? "set"
                              : op == Op::mod ? "mod"
                                              : "put",
                              key, got, want);
}

std::string Checker::keyed(Op op, const std::string &key, const std::string &value, Null null)
{
    kvs_table *t = null == Null::table ? nullptr : null == Null::blank ? &blank_ : &table_;
    const char *k = null == Null::key ? nullptr : key.c_str();
    const bool bad_table = null == Null::table || null == Null::blank || !ready_;
    int32_t got = 0;
    int32_t want = 0;
    slices_ = !slices_;
    switch (op) {
    case Op::set:
    case Op::mod:
    case Op::put:
        return writing(op, key, value, null);
    case Op::del:
        if (slices_) {
            const Slice ks(k);
            got = kvs_hash_deln(t, ks.data(), ks.size());
        } else {
            got = kvs_hash_del(t, k);
        }
        want = (bad_table || k == nullptr) ? -2 : model_.count(key) != 0 ? 0 : -1;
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

// mod or put whose new value is the stored value itself, or a tail of it.
std::string Checker::own(Stream &in, const std::string &key)
{
    char *stored = kvs_hash_get(&table_, key.c_str());
    const uint8_t b = in.take();
    const auto entry = model_.find(key);
    if (stored == nullptr || entry == model_.end()) {
        return (stored == nullptr) == (entry == model_.end())
                   ? ""
                   : "get of '" + key + "' disagrees with the model";
    }
    const char *tail = stored + (b & 0x7FU) % (std::strlen(stored) + 1);
    const bool put = (b & 0x80U) != 0;
    const std::string expected = tail;
    int32_t want = put ? 1 : 0;
    if (failing_of(1) != 0) {
        want = -2;
    } else {
        entry->second.value = expected;
    }
    const int32_t got =
        put ? kvs_hash_put(&table_, key.c_str(), tail) : kvs_hash_mod(&table_, key.c_str(), tail);
    return got == want ? "" : fail(put ? "put own" : "mod own", key, got, want);
}

// One entry made alone, then released as its documentation says: its key,
// its value and itself.  The second byte chooses a null key or value.
std::string Checker::create(Stream &in)
{
    const uint8_t how = in.take() % 4;
    const std::string &key = in.key();
    const std::string &value = in.value();
    const char *k = how == 1 ? nullptr : key.c_str();
    const char *v = how == 2 ? nullptr : value.c_str();
    const bool made = k != nullptr && v != nullptr && failing_of(3) == 0;
    kvs_node *node = _create_node(k, v);
    if (node == nullptr) {
        return made ? "create_node('" + key + "') gave NULL" : "";
    }
    std::string e;
    if (!made) {
        e = "create_node('" + key + "') gave an entry where NULL was due";
    } else if (node->key == k || node->value == v || key != node->key || value != node->value ||
               node->next != nullptr) {
        e = "create_node('" + key + "') did not make its own copies";
    }
    std::free(node->key);
    std::free(node->value);
    std::free(node);
    return e;
}

// Initialising a null table fails, and destroying a null or blank one does
// nothing.  Rarely (second byte 0), the table is destroyed and
// initialised again, which is where a failed allocation leaves it not
// Ready, so that every later operation meets a table whose init failed
// until the next time round.
std::string Checker::life_cycle(Stream &in)
{
    dest_hashtable(nullptr);
    dest_hashtable(&blank_);
    if (init_hashtable(nullptr) != -1 || blank_.buckets != nullptr || blank_.bucket_count != 0) {
        return "init of a null table, or destroying a blank one, misbehaved";
    }
    if (in.take() != 0 || !whole_table_allowed()) {
        return {};
    }
    dest_hashtable(&table_);
    forget_all();
    ready_ = false;
    if (table_.buckets != nullptr || table_.bucket_count != 0 || table_.count != 0) {
        return "a destroyed table is not left blank";
    }
    const int32_t want = failing_of(1) != 0 ? -1 : 0;
    const int32_t got = init_hashtable(&table_);
    ready_ = got == 0;
    return got == want ? "" : fail("init_hashtable", "", got, want);
}

std::string Checker::step(Stream &in)
{
    const uint8_t b = in.take();
    if (b >= fail_first && b < create_op) {
        if (!ledger_) {
            return {};
        }
        fail_in_ = 1 + b % 8;
        calls_ = 0;
        ledger_fail_at(fail_in_, 0);
        return {};
    }
    if (b == create_op) {
        return create(in);
    }
    if (b == life_op) {
        return life_cycle(in);
    }
    if (b >= inspect_first && b < bad_first) {
        if (!whole_table_allowed()) {
            return {};
        }
        return ready_ ? inspect(in) : not_ready();
    }
    const auto op = static_cast<Op>(b % 8);
    Null null = Null::none;
    if (b >= bad_first) { // about one operation in sixteen gets a bad argument
        null = static_cast<Null>(1 + in.take() % 4);
    }
    const std::string &key = in.key();
    longest_key_ = std::max(longest_key_, key.size());
    if (op == Op::own) {
        return ready_ ? own(in, key) : std::string();
    }
    static const std::string no_value;
    const std::string &value =
        op == Op::set || op == Op::mod || op == Op::put ? in.value() : no_value;
    return keyed(op, key, value, null);
}

// The second byte picks what to look at: mostly iteration, then
// statistics and slots; clearing is kept rarer still (about once in 50,000
// operations in the random test), or the table would seldom grow past a
// few hundred entries.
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
    return in.take() < 0x28 ? clear() : std::string();
}

// A whole iteration, which must give exactly the model's entries in the
// model's order, checked as they come, and as the entries' own copies: the
// iterator's pointers are compared with those of the entries as they lie
// in the chains, walked alongside.  mode chooses which out-pointers are
// passed (0 both, 1 key only, 2 value only): a null one must be left alone.
KVS_UNCHECKED std::string Checker::iterate(unsigned mode)
{
    kvs_iter it;
    if (kvs_hash_iter_init(&it, &table_) != 0) {
        return "iter_init of a ready table failed";
    }
    const std::vector<Entries::const_iterator> order = in_order();
    auto want = order.begin();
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
        if (want == order.end() || node == nullptr || (*want)->first != node->key) {
            return "iteration gave an entry the model does not have there";
        }
        if ((mode != 2 && key != node->key) || (mode != 1 && value != node->value) ||
            (mode == 1 && value != nullptr) || (mode == 2 && key != nullptr)) {
            return "iteration did not give the own copies of '" + (*want)->first +
                   "', or wrote through a null out-pointer";
        }
        key = nullptr;
        value = nullptr;
        node = node->next;
        ++want;
    }
    if (rc != 0 || want != order.end()) {
        return "iteration ended with " + std::to_string(rc) + " before '" +
               (want != order.end() ? (*want)->first : "") + "'";
    }
    return kvs_hash_iter_next(&it, &key, &value) == 0 && key == nullptr ? ""
                                                                        : "iteration restarted";
}

// An iteration that changes the table as entries are given: every entry
// present at the start must be given exactly once, in the order it had
// then, with its value as it is when given.  Entries i with (i + phase) %
// stride == 0 are touched; two bits of pattern per touched entry choose:
// leave it, remove it (with the key pointer the iterator gave), replace a
// value, or insert a key made of it and a stream key (into any slot, its
// own included).  The value replaced is the given entry's, or (how & 0x20)
// that of an entry further on; the new value is a tail of the current one,
// or (how & 0x80) a stream value; replacing and inserting use put rather
// than mod or set when how & 0x40.  An inserted entry may be given or not,
// but at most once.  A few insertions per walk are enough, and more would
// let a short stream double the table again and again.  Strides run 1 to
// 1021, so that a few iterations touch every entry and most touch only a
// few.
std::string Checker::iterate_changing(Stream &in)
{
    constexpr unsigned max_inserted = 8;
    const size_t stride = 1 + 4 * size_t{in.take()};
    const size_t phase = in.take() % stride;
    const uint8_t pattern = in.take();
    const uint8_t how = in.take();
    const std::string fresh = in.value();
    const std::string suffix = in.key();
    const bool put = (how & 0x40U) != 0;
    const std::vector<Entries::const_iterator> start = in_order(); // the entries at the start
    std::vector<bool> gone(start.size());                          // removed during the walk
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
                : i >= start.size() || start[i]->first != key || start[i]->second.value != value) {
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
            gone[i - 1] = true;
            break;
        case 2: {
            const size_t at = (how & 0x20U) != 0 ? (i + (how & 0x1FU)) % start.size() : i - 1;
            if (gone[at]) {
                break;
            }
            const std::string &target = start[at]->first;
            const char *current = at == i - 1 ? value : kvs_hash_get(&table_, target.c_str());
            const char *with =
                (how & 0x80U) != 0 ? fresh.c_str() : current + how % (std::strlen(current) + 1);
            want = failing_of(1) != 0 ? -2 : put ? 1 : 0;
            if (want != -2) {
                model_.at(target).value = with;
            }
            rc = put ? kvs_hash_put(&table_, target.c_str(), with)
                     : kvs_hash_mod(&table_, target.c_str(), with);
            break;
        }
        case 3: {
            if (inserted == max_inserted) {
                break;
            }
            inserted++;
            const std::string longer = name + suffix;
            const bool present = model_.count(longer) != 0;
            if (present && !put) {
                want = 1;
            } else if (failing_of(present ? 1 : 3) != 0) {
                want = -2;
            } else if (present) {
                want = 1; // put replaces, which is allowed for any entry
                model_.at(longer).value = value;
            } else {
                insert(longer, value);
                added.insert(longer);
            }
            rc = put ? kvs_hash_put(&table_, longer.c_str(), value)
                     : kvs_hash_set(&table_, longer.c_str(), value);
            break;
        }
        default:
            break;
        }
        if (rc != want) {
            return "change of '" + name + "' mid-iteration gave " + std::to_string(rc) +
                   ", expected " + std::to_string(want);
        }
    }
    if (i != start.size()) {
        return "changing iteration gave " + std::to_string(i) + " of " +
               std::to_string(start.size()) + " entries";
    }
    if (kvs_hash_iter_next(&it, &key, &value) != 0) {
        return "changing iteration restarted";
    }
    return kvs_hash_count(&table_) == static_cast<int32_t>(model_.size())
               ? ""
               : "count after a changing iteration disagrees with the model";
}

// Statistics against the chain lengths the model keeps up to date.
std::string Checker::stats() const
{
    const int32_t longest = longest_;
    const double mean =
        model_.empty() ? 0.0 : static_cast<double>(walk_) / static_cast<double>(model_.size());
    kvs_stats got{};
    if (kvs_hash_stats(&table_, &got) != 0) {
        return "stats of a ready table failed";
    }
    if (got.count != static_cast<int32_t>(model_.size()) || got.slots_used != slots_used_ ||
        got.longest_chain != longest || got.mean_hit_walk != mean) {
        return "stats gave " + std::to_string(got.count) + "/" + std::to_string(got.slots_used) +
               "/" + std::to_string(got.longest_chain) + "/" + std::to_string(got.mean_hit_walk) +
               ", model " + std::to_string(model_.size()) + "/" + std::to_string(slots_used_) +
               "/" + std::to_string(longest) + "/" + std::to_string(mean);
    }
    return {};
}

// The public slot of a stream key, repeated to reach the longer-key paths.
std::string Checker::slot(Stream &in)
{
    std::string key;
    const std::string &part = in.key();
    for (int n = 1 + in.take() % 8; n > 0; n--) {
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

// The whole-table functions given the table after its init failed.
std::string Checker::not_ready()
{
    kvs_iter it;
    kvs_stats untouched{-7, -7, -7, -7.0};
    const char *key = nullptr;
    if (kvs_hash_iter_init(&it, &table_) != -1 || kvs_hash_iter_next(&it, &key, nullptr) != 0 ||
        kvs_hash_stats(&table_, &untouched) != -1 || kvs_hash_clear(&table_) != -1 ||
        untouched.count != -7 || key != nullptr) {
        return "a table whose init failed was not refused";
    }
    return {};
}

std::string Checker::clear()
{
    const kvs_node *const *buckets = table_.buckets;
    const int32_t rc = kvs_hash_clear(&table_);
    forget_all();
    if (rc != 0 || table_.buckets != buckets || table_.bucket_count != KVS_BUCKET_COUNT ||
        kvs_hash_count(&table_) != 0) {
        return "clear gave " + std::to_string(rc) + " or did not keep the table ready and empty";
    }
    return {};
}

// Leaves the table Ready and empty, as it was given: made anew if the
// stream left it after a failed init, else emptied by removing every
// entry by its key, which for a short input costs far less than clearing
// (a walk of all 1024 chains).  Each chain must end up empty; the others
// were found empty by chains_agree.
std::string Checker::finish()
{
    ledger_fail_at(0, 0);
    calls_ = 0;
    if (!ready_) {
        ready_ = init_hashtable(&table_) == 0;
        calls_ = 1;
        return ready_ ? ledger_agrees() : "the table could not be made anew";
    }
    while (!model_.empty()) {
        const auto first = model_.begin();
        const int32_t slot = first->second.slot;
        const int32_t rc = kvs_hash_del(&table_, first->first.c_str());
        if (rc != 0) {
            return fail("del", first->first, rc, 0);
        }
        erase(first->first);
        if (chain_len_[slot] == 0 && table_.buckets[slot] != nullptr) {
            return "slot " + std::to_string(slot) + " holds an entry after its last was removed";
        }
    }
    return table_.count == 0 ? ledger_agrees()
                             : "count " + std::to_string(table_.count) + " at the end";
}

ModelRun run_on(kvs_table &table, const uint8_t *data, size_t size, long check_every,
                long whole_table_limit)
{
    Checker checker(table, whole_table_limit);
    Stream in(data, size);
    long ops = 0;
    std::string e;
    while (e.empty() && !in.empty()) {
        e = checker.step(in);
        ops++;
        if (e.empty()) {
            e = checker.ledger_agrees();
        }
        if (e.empty() && check_every > 0 && ops % check_every == 0) {
            e = checker.chains_agree();
            e = e.empty() ? checker.invariants() : e;
        }
        if (!e.empty()) {
            e = "operation " + std::to_string(ops) + ": " + e;
        }
    }
    if (e.empty()) {
        e = checker.chains_agree();
    }
    if (e.empty()) {
        e = checker.finish();
    }
    ledger_fail_at(0, 0);
    return {e, ops, checker.longest_key(), checker.failed_allocations()};
}

} // namespace

ModelRun run_model(const uint8_t *data, size_t size, long check_every, kvs_table *table,
                   long whole_table_limit)
{
    if (table != nullptr) {
        return run_on(*table, data, size, check_every, whole_table_limit);
    }
    kvs_table own{};
    if (init_hashtable(&own) != 0) {
        return {"init_hashtable failed", 0};
    }
    ModelRun run = run_on(own, data, size, check_every, whole_table_limit);
    dest_hashtable(&own);
    return run;
}

} // namespace kvs_test

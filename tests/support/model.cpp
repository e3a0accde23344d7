// SPDX-License-Identifier: MIT
#include "model.h"

#include <array>
#include <cstring>
#include <map>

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
        // Same size and every entry in the model: the two hold the same map.
        for (const EntryView &entry : view(table_).entries) {
            auto it = model_.find(entry.key);
            if (it == model_.end() || it->second != entry.value) {
                return "entry '" + entry.key + "' is not in the model as stored";
            }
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

    kvs_table table_{};
    kvs_table blank_{};
    std::map<std::string, std::string> model_;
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
    if (got == nullptr || it->second != got || exist != 1) {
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
        if (want == 0) {
            model_[key] = value;
        }
        return got == want ? "" : fail(is_set ? "set" : "mod", key, got, want);
    }
    case Op::del:
        got = kvs_hash_del(t, k);
        want = (bad_table || k == nullptr) ? -2 : present ? 0 : -1;
        if (want == 0) {
            model_.erase(key);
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
        model_[key] = expected;
        return got == 0 ? "" : fail("mod own", key, got, 0);
    }
    const std::string value = op == Op::set || op == Op::mod ? in.value() : "";
    return keyed(op, key, value, null);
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

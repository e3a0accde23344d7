// SPDX-License-Identifier: MIT
// The systems measured side by side, behind one small interface with the
// store's semantics: set never overwrites (0 inserted, 1 present), mod
// never inserts (0 replaced, 1 absent), del gives 0 or -1.  Every system
// owns copies of its keys and values.
#ifndef KVS_BENCH_SYSTEMS_H
#define KVS_BENCH_SYSTEMS_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kvs.hpp"
#include "kvs_hash.h"

#ifdef KVS_HAVE_GLIB
#include <glib.h>
#endif

namespace kvs_bench {

struct Kvs {
    static constexpr const char *name = "kvs";
    kvs_table t{};
    Kvs() { init_hashtable(&t); }
    ~Kvs() { dest_hashtable(&t); }
    Kvs(const Kvs &) = delete;
    Kvs &operator=(const Kvs &) = delete;
    int set(const std::string &k, const char *v) { return kvs_hash_set(&t, k.c_str(), v); }
    const char *get(const std::string &k) { return kvs_hash_get(&t, k.c_str()); }
    int mod(const std::string &k, const char *v) { return kvs_hash_mod(&t, k.c_str(), v); }
    int put(const std::string &k, const char *v) { return kvs_hash_put(&t, k.c_str(), v); }
    int del(const std::string &k) { return kvs_hash_del(&t, k.c_str()); }
    bool exist(const std::string &k) { return kvs_hash_exist(&t, k.c_str()) == 1; }
};

// The same design with the straightforward byte-at-a-time slot: the bar the
// store's slot function has to beat.  It reads a table the store filled, so
// only lookups are measured for it: its own, or with read pointed at
// another, that one.  Like the store's, its lookup checks its arguments and
// is a call of its own, not inlined into the benchmark loop: the two then
// differ only in how they find the slot.
struct Naive : Kvs {
    static constexpr const char *name = "naive";
    const kvs_table *read = &t;
    __attribute__((noinline)) static const char *lookup(const kvs_table *t, const char *key)
    {
        if (t == nullptr || t->buckets == nullptr || key == nullptr) {
            return nullptr;
        }
        uint32_t sum = 0;
        for (const char *p = key; *p != '\0'; p++) {
            sum += static_cast<unsigned char>(*p);
        }
        for (const kvs_node *n = t->buckets[sum % KVS_BUCKET_COUNT]; n != nullptr; n = n->next) {
            if (std::strcmp(n->key, key) == 0) {
                return n->value;
            }
        }
        return nullptr;
    }
    const char *get(const std::string &k) { return lookup(read, k.c_str()); }
    bool exist(const std::string &k) { return get(k) != nullptr; }
};

// The store through its slice functions, given each std::string's length:
// against Kvs, what measuring the key with strlen costs the text functions,
// and what the slice functions' zero-byte check costs them.
struct KvsSlice : Kvs {
    static constexpr const char *name = "kvsn";
    int set(const std::string &k, const char *v)
    {
        return kvs_hash_setn(&t, k.data(), k.size(), v, std::strlen(v));
    }
    const char *get(const std::string &k) { return kvs_hash_getn(&t, k.data(), k.size()); }
    int mod(const std::string &k, const char *v)
    {
        return kvs_hash_modn(&t, k.data(), k.size(), v, std::strlen(v));
    }
    int put(const std::string &k, const char *v)
    {
        return kvs_hash_putn(&t, k.data(), k.size(), v, std::strlen(v));
    }
    int del(const std::string &k) { return kvs_hash_deln(&t, k.data(), k.size()); }
    bool exist(const std::string &k) { return kvs_hash_existn(&t, k.data(), k.size()) == 1; }
    const char *get_view(std::string_view k) { return kvs_hash_getn(&t, k.data(), k.size()); }
};

// Heterogeneous lookup, so a lookup builds no std::string.
struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct StdMap {
    static constexpr const char *name = "std";
    std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> m;
    int set(const std::string &k, const char *v) { return m.try_emplace(k, v).second ? 0 : 1; }
    const char *get(const std::string &k)
    {
        auto it = m.find(std::string_view(k));
        return it == m.end() ? nullptr : it->second.c_str();
    }
    int mod(const std::string &k, const char *v)
    {
        auto it = m.find(std::string_view(k));
        if (it == m.end()) {
            return 1;
        }
        it->second = v;
        return 0;
    }
    int del(const std::string &k)
    {
        auto it = m.find(std::string_view(k));
        if (it == m.end()) {
            return -1;
        }
        m.erase(it);
        return 0;
    }
    bool exist(const std::string &k) { return m.find(std::string_view(k)) != m.end(); }
    const std::string *get_view(std::string_view k)
    {
        auto it = m.find(k);
        return it == m.end() ? nullptr : &it->second;
    }
};

// Lookups of a key given as a view (get_view), for the C++ interface against
// the C call it makes and against std::unordered_map with and without
// heterogeneous lookup (StdMap above, StdPlain here); KvsSlice above is the
// C call.
// The C call and the value's length, which a view of the value needs: what
// kvs::table::get does, written out in C.
struct KvsSliceView : KvsSlice {
    static constexpr const char *name = "kvsn_len";
    std::optional<std::string_view> get_view(std::string_view k)
    {
        const char *v = kvs_hash_getn(&t, k.data(), k.size());
        return v == nullptr ? std::nullopt : std::optional<std::string_view>(v);
    }
};

struct KvsCpp {
    static constexpr const char *name = "kvs_cpp";
    kvs::table t;
    int set(const std::string &k, const char *v) { return static_cast<int>(t.set(k, v)); }
    std::optional<std::string_view> get_view(std::string_view k) { return t.get(k); }
};

// Without heterogeneous lookup a view must become a std::string to be found.
struct StdPlain {
    static constexpr const char *name = "std_plain";
    std::unordered_map<std::string, std::string> m;
    int set(const std::string &k, const char *v) { return m.try_emplace(k, v).second ? 0 : 1; }
    const std::string *get_view(std::string_view k)
    {
        auto it = m.find(std::string(k));
        return it == m.end() ? nullptr : &it->second;
    }
};

#ifdef KVS_HAVE_GLIB
// GHashTable owning g_strdup copies, released by its destroy notifiers.
struct Glib {
    static constexpr const char *name = "glib";
    GHashTable *h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Glib() = default;
    ~Glib() { g_hash_table_destroy(h); }
    Glib(const Glib &) = delete;
    Glib &operator=(const Glib &) = delete;
    int set(const std::string &k, const char *v)
    {
        // GLib has no insert-if-absent: a lookup, then the insertion.
        if (g_hash_table_contains(h, k.c_str())) {
            return 1;
        }
        g_hash_table_insert(h, g_strdup(k.c_str()), g_strdup(v));
        return 0;
    }
    const char *get(const std::string &k)
    {
        return static_cast<const char *>(g_hash_table_lookup(h, k.c_str()));
    }
    int mod(const std::string &k, const char *v)
    {
        // Take the entry out, keep its key, put it back with the new value.
        gpointer key = nullptr;
        gpointer old = nullptr;
        if (!g_hash_table_steal_extended(h, k.c_str(), &key, &old)) {
            return 1;
        }
        g_free(old);
        g_hash_table_insert(h, key, g_strdup(v));
        return 0;
    }
    int del(const std::string &k) { return g_hash_table_remove(h, k.c_str()) ? 0 : -1; }
    bool exist(const std::string &k) { return g_hash_table_contains(h, k.c_str()) != 0; }
};
#endif

} // namespace kvs_bench

#endif

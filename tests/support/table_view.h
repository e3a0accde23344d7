// SPDX-License-Identifier: MIT
// Test helpers that look inside a table: an exact snapshot of its chains
// (for "the table is unchanged" checks), a reference slot computation, and
// an invariant checker.  Written independently of the store's own code.
#ifndef KVS_TESTS_TABLE_VIEW_H
#define KVS_TESTS_TABLE_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvs_hash.h"

namespace kvs_test {

// Byte sum of key, bytes counted unsigned, modulo 1024: the slot a key
// must sit in.  Deliberately the plain byte-at-a-time form.
int32_t reference_slot(const std::string &key);

struct EntryView {
    int32_t slot;
    const kvs_node *node;
    const char *key_ptr;
    const char *value_ptr;
    std::string key;
    std::string value;
    bool operator==(const EntryView &) const = default;
};

// Everything observable about a table: record fields and every entry in
// chain order, slot by slot, with its pointers.
struct TableView {
    const void *buckets;
    int32_t bucket_count;
    int32_t count;
    std::vector<EntryView> entries;
    bool operator==(const TableView &) const = default;
};

TableView view(const kvs_table &table);

// Keys of one chain, head first.
std::vector<std::string> chain(const kvs_table &table, int32_t slot);

// Empty when the table keeps its invariants (every entry in its key's slot,
// keys unique, count equal to the number of entries); else what is wrong.
std::string check_invariants(const kvs_table &table);

} // namespace kvs_test

#endif

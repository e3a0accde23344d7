// SPDX-License-Identifier: MIT
// The store's changes of one chain, shared by its sources: kvs_hash.cpp
// defines them, and the entry functions (kvs_entry.cpp) insert, replace and
// remove through them, so that every insert allocates in the same order and
// links at the head, every replace copies before it releases, and every
// removal releases alike.  Not installed; hidden from a shared library's
// exports, as chain.h's are.
#ifndef KVS_NODE_OPS_H
#define KVS_NODE_OPS_H

#include "chain.h"
#include "kvs_hash.h"

#include <cstddef>
#include <cstdint>

namespace kvs_internal {

// Whether the len bytes at text are text the store can hold: not NULL and
// free of zero bytes.
KVS_HIDDEN bool is_slice(const char *text, size_t len);

// Links a new entry for the key_len bytes at key and the value_len bytes at
// value (all of value when value_len is SIZE_MAX) in front of the chain at
// *head.  Returns 0, or -2 with nothing allocated and the table unchanged
// when memory runs out or count would pass INT32_MAX.
KVS_HIDDEN int32_t insert_at(kvs_table *table, kvs_node **head, const char *key, size_t key_len,
                             const char *value, size_t value_len);

// Gives node a copy of value (value_len as for insert_at).  Returns 0, or
// -2 with the old value kept when memory runs out.
KVS_HIDDEN int32_t replace_value(kvs_node *node, const char *value, size_t value_len);

// Unlinks the entry *link points at, releases it and its copies.  Returns
// 0, or -1 when *link is the chain's null end.
KVS_HIDDEN int32_t del_at(kvs_table *table, kvs_node **link);

} // namespace kvs_internal

#endif

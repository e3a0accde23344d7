// SPDX-License-Identifier: MIT
// Entries: where one key stands in a table, from one walk of its chain.
//
// An entry keeps the head of its key's chain and, when the key is present,
// the entry and the link that points at it: a put then replaces in place or
// links a new entry at the head, and a del unlinks through the link, none
// of them walking again.  The insert, replace and removal are the store's
// own (node_ops.h), so an entry's changes allocate, link and release
// exactly as kvs_hash_put's and kvs_hash_del's do.
//
// An entry is valid only while nothing but its own put and del changes the
// table: any other change may move or release what it points at, and
// nothing here can tell.  A refused entry has table NULL, and so has a
// zero-filled one.
#include "kvs_hash.h"

#include "chain.h"
#include "node_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using kvs_internal::is_ready;
using kvs_internal::is_slice;

// Leaves entry refused.  Returns -1, kvs_hash_entry's code for it.
static int32_t refuse(kvs_entry *entry)
{
    if (entry != nullptr) {
        *entry = kvs_entry{};
    }
    return -1;
}

// Fills entry from the link a walk of the chain at head ended at.
static int32_t fill(kvs_entry *entry, kvs_table *table, kvs_node **head, kvs_node **link,
                    const char *key, size_t key_len)
{
    entry->table = table;
    entry->head = head;
    entry->link = link;
    entry->node = *link;
    entry->key = key;
    entry->key_len = key_len;
    return entry->node != nullptr ? 1 : 0;
}

int32_t kvs_hash_entry(kvs_entry *entry, kvs_table *table, const char *key)
{
    if (entry == nullptr || !is_ready(table) || key == nullptr) {
        return refuse(entry);
    }
    size_t len = 0;
    kvs_node **head = &table->buckets[kvs_internal::text_slot(key, &len)];
    return fill(entry, table, head, kvs_internal::find_text_link(head, key), key, len);
}

int32_t kvs_hash_entryn(kvs_entry *entry, kvs_table *table, const char *key, size_t key_len)
{
    if (entry == nullptr || !is_ready(table) || !is_slice(key, key_len)) {
        return refuse(entry);
    }
    kvs_node **head = &table->buckets[kvs_internal::slot_of(key, key_len)];
    return fill(entry, table, head, kvs_internal::find_link(head, key, key_len), key, key_len);
}

char *kvs_hash_entry_value(const kvs_entry *entry)
{
    if (entry == nullptr || entry->table == nullptr || entry->node == nullptr) {
        return nullptr;
    }
    return entry->node->value;
}

// The put of checked arguments: a filled entry and the value_len bytes at
// value, holding no zero byte.  A new entry goes at the head, so the head
// becomes its link; nothing of the entry changes until the put succeeded.
static int32_t put_checked(kvs_entry *entry, const char *value, size_t value_len)
{
    if (entry->node != nullptr) {
        return kvs_internal::replace_value(entry->node, value, value_len) == 0 ? 1 : -2;
    }
    if (kvs_internal::insert_at(entry->table, entry->head, entry->key, entry->key_len, value,
                                value_len) != 0) {
        return -2;
    }
    entry->link = entry->head;
    entry->node = *entry->head;
    return 0;
}

int32_t kvs_hash_entry_put(kvs_entry *entry, const char *value)
{
    if (entry == nullptr || entry->table == nullptr || value == nullptr) {
        return -1;
    }
    return put_checked(entry, value, std::strlen(value));
}

int32_t kvs_hash_entry_putn(kvs_entry *entry, const char *value, size_t value_len)
{
    if (entry == nullptr || entry->table == nullptr || !is_slice(value, value_len)) {
        return -1;
    }
    return put_checked(entry, value, value_len);
}

int32_t kvs_hash_entry_del(kvs_entry *entry)
{
    if (entry == nullptr || entry->table == nullptr) {
        return -2;
    }
    if (entry->node == nullptr) {
        return -1;
    }
    (void)kvs_internal::del_at(entry->table, entry->link);
    entry->node = nullptr;
    return 0;
}

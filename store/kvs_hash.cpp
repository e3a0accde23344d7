/* SPDX-License-Identifier: MIT */
/*
 * kvs_hash: fixed 1024-slot chained hash table of owned text.
 *
 * Every keyed operation works on a checked key: a slice holding no zero
 * byte, with the head of its chain.  The text functions measure and sum
 * their key in one pass and walk the chain with strcmp; the slice functions
 * (the ones ending in n) refuse a slice that holds a zero byte, sum it and
 * walk with compares bounded by its length.  Both then take the same path.
 * The slot is computed once and one chain walked with a pointer to the link
 * it came through, so a match can be unlinked without a second walk and
 * without a separate case for the chain's head.
 *
 * The invariant that matters: a failed operation leaves the table exactly as
 * it was.  Every allocation an operation needs is made before the table is
 * touched, and whatever was allocated is released again on failure.
 *
 * The store calls only malloc, calloc, free and the byte-string functions;
 * nothing here throws, so no exception can leave it.
 */
#define KVS_HASH_NO_OLD_NAMES /* the library calls only the prefixed names */
#include "kvs_hash.h"

#include "chain.h"
#include "node_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using kvs_internal::del_at;
using kvs_internal::find_link;
using kvs_internal::find_text_link;
using kvs_internal::insert_at;
using kvs_internal::is_ready;
using kvs_internal::is_slice;
using kvs_internal::replace_value;
using kvs_internal::slot_of;

/* The length a text function passes for its value: measured only when a
 * copy is made, so that a set of a present key or a mod of an absent one
 * never reads the value.  No slice is that long: its bytes could not fit
 * in memory. */
static const size_t unmeasured = SIZE_MAX;

/* A copy of the len bytes at text (all of text when len is unmeasured)
 * with a zero byte after them, len + 1 bytes in all; NULL when out of
 * memory. */
static char *copy_text(const char *text, size_t len)
{
    if (len == unmeasured) {
        len = std::strlen(text);
    }
    auto *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

static void free_node(kvs_node *node)
{
    std::free(node->key);
    std::free(node->value);
    std::free(node);
}

/* Whether the len bytes at text are text the store can hold: not NULL (even
 * for len 0) and free of zero bytes, since a stored copy ends at its first
 * zero byte. */
bool kvs_internal::is_slice(const char *text, size_t len)
{
    return text != nullptr && std::memchr(text, 0, len) == nullptr;
}

/* The chain head of a text key's slot in a Ready table, with *len set to
 * the key's length: measured and summed in one pass.  The table record is
 * const for lookups; the chains it points to are not. */
static kvs_node **text_chain(const kvs_table *table, const char *key, size_t *len)
{
    return &table->buckets[kvs_internal::text_slot(key, len)];
}

/* The same, for an operation that needs no length: a lookup, a removal or
 * a mod, whose value is measured only when copied. */
static kvs_node **text_lookup_chain(const kvs_table *table, const char *key)
{
    size_t len = 0;
    return text_chain(table, key, &len);
}

/* The chain head of a slice's slot in a Ready table. */
static kvs_node **slice_chain(const kvs_table *table, const char *key, size_t len)
{
    return &table->buckets[slot_of(key, len)];
}

/* A new entry with copies of key and value, next NULL.  Allocates the
 * record, then the key copy, then the value copy; NULL when one fails, with
 * nothing left allocated. */
static kvs_node *make_node(const char *key, size_t key_len, const char *value, size_t value_len)
{
    auto *node = static_cast<kvs_node *>(std::malloc(sizeof(kvs_node)));
    if (node == nullptr) {
        return nullptr;
    }
    node->key = copy_text(key, key_len);
    if (node->key == nullptr) {
        std::free(node);
        return nullptr;
    }
    node->value = copy_text(value, value_len);
    if (node->value == nullptr) {
        std::free(node->key);
        std::free(node);
        return nullptr;
    }
    node->next = nullptr;
    return node;
}

kvs_node *kvs_hash_create_node(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        return nullptr;
    }
    return make_node(key, std::strlen(key), value, std::strlen(value));
}

int32_t kvs_hash_init(kvs_table *table)
{
    if (table == nullptr) {
        return KVS_INIT_FAILED;
    }
    /* calloc: every chain head starts null, whatever the record held. */
    table->buckets = static_cast<kvs_node **>(std::calloc(KVS_BUCKET_COUNT, sizeof(kvs_node *)));
    if (table->buckets == nullptr) {
        return KVS_INIT_FAILED;
    }
    table->bucket_count = KVS_BUCKET_COUNT;
    table->count = 0;
    return KVS_INIT_READY;
}

void kvs_hash_destroy(kvs_table *table)
{
    if (kvs_hash_clear(table) != 0) {
        return;
    }
    std::free(static_cast<void *>(table->buckets));
    table->buckets = nullptr;
    table->bucket_count = 0;
    table->count = 0;
}

/* Links a new entry for key and value in front of the chain at *head.
 * Returns 0, or -2 with nothing allocated and the table unchanged when
 * memory runs out or count would pass INT32_MAX (a signed overflow, and a
 * count no caller could be told). */
int32_t kvs_internal::insert_at(kvs_table *table, kvs_node **head, const char *key, size_t key_len,
                                const char *value, size_t value_len)
{
    if (table->count == INT32_MAX) {
        return -2;
    }
    kvs_node *node = make_node(key, key_len, value, value_len);
    if (node == nullptr) {
        return -2;
    }
    /* Head insertion: O(1), and the newest entry is the first one found. */
    node->next = *head;
    *head = node;
    table->count++;
    return 0;
}

/* Gives node a copy of value.  Returns 0, or -2 with the old value kept
 * when memory runs out. */
int32_t kvs_internal::replace_value(kvs_node *node, const char *value, size_t value_len)
{
    /* Copy first, release after: value may point into the old copy. */
    char *copy = copy_text(value, value_len);
    if (copy == nullptr) {
        return -2;
    }
    std::free(node->value);
    node->value = copy;
    return 0;
}

/* The keyed operations on checked arguments: a Ready table, a key of len
 * bytes holding no zero byte, the head of its chain and the link that walk
 * of the chain ended at (the key's entry, or the chain's null end).  The
 * public functions below check their arguments, each with its own code for
 * a bad one, walk the chain as their key's form allows (strcmp for text,
 * bounded compares for a slice) and call these. */
static int32_t set_at(kvs_table *table, kvs_node **head, kvs_node **link, const char *key,
                      size_t len, const char *value, size_t value_len)
{
    if (*link != nullptr) {
        return 1;
    }
    return insert_at(table, head, key, len, value, value_len);
}

/* One walk of the chain decides between replacing and inserting. */
static int32_t put_at(kvs_table *table, kvs_node **head, kvs_node **link, const char *key,
                      size_t len, const char *value, size_t value_len)
{
    if (*link != nullptr) {
        return replace_value(*link, value, value_len) == 0 ? 1 : -2;
    }
    return insert_at(table, head, key, len, value, value_len);
}

static int32_t mod_at(kvs_node **link, const char *value, size_t value_len)
{
    if (*link == nullptr) {
        return 1;
    }
    return replace_value(*link, value, value_len);
}

int32_t kvs_internal::del_at(kvs_table *table, kvs_node **link)
{
    kvs_node *node = *link;
    if (node == nullptr) {
        return -1;
    }
    *link = node->next;
    free_node(node);
    table->count--;
    return 0;
}

/* The entry's value, or NULL when the key is absent. */
static char *get_at(kvs_node **link)
{
    const kvs_node *node = *link;
    return node != nullptr ? node->value : nullptr;
}

/* Whether a text operation's table, key and value are usable. */
static bool text_args(const kvs_table *table, const char *key, const char *value)
{
    return is_ready(table) && key != nullptr && value != nullptr;
}

static bool slice_args(const kvs_table *table, const char *key, size_t key_len, const char *value,
                       size_t value_len)
{
    return is_ready(table) && is_slice(key, key_len) && is_slice(value, value_len);
}

int32_t kvs_hash_set(kvs_table *table, const char *key, const char *value)
{
    if (!text_args(table, key, value)) {
        return -1;
    }
    size_t len = 0;
    kvs_node **head = text_chain(table, key, &len);
    return set_at(table, head, find_text_link(head, key), key, len, value, unmeasured);
}

int32_t kvs_hash_setn(kvs_table *table, const char *key, size_t key_len, const char *value,
                      size_t value_len)
{
    if (!slice_args(table, key, key_len, value, value_len)) {
        return -1;
    }
    kvs_node **head = slice_chain(table, key, key_len);
    return set_at(table, head, find_link(head, key, key_len), key, key_len, value, value_len);
}

int32_t kvs_hash_put(kvs_table *table, const char *key, const char *value)
{
    if (!text_args(table, key, value)) {
        return -1;
    }
    size_t len = 0;
    kvs_node **head = text_chain(table, key, &len);
    return put_at(table, head, find_text_link(head, key), key, len, value, unmeasured);
}

int32_t kvs_hash_putn(kvs_table *table, const char *key, size_t key_len, const char *value,
                      size_t value_len)
{
    if (!slice_args(table, key, key_len, value, value_len)) {
        return -1;
    }
    kvs_node **head = slice_chain(table, key, key_len);
    return put_at(table, head, find_link(head, key, key_len), key, key_len, value, value_len);
}

int32_t kvs_hash_mod(kvs_table *table, const char *key, const char *value)
{
    if (!text_args(table, key, value)) {
        return -1;
    }
    return mod_at(find_text_link(text_lookup_chain(table, key), key), value, unmeasured);
}

int32_t kvs_hash_modn(kvs_table *table, const char *key, size_t key_len, const char *value,
                      size_t value_len)
{
    if (!slice_args(table, key, key_len, value, value_len)) {
        return -1;
    }
    return mod_at(find_link(slice_chain(table, key, key_len), key, key_len), value, value_len);
}

char *kvs_hash_get(const kvs_table *table, const char *key)
{
    if (!is_ready(table) || key == nullptr) {
        return nullptr;
    }
    return get_at(find_text_link(text_lookup_chain(table, key), key));
}

char *kvs_hash_getn(const kvs_table *table, const char *key, size_t key_len)
{
    if (!is_ready(table) || !is_slice(key, key_len)) {
        return nullptr;
    }
    return get_at(find_link(slice_chain(table, key, key_len), key, key_len));
}

int32_t kvs_hash_count(const kvs_table *table)
{
    return is_ready(table) ? table->count : -1;
}

int32_t kvs_hash_del(kvs_table *table, const char *key)
{
    if (!is_ready(table) || key == nullptr) {
        return -2;
    }
    return del_at(table, find_text_link(text_lookup_chain(table, key), key));
}

int32_t kvs_hash_deln(kvs_table *table, const char *key, size_t key_len)
{
    if (!is_ready(table) || !is_slice(key, key_len)) {
        return -2;
    }
    return del_at(table, find_link(slice_chain(table, key, key_len), key, key_len));
}

/* The lookups of kvs_hash_get and kvs_hash_getn written out: a call to
 * them would cost each lookup a call more. */
int32_t kvs_hash_exist(const kvs_table *table, const char *key)
{
    if (!is_ready(table) || key == nullptr) {
        return 0;
    }
    return *find_text_link(text_lookup_chain(table, key), key) != nullptr ? 1 : 0;
}

int32_t kvs_hash_existn(const kvs_table *table, const char *key, size_t key_len)
{
    if (!is_ready(table) || !is_slice(key, key_len)) {
        return 0;
    }
    return *find_link(slice_chain(table, key, key_len), key, key_len) != nullptr ? 1 : 0;
}

int32_t kvs_hash_clear(kvs_table *table)
{
    if (!is_ready(table)) {
        return -1;
    }
    for (int32_t i = 0; i < KVS_BUCKET_COUNT; i++) {
        while (table->buckets[i] != nullptr) {
            kvs_node *head = table->buckets[i];
            table->buckets[i] = head->next;
            free_node(head);
        }
    }
    table->count = 0;
    return 0;
}

int32_t kvs_hash_iter_init(kvs_iter *iter, const kvs_table *table)
{
    if (iter == nullptr) {
        return -1;
    }
    /* Exhausted until proven Ready, so a failed start gives no entries. */
    iter->table = nullptr;
    iter->node = nullptr;
    iter->slot = KVS_BUCKET_COUNT;
    if (!is_ready(table)) {
        return -1;
    }
    iter->table = table;
    iter->slot = 0;
    return 0;
}

/* The entry found becomes the one the iterator gives next, and the slot
 * after it the one to scan from once its chain is done: the state
 * kvs_hash_iter_next would have reached just before giving it. */
int32_t kvs_hash_iter_findn(kvs_iter *iter, const kvs_table *table, const char *key, size_t key_len)
{
    if (kvs_hash_iter_init(iter, table) != 0 || !is_slice(key, key_len)) {
        if (iter != nullptr) {
            iter->slot = KVS_BUCKET_COUNT;
        }
        return -1;
    }
    const int32_t slot = slot_of(key, key_len);
    const kvs_node *node = *find_link(&table->buckets[slot], key, key_len);
    if (node == nullptr) {
        iter->slot = KVS_BUCKET_COUNT;
        return 0;
    }
    iter->node = node;
    iter->slot = slot + 1;
    return 1;
}

/* Index of the first non-empty chain at or after slot, or KVS_BUCKET_COUNT
 * when every later chain is empty. */
static int32_t next_used_slot(const kvs_table *table, int32_t slot)
{
    kvs_node *const *const buckets = table->buckets;
    while (slot < KVS_BUCKET_COUNT && buckets[slot] == nullptr) {
        slot++;
    }
    return slot;
}

/* The iterator holds the entry it will give next, and steps past each entry
 * before handing it out: the caller may then remove the entry it was given
 * without pulling the ground from under the walk.  A slot's head is read
 * only when the walk reaches that slot. */
int32_t kvs_hash_iter_next(kvs_iter *iter, const char **key, const char **value)
{
    if (iter == nullptr) {
        return -1;
    }
    const kvs_node *node = iter->node;
    if (node == nullptr) {
        const int32_t slot = is_ready(iter->table) && iter->slot < KVS_BUCKET_COUNT
                                 ? next_used_slot(iter->table, iter->slot)
                                 : KVS_BUCKET_COUNT;
        if (slot == KVS_BUCKET_COUNT) {
            iter->slot = KVS_BUCKET_COUNT;
            return 0;
        }
        node = iter->table->buckets[slot];
        iter->slot = slot + 1;
    }
    iter->node = node->next;
    if (key != nullptr) {
        *key = node->key;
    }
    if (value != nullptr) {
        *value = node->value;
    }
    return 1;
}

int32_t kvs_hash_stats(const kvs_table *table, kvs_stats *stats)
{
    if (!is_ready(table) || stats == nullptr) {
        return -1;
    }
    int64_t entries = 0;
    int32_t used = 0;
    int32_t longest = 0;
    double walk = 0; /* a chain of n costs 1 + 2 + ... + n compares */
    for (int32_t i = 0; i < KVS_BUCKET_COUNT; i++) {
        int32_t len = 0;
        for (const kvs_node *n = table->buckets[i]; n != nullptr; n = n->next) {
            len++;
        }
        if (len > 0) {
            used++;
            longest = len > longest ? len : longest;
            entries += len;
            walk += static_cast<double>(len) * (static_cast<double>(len) + 1) / 2;
        }
    }
    stats->count = table->count;
    stats->slots_used = used;
    stats->longest_chain = longest;
    stats->mean_hit_walk = entries > 0 ? walk / static_cast<double>(entries) : 0.0;
    return 0;
}

int32_t kvs_hash_slot(const char *key)
{
    size_t len = 0;
    return key != nullptr ? kvs_internal::text_slot(key, &len) : -1;
}

int32_t kvs_hash_slotn(const char *key, size_t key_len)
{
    return is_slice(key, key_len) ? slot_of(key, key_len) : -1;
}

const char *kvs_hash_version()
{
    return KVS_VERSION;
}

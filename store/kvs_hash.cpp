/* SPDX-License-Identifier: MIT */
/*
 * kvs_hash: fixed 1024-bucket chained hash table of owned text.
 *
 * Every keyed operation computes the slot once, then walks one chain with a
 * pointer to the link it came through, so a match can be unlinked without a
 * second walk and without a separate case for the chain's head.
 *
 * The invariant that matters: a failed operation leaves the table exactly as
 * it was.  Every allocation an operation needs is made before the table is
 * touched, and whatever was allocated is released again on failure.
 *
 * The slot is the byte sum of the key modulo 1024 (byte_sum.cpp computes
 * the sum).
 *
 * The store calls only malloc, free and the byte-string functions; nothing
 * here throws, so no exception can leave it.
 */
#include "kvs_hash.h"

#include "byte_sum.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* Duplicates n bytes (the text and its zero byte); NULL when out of memory. */
static char *copy_text(const char *text, size_t n)
{
    auto *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

static void free_node(kvs_node *node)
{
    std::free(node->key);
    std::free(node->value);
    std::free(node);
}

static bool is_ready(const kvs_table *table)
{
    return table != nullptr && table->buckets != nullptr;
}

/* Returns the link that points at key's entry in the chain starting at
 * *link, or the chain's terminating null link when key is absent. */
static kvs_node **find_link(kvs_node **link, const char *key)
{
    while (*link != nullptr && std::strcmp((*link)->key, key) != 0) {
        link = &(*link)->next;
    }
    return link;
}

/* Slot of key among slots chain heads: the sum of its bytes, each counted
 * as unsigned, modulo slots; *len is set to the key's length, found in the
 * same pass.  The sum is held unsigned, so it never goes negative, and it
 * is exact modulo any power-of-two slot count no larger than 2^width: for
 * 1024 slots any unsigned type of at least 10 bits would do.  Every caller
 * passes KVS_BUCKET_COUNT; this is the one place a slot is computed. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the store's own name for it
static int32_t _hash(const char *key, int32_t slots, size_t *len)
{
    const kvs_internal::key_sum_t sum = kvs_internal::key_sum(key, len);
    return static_cast<int32_t>(sum % static_cast<kvs_internal::key_sum_t>(slots));
}

/* Chain head of key's slot in a Ready table, with *len set to the key's
 * length.  The table record is const for lookups; the chains it points to
 * are not. */
static kvs_node **chain_of(const kvs_table *table, const char *key, size_t *len)
{
    return &table->buckets[_hash(key, KVS_BUCKET_COUNT, len)];
}

/* The link that points at key's entry in a Ready table, or the null link
 * that ends key's chain when key is absent: what lookups, replacement and
 * removal need, none of which copies the key. */
static kvs_node **link_of(const kvs_table *table, const char *key)
{
    size_t len = 0;
    return find_link(chain_of(table, key, &len), key);
}

/* A new entry with copies of the key_size bytes at key (its text and zero
 * byte) and of value, next NULL.  Allocates the record, then the key copy,
 * then the value copy; NULL when one fails, with nothing left allocated. */
static kvs_node *make_node(const char *key, size_t key_size, const char *value)
{
    auto *node = static_cast<kvs_node *>(std::malloc(sizeof(kvs_node)));
    if (node == nullptr) {
        return nullptr;
    }
    node->key = copy_text(key, key_size);
    if (node->key == nullptr) {
        std::free(node);
        return nullptr;
    }
    node->value = copy_text(value, std::strlen(value) + 1);
    if (node->value == nullptr) {
        std::free(node->key);
        std::free(node);
        return nullptr;
    }
    node->next = nullptr;
    return node;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the store's published name
kvs_node *_create_node(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        return nullptr;
    }
    return make_node(key, std::strlen(key) + 1, value);
}

int32_t init_hashtable(kvs_table *table)
{
    if (table == nullptr) {
        return -1;
    }
    table->buckets = static_cast<kvs_node **>(std::malloc(KVS_BUCKET_COUNT * sizeof(kvs_node *)));
    if (table->buckets == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < KVS_BUCKET_COUNT; i++) {
        table->buckets[i] = nullptr;
    }
    table->bucket_count = KVS_BUCKET_COUNT;
    table->count = 0;
    return 0;
}

void dest_hashtable(kvs_table *table)
{
    if (kvs_hash_clear(table) != 0) {
        return;
    }
    std::free(static_cast<void *>(table->buckets));
    table->buckets = nullptr;
    table->bucket_count = 0;
    table->count = 0;
}

/* Links a new entry for key (key_size bytes with its zero byte) and value
 * in front of the chain at *head.  Returns 0, or -2 with nothing allocated
 * and the table unchanged when memory runs out or count would pass
 * INT32_MAX (a signed overflow, and a count no caller could be told). */
static int32_t insert_at(kvs_table *table, kvs_node **head, const char *key, size_t key_size,
                         const char *value)
{
    if (table->count == INT32_MAX) {
        return -2;
    }
    kvs_node *node = make_node(key, key_size, value);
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
static int32_t replace_value(kvs_node *node, const char *value)
{
    /* Copy first, release after: value may point into the old copy. */
    char *copy = copy_text(value, std::strlen(value) + 1);
    if (copy == nullptr) {
        return -2;
    }
    std::free(node->value);
    node->value = copy;
    return 0;
}

int32_t kvs_hash_set(kvs_table *table, const char *key, const char *value)
{
    if (!is_ready(table) || key == nullptr || value == nullptr) {
        return -1;
    }
    /* The key is measured once, for its slot and for its copy. */
    size_t len = 0;
    kvs_node **head = chain_of(table, key, &len);
    if (*find_link(head, key) != nullptr) {
        return 1;
    }
    return insert_at(table, head, key, len + 1, value);
}

int32_t kvs_hash_put(kvs_table *table, const char *key, const char *value)
{
    if (!is_ready(table) || key == nullptr || value == nullptr) {
        return -1;
    }
    /* One walk of the chain decides between replacing and inserting. */
    size_t len = 0;
    kvs_node **head = chain_of(table, key, &len);
    kvs_node *node = *find_link(head, key);
    if (node != nullptr) {
        return replace_value(node, value) == 0 ? 1 : -2;
    }
    return insert_at(table, head, key, len + 1, value);
}

/* key's entry, or NULL when it is absent or the table or key is NULL or
 * the table not Ready.  Static, so that both lookups below inline it
 * rather than exist paying for a call to get. */
static kvs_node *lookup(const kvs_table *table, const char *key)
{
    if (!is_ready(table) || key == nullptr) {
        return nullptr;
    }
    return *link_of(table, key);
}

char *kvs_hash_get(const kvs_table *table, const char *key)
{
    kvs_node *node = lookup(table, key);
    return node != nullptr ? node->value : nullptr;
}

int32_t kvs_hash_mod(kvs_table *table, const char *key, const char *value)
{
    if (!is_ready(table) || key == nullptr || value == nullptr) {
        return -1;
    }
    kvs_node *node = *link_of(table, key);
    if (node == nullptr) {
        return 1;
    }
    return replace_value(node, value);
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
    kvs_node **link = link_of(table, key);
    kvs_node *node = *link;
    if (node == nullptr) {
        return -1;
    }
    *link = node->next;
    free_node(node);
    table->count--;
    return 0;
}

int32_t kvs_hash_exist(const kvs_table *table, const char *key)
{
    return lookup(table, key) != nullptr ? 1 : 0;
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
    return key != nullptr ? _hash(key, KVS_BUCKET_COUNT, &len) : -1;
}

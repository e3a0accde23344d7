/* SPDX-License-Identifier: MIT */
/*
 * kvs_hash: a small in-memory map from text keys to text values.
 *
 * Design.  A table is a fixed array of KVS_BUCKET_COUNT (1024) chain heads
 * with separate chaining.  The slot of a key is the sum of its bytes, each
 * counted as unsigned (0-255), modulo 1024.  A table never grows, shrinks or
 * rehashes; chains simply grow longer.  New entries go at the head of their
 * chain, so the newest entry of a chain is always its head.
 *
 * Text is a sequence of bytes ended by a zero byte.  Keys are compared byte
 * for byte (case matters) and are unique within a table.  Keys and values
 * have no length limit beyond available memory.
 *
 * Invariants of a table in use:
 *   - every entry lies in the chain of its key's slot;
 *   - no two entries of one table have equal keys;
 *   - count equals the number of entries over all chains.
 *
 * Ownership.  The caller owns the kvs_table record itself.  The table owns
 * its chain-head array and every entry; each entry owns its copy of the key
 * and of the value.  Text passed in is always copied: the store never keeps
 * a caller's pointer, and the caller may change or free its buffers as soon
 * as a call returns.  Everything is allocated with malloc and released with
 * free.
 *
 * Lifetime of returned pointers.  kvs_hash_get returns the entry's own value
 * copy.  It stays valid until that key's value is replaced (kvs_hash_mod),
 * the key is removed (kvs_hash_del) or the table is destroyed.
 *
 * Table states.  Blank (zero-filled) -> init_hashtable -> Ready.  A Ready
 * table may be used and destroyed; a destroyed table may be initialised
 * again.  Initialising a Ready table without destroying it first leaks its
 * entries.  Operations given a table whose chain-head array is null (blank,
 * destroyed, or after a failed init_hashtable) answer as for a null table
 * rather than dereference it.
 *
 * Failures.  Every failure is told by the result alone: the store prints
 * nothing and keeps no log.  A failed operation leaves the table exactly as
 * it was, including when memory runs out.
 *
 * Threads.  No locks and no global state: a table is used by one thread at a
 * time; different tables are independent.
 *
 * Result codes, per operation (they differ on purpose from one to another):
 *   init_hashtable   0 ready            -1 null table or out of memory
 *   kvs_hash_set     0 inserted          1 key already present (unchanged)
 *                   -1 null argument    -2 out of memory (table unchanged)
 *   kvs_hash_mod     0 replaced          1 key absent (nothing inserted)
 *                   -1 null argument    -2 out of memory (old value kept)
 *   kvs_hash_del     0 removed          -1 key absent
 *                   -2 null argument
 *   kvs_hash_exist   1 present           0 absent or null argument
 *   kvs_hash_count   entry count        -1 null table
 *   kvs_hash_get     value pointer       NULL absent or null argument
 *   _create_node     entry pointer       NULL out of memory
 */
#ifndef KVS_HASH_H
#define KVS_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of chain heads in every table; fixed at compile time. */
#define KVS_BUCKET_COUNT 1024

/* One entry: its own key and value copies, and the next entry of its chain
 * (NULL at the chain's end). */
typedef struct kvs_node {
    char *key;
    char *value;
    struct kvs_node *next;
} kvs_node;

/* The table record.  Owned by the caller; see the ownership note above. */
typedef struct kvs_table {
    kvs_node **buckets;   /* bucket_count chain heads, NULL when not Ready */
    int32_t bucket_count; /* 1024 when Ready, 0 after dest_hashtable */
    int32_t count;        /* number of entries over all chains */
} kvs_table;

/* Makes one unlinked entry holding copies of key and value, with next NULL.
 * key and value must not be NULL.  Allocates the record, then the key copy,
 * then the value copy.  Returns NULL when any allocation fails, and then
 * nothing it allocated remains allocated.  The entry is released with free
 * on its key, its value and itself, or by the table it is linked into. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the store's published name
kvs_node *_create_node(const char *key, const char *value);

/* Makes table Ready and empty: 1024 empty chains, count 0.
 * table may be NULL.  Returns 0, or -1 when table is NULL or the chain-head
 * array cannot be allocated; the table then has buckets NULL and is not
 * usable until initialised again.  Does not release what a Ready table
 * holds: destroy it first. */
int32_t init_hashtable(kvs_table *table);

/* Releases every entry with both of its copies, then the chain-head array,
 * and leaves buckets NULL, bucket_count 0 and count 0, so destroying twice
 * is harmless.  table may be NULL, or blank: then nothing happens. */
void dest_hashtable(kvs_table *table);

/* Inserts key with a copy of value.  Never overwrites.
 * Any argument may be NULL.  Returns 0 inserted; 1 key already present, its
 * value left as it was; -1 table, key or value NULL (or table not Ready);
 * -2 no memory for the entry, table unchanged. */
int32_t kvs_hash_set(kvs_table *table, const char *key, const char *value);

/* Looks key up.  Any argument may be NULL.  Returns the entry's own value
 * copy, to be read only, valid until the key's value is replaced, the key is
 * removed or the table is destroyed; NULL when table or key is NULL, the
 * table is not Ready, or the key is absent.  The result is char * rather
 * than const char * so callers holding it in a char * still compile, as
 * with strchr; writing through it is not allowed. */
char *kvs_hash_get(kvs_table *table, const char *key);

/* Replaces the value of a present key.  Never inserts.  value may point
 * into the key's current value (even the very pointer kvs_hash_get gave):
 * the new copy is made before the old one is released.
 * Any argument may be NULL.  Returns 0 replaced; 1 key absent, nothing
 * inserted; -1 table, key or value NULL (or table not Ready); -2 no memory
 * for the new copy, the old value kept. */
int32_t kvs_hash_mod(kvs_table *table, const char *key, const char *value);

/* Returns the number of entries, or -1 when table is NULL or not Ready. */
int32_t kvs_hash_count(const kvs_table *table);

/* Removes key and releases its entry with both copies.
 * Any argument may be NULL.  Returns 0 removed; -1 key absent; -2 table or
 * key NULL (or table not Ready). */
int32_t kvs_hash_del(kvs_table *table, const char *key);

/* Returns 1 when kvs_hash_get would give a value, else 0 (also for a NULL
 * or not Ready table and a NULL key). */
int32_t kvs_hash_exist(kvs_table *table, const char *key);

#ifdef __cplusplus
}
#endif

#endif /* KVS_HASH_H */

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
 * as a call returns.  The chain-head array is allocated with calloc, entries
 * and copies with malloc, and everything is released with free.
 *
 * Lifetime of returned pointers.  kvs_hash_get and kvs_hash_entry_value
 * return the entry's own value copy, and kvs_hash_iter_next the entry's own
 * key and value copies.  A key pointer stays valid until the key is removed
 * (kvs_hash_del, kvs_hash_entry_del), the table is cleared (kvs_hash_clear)
 * or destroyed; a value pointer until then or until that key's value is
 * replaced (kvs_hash_mod, kvs_hash_put or kvs_hash_entry_put of a present
 * key, or a load that holds the key), whichever comes first.
 *
 * Table states.  Blank (zero-filled) -> kvs_hash_init -> Ready.  A Ready
 * table may be used and destroyed; a destroyed table may be initialised
 * again.  Initialising a Ready table without destroying it first leaks its
 * entries.  Operations given a table whose chain-head array is null (blank,
 * destroyed, or after a failed kvs_hash_init) answer as for a null table
 * rather than dereference it.
 *
 * Failures.  Every failure is told by the result alone: the store prints
 * nothing and keeps no log.  A failed operation leaves the table exactly as
 * it was, including when memory runs out.
 *
 * Threads.  No locks and no global state.  Different tables are independent
 * and may be used from different threads at once.  One table may be read
 * from several threads at once (kvs_hash_get, kvs_hash_exist,
 * kvs_hash_count, kvs_hash_stats, and iteration with an iterator of each
 * thread's own) while no thread changes it; a thread that changes a table
 * needs it to itself, so the caller guards it with a lock that its readers
 * take too.
 *
 * Allocation.  Only kvs_hash_init, the insert and replace functions
 * (kvs_hash_set, kvs_hash_put, kvs_hash_mod and their slice forms, and
 * kvs_hash_entry_put and kvs_hash_entry_putn), the loads,
 * kvs_hash_save_file and kvs_hash_create_node allocate.  Iteration,
 * clearing, statistics and the slot functions allocate nothing and cannot
 * fail for want of memory.
 *
 * Slices.  Each keyed operation has a second form whose name ends in n and
 * which takes its key, and where it has one its value, as a pointer and a
 * byte length: the text is the len bytes at the pointer, which need no zero
 * byte after them and past which nothing is read.  A slice form answers
 * exactly as its text form (codes, slots, chain order, allocations) for the
 * text its slice holds.  Text cannot hold a zero byte, so a slice holding
 * one is refused with the operation's code for a bad argument, and so is a
 * NULL pointer even with length 0; nothing is then allocated or changed.
 * The empty text is a non-NULL pointer with length 0.
 *
 * Each function's comment below gives every code it returns; the codes
 * differ on purpose from one operation to another.
 */
#ifndef KVS_HASH_H
#define KVS_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions a shared build exports; every other symbol of the
 * library stays inside it.  The build defines KVS_HASH_BUILD_SHARED while it
 * makes the shared library.
 *
 * On Windows the DLL exports exactly these (__declspec(dllexport)).  By
 * default the declarations are plain, so that the store's sources compiled
 * into a program, or its static library, link with no definitions at all; a
 * program using the DLL defines KVS_HASH_DLL to import them
 * (__declspec(dllimport)).  The CMake package's kvs::kvs_hash and kvs.pc's
 * Cflags define it for the DLL, so only a program built without either
 * needs to.  (KVS_HASH_STATIC, which older releases asked of static users,
 * is the default now and changes nothing.)
 *
 * Elsewhere the shared library gives these default visibility, all else
 * being hidden, and for its users and a static build the mark is empty. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KVS_HASH_BUILD_SHARED)
#define KVS_API __declspec(dllexport)
#elif defined(KVS_HASH_DLL)
#define KVS_API __declspec(dllimport)
#else
#define KVS_API
#endif
#elif defined(KVS_HASH_BUILD_SHARED) && (defined(__GNUC__) || defined(__clang__))
#define KVS_API __attribute__((visibility("default")))
#else
#define KVS_API
#endif

/* Number of chain heads in every table; fixed at compile time. */
#define KVS_BUCKET_COUNT 1024

/* The version of this header, X.Y.Z of Semantic Versioning: integers, for
 * #if, and the same as text.  Compare KVS_VERSION with kvs_hash_version()
 * to learn whether the library a program runs with is the one it was
 * built against. */
#define KVS_VERSION_MAJOR 0
#define KVS_VERSION_MINOR 4
#define KVS_VERSION_PATCH 0
#define KVS_VERSION "0.4.0"

/* Result codes, by name.  Each function has codes of its own, named after
 * it, and the same number means different things to different functions
 * (-1 is a bad argument to kvs_hash_set but an absent key to kvs_hash_del),
 * so compare a result only with its own function's names.  The values are
 * those of every release, and never change; they are integer constants,
 * for if, case labels and #if alike.  A slice form (kvs_hash_setn and the
 * rest) gives the codes of its text form, kvs_hash_save_file those of
 * kvs_hash_save and kvs_hash_load_file those of kvs_hash_load; so do
 * kvs_hash_save_mem and kvs_hash_load_mem, save_mem's -2 being its own. */

/* kvs_hash_init (and init_hashtable) */
#define KVS_INIT_READY 0
#define KVS_INIT_FAILED (-1) /* table NULL, or no memory for the chain heads */

/* kvs_hash_set */
#define KVS_SET_INSERTED 0
#define KVS_SET_PRESENT 1
#define KVS_SET_INVALID (-1)
#define KVS_SET_NO_MEMORY (-2)

/* kvs_hash_put */
#define KVS_PUT_INSERTED 0
#define KVS_PUT_REPLACED 1
#define KVS_PUT_INVALID (-1)
#define KVS_PUT_NO_MEMORY (-2)

/* kvs_hash_mod */
#define KVS_MOD_REPLACED 0
#define KVS_MOD_ABSENT 1
#define KVS_MOD_INVALID (-1)
#define KVS_MOD_NO_MEMORY (-2)

/* kvs_hash_count: any other result is the count */
#define KVS_COUNT_INVALID (-1)

/* kvs_hash_del */
#define KVS_DEL_REMOVED 0
#define KVS_DEL_ABSENT (-1)
#define KVS_DEL_INVALID (-2)

/* kvs_hash_exist */
#define KVS_EXIST_PRESENT 1
#define KVS_EXIST_ABSENT 0

/* kvs_hash_clear */
#define KVS_CLEAR_CLEARED 0
#define KVS_CLEAR_INVALID (-1)

/* kvs_hash_iter_init */
#define KVS_ITER_INIT_STARTED 0
#define KVS_ITER_INIT_INVALID (-1)

/* kvs_hash_iter_next */
#define KVS_ITER_NEXT_ENTRY 1
#define KVS_ITER_NEXT_END 0
#define KVS_ITER_NEXT_INVALID (-1)

/* kvs_hash_iter_findn */
#define KVS_ITER_FIND_PRESENT 1
#define KVS_ITER_FIND_ABSENT 0
#define KVS_ITER_FIND_INVALID (-1)

/* kvs_hash_entry; kvs_hash_entry_put gives the KVS_PUT_ codes and
 * kvs_hash_entry_del the KVS_DEL_ codes */
#define KVS_ENTRY_PRESENT 1
#define KVS_ENTRY_ABSENT 0
#define KVS_ENTRY_INVALID (-1)

/* kvs_hash_stats */
#define KVS_STATS_FILLED 0
#define KVS_STATS_INVALID (-1)

/* kvs_hash_slot: any other result is the slot */
#define KVS_SLOT_INVALID (-1)

/* kvs_hash_save */
#define KVS_SAVE_SAVED 0
#define KVS_SAVE_INVALID (-1)
#define KVS_SAVE_WRITE_ERROR (-2)
#define KVS_SAVE_NO_ROOM (-2) /* kvs_hash_save_mem only: the bytes do not fit */

/* kvs_hash_load */
#define KVS_LOAD_LOADED 0
#define KVS_LOAD_INVALID (-1)
#define KVS_LOAD_NO_MEMORY (-2)
#define KVS_LOAD_NOT_A_TABLE (-3)
#define KVS_LOAD_READ_ERROR (-4)
#define KVS_LOAD_DAMAGED (-5)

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
    int32_t bucket_count; /* 1024 when Ready, 0 after kvs_hash_destroy */
    int32_t count;        /* number of entries over all chains */
} kvs_table;

/* Makes one unlinked entry holding copies of key and value, with next NULL.
 * Allocates the record, then the key copy, then the value copy.  Returns
 * NULL when key or value is NULL (nothing is allocated then) or when any
 * allocation fails (nothing it allocated remains allocated): NULL means
 * "bad argument or out of memory".  The entry is released with free on its
 * key, its value and itself, or by the table it is linked into. */
KVS_API kvs_node *kvs_hash_create_node(const char *key, const char *value);

/* Makes table Ready and empty: 1024 empty chains, count 0.
 * table may be NULL.  Returns KVS_INIT_READY (0), or KVS_INIT_FAILED (-1)
 * when table is NULL or the chain-head array cannot be allocated; the table
 * then has buckets NULL and is not usable until initialised again.  Does
 * not release what a Ready table holds: destroy it first. */
KVS_API int32_t kvs_hash_init(kvs_table *table);

/* Releases every entry with both of its copies, then the chain-head array,
 * and leaves buckets NULL, bucket_count 0 and count 0, so destroying twice
 * is harmless.  table may be NULL, or zero-filled (blank): then nothing
 * happens.  Ends every iteration of the table (see kvs_iter). */
KVS_API void kvs_hash_destroy(kvs_table *table);

/* The store's first names for the three functions above, each exactly
 * that function: _create_node is kvs_hash_create_node, init_hashtable
 * kvs_hash_init, giving the codes of kvs_hash_init, and dest_hashtable
 * kvs_hash_destroy.
 * They stay exported, but live in a source file of their own
 * (kvs_compat.cpp) that nothing in the library calls: a program linked
 * with the static library gets them only when it calls one of them, so a
 * program may define functions of its own by these names.  (A program
 * defining one of them calls none of the others: the file holds all
 * three.)  A source file that defines its own init_hashtable,
 * dest_hashtable or _create_node and includes this header defines
 * KVS_HASH_NO_OLD_NAMES before including it, which leaves these three
 * declarations out. */
#ifndef KVS_HASH_NO_OLD_NAMES
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the store's published name */
KVS_API kvs_node *_create_node(const char *key, const char *value);
/* kvs_hash_init by its first name: the codes of kvs_hash_init. */
KVS_API int32_t init_hashtable(kvs_table *table);
KVS_API void dest_hashtable(kvs_table *table);
#endif

/* Inserts key with a copy of value.  Never overwrites.
 * Any argument may be NULL.  Returns KVS_SET_INSERTED (0) inserted;
 * KVS_SET_PRESENT (1) key already present, its value left as it was;
 * KVS_SET_INVALID (-1) table, key or value NULL (or table not Ready);
 * KVS_SET_NO_MEMORY (-2) no memory for the entry, or the table already
 * holds INT32_MAX entries (count could not grow): nothing allocated, table
 * unchanged. */
KVS_API int32_t kvs_hash_set(kvs_table *table, const char *key, const char *value);

/* kvs_hash_set on slices: the key_len bytes at key and the value_len bytes
 * at value (see Slices at the top of this file).  Returns as kvs_hash_set;
 * KVS_SET_INVALID (-1) also when key or value is NULL or holds a zero
 * byte. */
KVS_API int32_t kvs_hash_setn(kvs_table *table, const char *key, size_t key_len, const char *value,
                              size_t value_len);

/* Inserts key with a copy of value, or replaces the value of a present key:
 * an upsert, in one walk of the key's chain with the key measured once.
 * A new entry is made as kvs_hash_set makes it (record, key copy, value
 * copy, in that order) and goes at the head of its chain.  A replacement
 * is made as kvs_hash_mod makes it (one allocation, the new copy made
 * before the old one is released, so value may point into the current
 * value): the entry keeps its place in its chain and count is unchanged.
 * Any argument may be NULL.  Returns KVS_PUT_INSERTED (0) inserted;
 * KVS_PUT_REPLACED (1) key present, value replaced; KVS_PUT_INVALID (-1)
 * table, key or value NULL (or table not Ready), nothing allocated;
 * KVS_PUT_NO_MEMORY (-2) out of memory, or an insertion into a table that
 * already holds INT32_MAX entries: the table is exactly as it was, its old
 * value kept, nothing leaked. */
KVS_API int32_t kvs_hash_put(kvs_table *table, const char *key, const char *value);

/* kvs_hash_put on slices; value may point into, or be any part of, the
 * key's current value.  Returns as kvs_hash_put; KVS_PUT_INVALID (-1) also
 * when key or value is NULL or holds a zero byte. */
KVS_API int32_t kvs_hash_putn(kvs_table *table, const char *key, size_t key_len, const char *value,
                              size_t value_len);

/* Looks key up.  Any argument may be NULL.  Returns the entry's own value
 * copy, to be read only, with the lifetime the note at the top of this file
 * gives; NULL when table or key is NULL, the table is not Ready, or the key
 * is absent.  The result is char * rather
 * than const char * so callers holding it in a char * still compile, as
 * with strchr; writing through it is not allowed. */
KVS_API char *kvs_hash_get(const kvs_table *table, const char *key);

/* kvs_hash_get on a slice.  Returns as kvs_hash_get, the same pointer with
 * the same lifetime; NULL also when key is NULL or holds a zero byte. */
KVS_API char *kvs_hash_getn(const kvs_table *table, const char *key, size_t key_len);

/* Replaces the value of a present key.  Never inserts.  value may point
 * into the key's current value (even the very pointer kvs_hash_get gave):
 * the new copy is made before the old one is released.
 * Any argument may be NULL.  Returns KVS_MOD_REPLACED (0) replaced;
 * KVS_MOD_ABSENT (1) key absent, nothing inserted; KVS_MOD_INVALID (-1)
 * table, key or value NULL (or table not Ready); KVS_MOD_NO_MEMORY (-2) no
 * memory for the new copy, the old value kept. */
KVS_API int32_t kvs_hash_mod(kvs_table *table, const char *key, const char *value);

/* kvs_hash_mod on slices; value may point into, or be any part of, the
 * key's current value.  Returns as kvs_hash_mod; KVS_MOD_INVALID (-1) also
 * when key or value is NULL or holds a zero byte. */
KVS_API int32_t kvs_hash_modn(kvs_table *table, const char *key, size_t key_len, const char *value,
                              size_t value_len);

/* Returns the number of entries, or KVS_COUNT_INVALID (-1) when table is
 * NULL or not Ready (blank, destroyed, or after a failed kvs_hash_init). */
KVS_API int32_t kvs_hash_count(const kvs_table *table);

/* Removes key and releases its entry with both copies.
 * Any argument may be NULL.  Returns KVS_DEL_REMOVED (0) removed;
 * KVS_DEL_ABSENT (-1) key absent; KVS_DEL_INVALID (-2) table or key NULL
 * (or table not Ready). */
KVS_API int32_t kvs_hash_del(kvs_table *table, const char *key);

/* kvs_hash_del on a slice.  Returns as kvs_hash_del; KVS_DEL_INVALID (-2)
 * also when key is NULL or holds a zero byte. */
KVS_API int32_t kvs_hash_deln(kvs_table *table, const char *key, size_t key_len);

/* Returns KVS_EXIST_PRESENT (1) when kvs_hash_get would give a value, else
 * KVS_EXIST_ABSENT (0) (also for a NULL or not Ready table and a NULL
 * key). */
KVS_API int32_t kvs_hash_exist(const kvs_table *table, const char *key);

/* kvs_hash_exist on a slice: KVS_EXIST_PRESENT (1) when kvs_hash_getn
 * would give a value, else KVS_EXIST_ABSENT (0) (also when key is NULL or
 * holds a zero byte). */
KVS_API int32_t kvs_hash_existn(const kvs_table *table, const char *key, size_t key_len);

/* Releases every entry with both of its copies and leaves the table Ready
 * and empty: buckets and bucket_count are unchanged, every chain is empty
 * and count is 0.  Allocates nothing.  Ends every iteration of the table
 * (see kvs_iter).
 * table may be NULL.  Returns KVS_CLEAR_CLEARED (0), or KVS_CLEAR_INVALID
 * (-1) when table is NULL or not Ready. */
KVS_API int32_t kvs_hash_clear(kvs_table *table);

/* Iterator over one table's entries, owned by the caller (it may live on
 * the stack); it allocates nothing and needs no release.  Its fields are
 * private: set them only through kvs_hash_iter_init or
 * kvs_hash_iter_findn.
 *
 * Order: ascending slot, and within a slot chain order, newest first.
 *
 * The iterator holds a pointer to the entry it gives next, and no values.
 * While an iteration is under way the caller may therefore:
 *   - replace the value of any entry (kvs_hash_mod, or kvs_hash_put of a
 *     present key, also with a pointer into the current value);
 *   - remove the entry just given (kvs_hash_del, also with the key pointer
 *     the iterator gave);
 * and iteration goes on and gives every other entry exactly once.
 * Inserting (kvs_hash_set, or kvs_hash_put of an absent key) is
 * memory-safe, but whether the new entry is given is not specified.
 * Removing any other entry, clearing or destroying the table may release
 * the very entry the iterator points at: calling kvs_hash_iter_next after
 * any of these is undefined behaviour, until the iterator is initialised
 * anew with kvs_hash_iter_init. */
typedef struct kvs_iter {
    const kvs_table *table; /* private: the table walked, NULL when none */
    const kvs_node *node;   /* private: the entry to give next, or NULL */
    int32_t slot;           /* private: the slot of node, or the next to scan */
} kvs_iter;

/* Starts an iteration of table at its first entry.
 * Any argument may be NULL.  Returns KVS_ITER_INIT_STARTED (0), or
 * KVS_ITER_INIT_INVALID (-1) when iter or table is NULL or table is not
 * Ready; a non-NULL iter is then left exhausted, so that kvs_hash_iter_next
 * on it gives KVS_ITER_NEXT_END (0). */
KVS_API int32_t kvs_hash_iter_init(kvs_iter *iter, const kvs_table *table);

/* Gives the next entry.  Returns KVS_ITER_NEXT_ENTRY (1) and sets *key and
 * *value to the entry's own key and value copies (read only; lifetimes as
 * in the note at the top of this file); key or value may be NULL, and is
 * then not written.  Returns KVS_ITER_NEXT_END (0), writing nothing, when
 * there are no more entries, and again on every later call; also for a
 * zero-filled iterator.  Returns KVS_ITER_NEXT_INVALID (-1) when iter is
 * NULL. */
KVS_API int32_t kvs_hash_iter_next(kvs_iter *iter, const char **key, const char **value);

/* Starts an iteration of table at the entry of the key_len bytes at key:
 * the next kvs_hash_iter_next gives that entry, and the iteration then goes
 * on in the table's order to its end, as one begun by kvs_hash_iter_init
 * would from there.  Any argument may be NULL.  Returns
 * KVS_ITER_FIND_PRESENT (1) key present; KVS_ITER_FIND_ABSENT (0) key
 * absent; KVS_ITER_FIND_INVALID (-1) iter, table or key NULL, table not
 * Ready, or key holding a zero byte.  On the last two a non-NULL iter is
 * left exhausted, so that kvs_hash_iter_next on it gives
 * KVS_ITER_NEXT_END (0). */
KVS_API int32_t kvs_hash_iter_findn(kvs_iter *iter, const kvs_table *table, const char *key,
                                    size_t key_len);

/* Entries.  A kvs_entry is where one key stands in one table, found by one
 * walk of the key's chain: the key's entry when it is present, or the place
 * a new entry for it would go when it is absent.  Through it the value is
 * read, changed in place, replaced, inserted or removed with no second
 * walk, so a find-or-insert, a test of the old value before a replacement
 * or an append costs one walk.  The caller owns the kvs_entry (it may live
 * on the stack); it allocates nothing and needs no release.  Its fields are
 * private: set them only through kvs_hash_entry or kvs_hash_entryn.
 *
 * A refused entry is one that kvs_hash_entry or kvs_hash_entryn left on -1,
 * or a zero-filled one: kvs_hash_entry_value gives NULL for it,
 * kvs_hash_entry_put and kvs_hash_entry_putn give -1 and kvs_hash_entry_del
 * -2, until kvs_hash_entry or kvs_hash_entryn fills it anew.
 *
 * The key.  For an absent entry the store keeps the caller's key pointer,
 * not a copy: the put that inserts it reads the key's bytes again.  The
 * caller's key must stay unchanged until that put; an entry made absent by
 * its own kvs_hash_entry_del reads the key again at its next put.  Once the
 * key is inserted the entry holds the store's own copy.
 *
 * Lifetime.  An entry stays valid while the table is changed only through
 * that entry's own kvs_hash_entry_put, kvs_hash_entry_putn and
 * kvs_hash_entry_del.  Any other change of the table ends it: any other
 * insert, replace or removal (another entry's included), kvs_hash_clear, a
 * load, or kvs_hash_destroy.  Using an entry after that is undefined
 * behaviour, as for an iterator; kvs_hash_entry fills it anew.  Reading the
 * table (kvs_hash_get, iteration, a save) does not end it. */
typedef struct kvs_entry {
    kvs_table *table; /* private: the table, NULL when refused */
    kvs_node **head;  /* private: the head of the key's chain */
    kvs_node **link;  /* private: the link to node, when present */
    kvs_node *node;   /* private: the key's entry, NULL when absent */
    const char *key;  /* private: the caller's key, read by an insert */
    size_t key_len;   /* private: its length in bytes */
} kvs_entry;

/* Fills *entry with where key stands in table, from one walk of the key's
 * chain.  Any argument may be NULL.  Returns 1 key present; 0 key absent;
 * -1 entry, table or key NULL, or table not Ready: a non-NULL entry is then
 * left refused (see Entries above).  Allocates nothing and changes nothing
 * of the table.  By name: KVS_ENTRY_PRESENT (1), KVS_ENTRY_ABSENT (0),
 * KVS_ENTRY_INVALID (-1). */
KVS_API int32_t kvs_hash_entry(kvs_entry *entry, kvs_table *table, const char *key);

/* kvs_hash_entry of the key_len bytes at key (a slice, see Slices at the
 * top of this file).  Returns as kvs_hash_entry; -1 also when key holds a
 * zero byte. */
KVS_API int32_t kvs_hash_entryn(kvs_entry *entry, kvs_table *table, const char *key,
                                size_t key_len);

/* The value of a present entry: the entry's own value copy.  NULL when
 * entry is NULL, refused, or absent.  The pointer lives as a value pointer
 * from kvs_hash_get does (see the top of this file), and until the entry's
 * own put or del.
 * Unlike kvs_hash_get's, the bytes of this value may be changed in place
 * through the pointer, without changing its length: no byte past the
 * value's terminating zero byte may be written, and that byte stays zero.
 * Writing a zero byte inside the value ends the text there: the value is
 * then the shorter text (for every function, a save included), and the
 * copy is still released whole, as always. */
KVS_API char *kvs_hash_entry_value(const kvs_entry *entry);

/* Puts a copy of value at the entry, with no second walk: inserts the key
 * when the entry is absent, replaces its value when present.  An insert
 * allocates record, key copy and value copy, in that order, reading the
 * caller's key again (see Entries above), and puts the new entry at the
 * head of its chain, as kvs_hash_set does.  A replace makes the new copy
 * before it releases the old one, as kvs_hash_put does, so value may point
 * into the current value (even be the pointer kvs_hash_entry_value gave).
 * Any argument may be NULL.  Returns 0 inserted; 1 present, value
 * replaced; -1 entry or value NULL, or entry refused, nothing allocated;
 * -2 out of memory, or an insert into a table that already holds INT32_MAX
 * entries (a replace is not refused at that limit): the table and the
 * entry are then exactly as they were, nothing leaked.  After 0 or 1 the
 * entry is present, holding the new value.  By name: the KVS_PUT_ names,
 * KVS_PUT_INSERTED (0), KVS_PUT_REPLACED (1), KVS_PUT_INVALID (-1) and
 * KVS_PUT_NO_MEMORY (-2). */
KVS_API int32_t kvs_hash_entry_put(kvs_entry *entry, const char *value);

/* kvs_hash_entry_put of the value_len bytes at value (a slice); value may
 * point into, or be any part of, the current value.  Returns as
 * kvs_hash_entry_put; -1 also when value holds a zero byte. */
KVS_API int32_t kvs_hash_entry_putn(kvs_entry *entry, const char *value, size_t value_len);

/* Removes a present entry's key and releases its entry with both copies,
 * as kvs_hash_del does; the kvs_entry is then absent, and a put through it
 * inserts the key again.  Allocates nothing.
 * Any argument may be NULL.  Returns 0 removed; -1 the entry is absent;
 * -2 entry NULL or refused.  By name: the KVS_DEL_ names, KVS_DEL_REMOVED
 * (0), KVS_DEL_ABSENT (-1) and KVS_DEL_INVALID (-2). */
KVS_API int32_t kvs_hash_entry_del(kvs_entry *entry);

/* Chain statistics of a table, filled by kvs_hash_stats. */
typedef struct kvs_stats {
    int32_t count;         /* entries */
    int32_t slots_used;    /* non-empty chains */
    int32_t longest_chain; /* entries in the longest chain */
    /* Entries a lookup of a present key compares, averaged over the present
     * keys: the sum over chains of len * (len + 1) / 2, divided by count;
     * 0 for an empty table.  1 is the best possible. */
    double mean_hit_walk;
} kvs_stats;

/* Fills *stats from one pass over the 1024 chains; allocates nothing.
 * Any argument may be NULL.  Returns KVS_STATS_FILLED (0), or
 * KVS_STATS_INVALID (-1) when table is NULL or not Ready or stats is NULL;
 * *stats is then not written. */
KVS_API int32_t kvs_hash_stats(const kvs_table *table, kvs_stats *stats);

/* The slot key falls in, 0 to KVS_BUCKET_COUNT - 1: the sum of its bytes,
 * each counted as unsigned, modulo 1024, exactly as the store places it.
 * Needs no table.  Returns KVS_SLOT_INVALID (-1) when key is NULL. */
KVS_API int32_t kvs_hash_slot(const char *key);

/* kvs_hash_slot of the key_len bytes at key.  Returns KVS_SLOT_INVALID (-1)
 * when key is NULL or holds a zero byte. */
KVS_API int32_t kvs_hash_slotn(const char *key, size_t key_len);

/* The library's version as text, "X.Y.Z": the KVS_VERSION it was built
 * with, which may differ from the header a program was compiled with when
 * the program runs with another shared library.  Never NULL; the text is
 * static, lives as long as the library stays loaded (for the whole run,
 * unless the program unloads it itself), and must not be changed or freed.
 * Cannot fail, allocates nothing. */
KVS_API const char *kvs_hash_version(void);

/* Saving and loading.  A table is saved to a stdio stream, a file or
 * memory as text that any machine reads alike, and loaded back from one;
 * see kvs_table(5).
 *
 * The format: the header line "kvs-table 1" (format name and version), then
 * one record per entry in iteration order, "+KEYLEN VALUELEN", a newline,
 * the key's bytes, a newline, the value's bytes and a newline, then the end
 * record "=COUNT CRC" and a newline, COUNT being the number of records and
 * CRC the CRC-32 of every byte before the end record (that of zlib, gzip
 * and PNG) as 8 lowercase hexadecimal digits.  Every other number is
 * decimal text of 1 to 18 digits without a leading zero.  A record's bytes
 * are copied as they are, so keys and values may hold any byte but zero;
 * the end record tells a whole file from one cut anywhere, and its CRC a
 * whole file from one damaged by accident (a bad device, a bad copy).  A
 * CRC is no proof against someone who means to change a file: whoever can
 * write it can write a matching CRC.  A caller who needs that proof adds a
 * message authentication code of its own over the saved bytes (see
 * kvs_hash_save_mem).
 *
 * On Windows the stream must be opened in binary mode ("wb", "rb"): in text
 * mode the C runtime turns each newline into CR LF and back, and a value's
 * own CR LF bytes would not survive. */

/* Writes every entry of a Ready table to out, then flushes out.  Allocates
 * nothing and never changes the table.  A table saved, then loaded into an
 * empty table, saves to the same bytes again.
 * Any argument may be NULL.  Returns 0 written and flushed; -1 table or out
 * NULL or table not Ready, nothing written; -2 a write or the flush failed,
 * or out's error indicator is set once it is done (also when it was set
 * before the call: clearerr first), with the stream's error state and errno
 * left for the caller.  By name: KVS_SAVE_SAVED (0), KVS_SAVE_INVALID (-1),
 * KVS_SAVE_WRITE_ERROR (-2). */
KVS_API int32_t kvs_hash_save(const kvs_table *table, FILE *out);

/* Reads one saved table from in and puts each of its entries into table:
 * a key the table holds has its value replaced (which ends the life of its
 * old value pointer, as kvs_hash_mod does), any other key is inserted, so
 * loading into an empty table gives the saved entries in the saved
 * iteration order.  Reads up to and including the table's end record and
 * no further: the stream is left just after it, so tables saved one after
 * another into one stream load one after another.
 * All or nothing: on every result but 0 the table is exactly as it was
 * (entries, values, chain order, count) and nothing is leaked.  A declared
 * length is not trusted: a record's bytes are read in bounded steps and
 * checked as they arrive, and the load stops at the first byte that makes
 * the input not a saved table.  Memory: besides the entries it builds, a
 * load holds at every moment at most twice the bytes of the longest record
 * read so far plus one read step of 64 KiB, and an index of the keys read
 * of fewer than six pointers per key.  Time
 * is linear in the bytes read and in the table's entries in the slots of
 * the loaded keys, however many keys share a slot.
 * The stream is locked (flockfile; on Windows _lock_file) for the whole
 * load, so another thread of the caller's does not read from it half-way
 * through a table; kvs_hash_save takes no lock beyond stdio's own per call.
 * Any argument may be NULL.  Returns 0 every entry read and applied; -1
 * table or in NULL or table not Ready, nothing read; -2 out of memory, or
 * the table would pass INT32_MAX entries; -3 not a saved table: a wrong
 * header or version, a malformed or truncated record, input that ends
 * anywhere before the end record's newline, a zero byte inside a key or
 * value, a key given twice, or an end record whose count differs or that is
 * malformed; -4 the stream reported a read error, or its error indicator
 * was set before the call (nothing is then read: clearerr first); -5 a
 * whole table was read, but its CRC differs from the end record's: its
 * bytes were damaged (a CRC tells accidental damage, not a deliberate
 * change; see the format above).  By name: KVS_LOAD_LOADED (0),
 * KVS_LOAD_INVALID (-1), KVS_LOAD_NO_MEMORY (-2), KVS_LOAD_NOT_A_TABLE
 * (-3), KVS_LOAD_READ_ERROR (-4), KVS_LOAD_DAMAGED (-5). */
KVS_API int32_t kvs_hash_load(kvs_table *table, FILE *in);

/* Saves a Ready table over the file at path, atomically and durably: at
 * every moment, a crash or a kill included, path names either the whole
 * old file or the whole new one.  The table is written to a new file in
 * the same folder, named path followed by ".kvs-tmp-" and six letters or
 * digits (a process killed while saving leaves one behind; such a file can
 * be removed), which is synced to the device and then renamed over path;
 * then the folder is synced.  Where that name would pass the longest name
 * the folder takes (NAME_MAX, 255 bytes on most file systems), path's last
 * part is cut to leave room for the 15 bytes, and by up to three bytes
 * more so that no UTF-8 character is split: every name the folder takes
 * can be saved (Windows names are not cut).  On Windows the new file is
 * flushed with FlushFileBuffers and moved over path with MoveFileExW
 * (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
 * Only a regular file is replaced: a path that names anything else,
 * directly or through a symbolic link (a folder, a FIFO, a device, a
 * socket; on Windows NUL or a pipe), gives -1 and nothing is made.  A
 * path that names nothing yet is saved, a symbolic link to nothing
 * included (the link is replaced).  On Windows a read-only file is not
 * replaced either: -2 with ERROR_ACCESS_DENIED, nothing made.
 * A file that path named keeps its permission bits (not its owner or
 * group); a new one gets the bits fopen(path, "wb") would give it.  The
 * new file is never more open than the file it becomes: one that replaces
 * a file is made 0600 and given that file's bits before a byte is written
 * to it, so no other user can open it and read the new table first.  A
 * symbolic link at path is replaced by the new file, with the permission
 * bits of the file it pointed to; that file itself is not changed.
 * Writes through a descriptor of its own: no stdio stream is used or
 * locked.  Allocates the new file's name; never changes the table.
 * Any argument may be NULL.  Returns 0 saved; -1 table or path NULL, table
 * not Ready, or path names something other than a regular file: nothing
 * made, errno not set; -2 path could not be looked at (ELOOP,
 * ENAMETOOLONG, ...), or a call to create, write, sync or rename failed
 * (a write that writes nothing gives EIO), or memory for the name ran out
 * (ENOMEM), with errno (on Windows GetLastError()) as the failing call set
 * it: the new file is removed and path is as it was, except when the
 * folder's sync failed after the rename, when path names the whole new
 * file, which may not yet be on the device.  By name: KVS_SAVE_SAVED (0),
 * KVS_SAVE_INVALID (-1), KVS_SAVE_WRITE_ERROR (-2). */
KVS_API int32_t kvs_hash_save_file(const kvs_table *table, const char *path);

/* Opens the file at path in binary mode, loads it as kvs_hash_load does,
 * and closes it.  A file holds exactly one table: a byte after its end
 * record gives -3, the table unchanged.
 * Any argument may be NULL.  Returns the codes of kvs_hash_load; -1 table or
 * path NULL or table not Ready, nothing opened; -3 also when any byte
 * follows the end record; -4 also when the file cannot be opened, with
 * errno set by fopen (ENOENT: there is no file yet).  By name:
 * KVS_LOAD_INVALID (-1), KVS_LOAD_NOT_A_TABLE (-3), KVS_LOAD_READ_ERROR
 * (-4). */
KVS_API int32_t kvs_hash_load_file(kvs_table *table, const char *path);

/* Writes the bytes kvs_hash_save would write for a Ready table, exactly
 * those, to the size bytes at bytes.  Allocates nothing, takes no lock and
 * never changes the table.  bytes may be NULL when size is 0, so that a
 * first call asks for the length.
 * Any argument may be NULL.  Returns 0 written, with *length set to their
 * number; -2 they do not fit in size, with *length set to the number
 * needed, and nothing written past size (the bytes up to size may have
 * been written); -1 table or length NULL, table not Ready, or bytes NULL
 * with size above 0: nothing written, *length not set.  By name:
 * KVS_SAVE_SAVED (0), KVS_SAVE_INVALID (-1), KVS_SAVE_NO_ROOM (-2). */
KVS_API int32_t kvs_hash_save_mem(const kvs_table *table, char *bytes, size_t size, size_t *length);

/* Loads exactly one saved table from the size bytes at bytes, as
 * kvs_hash_load does from a stream: all or nothing, bounded in memory and
 * time as it is.  Nothing may follow the end record.  bytes is only read,
 * and may be NULL when size is 0.
 * Any argument may be NULL.  Returns the codes of kvs_hash_load, -4 never:
 * 0 loaded; -1 table NULL, table not Ready, or bytes NULL with size above
 * 0, nothing read; -2 out of memory, or the table would pass INT32_MAX
 * entries; -3 not a saved table, as for kvs_hash_load, and also when any
 * byte follows the end record or size is 0; -5 a whole table whose CRC
 * differs from its end record's (accidental damage).  By name: the
 * KVS_LOAD_ names of these codes. */
KVS_API int32_t kvs_hash_load_mem(kvs_table *table, const char *bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KVS_HASH_H */

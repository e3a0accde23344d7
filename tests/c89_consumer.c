/* SPDX-License-Identifier: MIT */
/* The header as a C89 program meets it: included twice (the guard), every
 * macro it defines used where a program would use it, every function it
 * declares called once with its result checked.  Built with -std=c89
 * -pedantic -Werror, so a C99 construct that slips into the header (a //
 * comment in a macro, a declaration after a statement, inline, long long)
 * fails the build; compiling the header alone would miss what only shows
 * when a macro is expanded in the program's own code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kvs_hash.h"
#include "kvs_hash.h"

/* The bucket count as a constant expression: an array size and a case. */
static int32_t chain_lengths[KVS_BUCKET_COUNT];

static int is_last_slot(int32_t slot)
{
    switch (slot) {
    case KVS_BUCKET_COUNT - 1:
        return 1;
    default:
        return 0;
    }
}

/* KVS_API in the program's own code: one of the header's functions
 * declared again, as the header declares it.  (Not a function of the
 * program's own: for a DLL's user on Windows the mark imports from the DLL.) */
KVS_API int32_t kvs_hash_count(const kvs_table *table);

/* The result codes as the preprocessor sees them, each with the value
 * every release has given it: usable in #if, and not one of them changed. */
#if KVS_INIT_READY != 0 || KVS_INIT_FAILED != -1
#error "kvs_hash_init's codes"
#endif
#if KVS_SET_INSERTED != 0 || KVS_SET_PRESENT != 1 || KVS_SET_INVALID != -1 ||                      \
    KVS_SET_NO_MEMORY != -2
#error "kvs_hash_set's codes"
#endif
#if KVS_PUT_INSERTED != 0 || KVS_PUT_REPLACED != 1 || KVS_PUT_INVALID != -1 ||                     \
    KVS_PUT_NO_MEMORY != -2
#error "kvs_hash_put's codes"
#endif
#if KVS_MOD_REPLACED != 0 || KVS_MOD_ABSENT != 1 || KVS_MOD_INVALID != -1 || KVS_MOD_NO_MEMORY != -2
#error "kvs_hash_mod's codes"
#endif
#if KVS_COUNT_INVALID != -1 || KVS_SLOT_INVALID != -1
#error "kvs_hash_count's or kvs_hash_slot's code"
#endif
#if KVS_DEL_REMOVED != 0 || KVS_DEL_ABSENT != -1 || KVS_DEL_INVALID != -2
#error "kvs_hash_del's codes"
#endif
#if KVS_EXIST_PRESENT != 1 || KVS_EXIST_ABSENT != 0
#error "kvs_hash_exist's codes"
#endif
#if KVS_CLEAR_CLEARED != 0 || KVS_CLEAR_INVALID != -1 || KVS_STATS_FILLED != 0 ||                  \
    KVS_STATS_INVALID != -1
#error "kvs_hash_clear's or kvs_hash_stats's codes"
#endif
#if KVS_ITER_INIT_STARTED != 0 || KVS_ITER_INIT_INVALID != -1 || KVS_ITER_NEXT_ENTRY != 1 ||       \
    KVS_ITER_NEXT_END != 0 || KVS_ITER_NEXT_INVALID != -1 || KVS_ITER_FIND_PRESENT != 1 ||         \
    KVS_ITER_FIND_ABSENT != 0 || KVS_ITER_FIND_INVALID != -1
#error "the iterator's codes"
#endif
#if KVS_SAVE_SAVED != 0 || KVS_SAVE_INVALID != -1 || KVS_SAVE_WRITE_ERROR != -2 ||                 \
    KVS_SAVE_NO_ROOM != -2
#error "kvs_hash_save's codes"
#endif
#if KVS_LOAD_LOADED != 0 || KVS_LOAD_INVALID != -1 || KVS_LOAD_NO_MEMORY != -2 ||                  \
    KVS_LOAD_NOT_A_TABLE != -3 || KVS_LOAD_READ_ERROR != -4 || KVS_LOAD_DAMAGED != -5
#error "kvs_hash_load's codes"
#endif
#if KVS_ENTRY_PRESENT != 1 || KVS_ENTRY_ABSENT != 0 || KVS_ENTRY_INVALID != -1
#error "kvs_hash_entry's codes"
#endif

/* A function's codes as case labels: they must be distinct constants. */
static const char *set_outcome(int32_t rc)
{
    switch (rc) {
    case KVS_SET_INSERTED:
        return "inserted";
    case KVS_SET_PRESENT:
        return "present";
    case KVS_SET_INVALID:
        return "invalid";
    case KVS_SET_NO_MEMORY:
        return "no memory";
    default:
        return "unknown";
    }
}

static int32_t consumer_slots(void)
{
    return (int32_t)(sizeof chain_lengths / sizeof chain_lengths[0]);
}

int main(void)
{
    kvs_table table = {0};
    kvs_iter iter;
    kvs_stats stats;
    kvs_node *node;
    const char *key = NULL;
    const char *value = NULL;
    const char line[] = "ab=5";
    int32_t slot;

    CHECK(consumer_slots() == 1024);
    CHECK(init_hashtable(&table) == 0);
    CHECK(table.bucket_count == KVS_BUCKET_COUNT);
    CHECK(kvs_hash_set(&table, "ab", "1") == 0);
    CHECK(strcmp(set_outcome(kvs_hash_set(&table, "ab", "1")), "present") == 0);
    CHECK(kvs_hash_put(&table, "ba", "2") == 0);
    CHECK(kvs_hash_put(&table, "ba", "3") == 1);
    CHECK(kvs_hash_mod(&table, "ab", "4") == 0);
    CHECK(strcmp(kvs_hash_get(&table, "ab"), "4") == 0);
    CHECK(kvs_hash_exist(&table, "ba") == 1);
    CHECK(kvs_hash_count(&table) == 2);
    /* Slices of one line, size_t lengths: the key before '=', the value after. */
    CHECK(kvs_hash_getn(&table, line, (size_t)2) == kvs_hash_get(&table, "ab"));
    CHECK(kvs_hash_putn(&table, line, 2, &line[3], 1) == 1);
    CHECK(strcmp(kvs_hash_get(&table, "ab"), "5") == 0);
    CHECK(kvs_hash_slotn(line, 2) == 195);

    CHECK(kvs_hash_iter_init(&iter, &table) == 0);
    while (kvs_hash_iter_next(&iter, &key, &value) == 1) {
        slot = kvs_hash_slot(key);
        CHECK(slot >= 0 && slot < KVS_BUCKET_COUNT && !is_last_slot(slot));
        chain_lengths[slot]++;
    }
    CHECK(chain_lengths[195] == 2);
    CHECK(kvs_hash_stats(&table, &stats) == 0);
    CHECK(stats.count == 2 && stats.slots_used == 1 && stats.longest_chain == 2);
    CHECK(stats.mean_hit_walk == 1.5);

    CHECK(kvs_hash_del(&table, "ba") == 0);
    CHECK(kvs_hash_clear(&table) == 0);
    CHECK(kvs_hash_count(&table) == 0);

    node = _create_node("k", "v");
    CHECK(node != NULL && strcmp(node->key, "k") == 0 && node->next == NULL);
    free(node->key);
    free(node->value);
    free(node);
    dest_hashtable(&table);
    CHECK(table.buckets == NULL);

    /* The prefixed names of the lifecycle functions. */
    CHECK(kvs_hash_init(&table) == KVS_INIT_READY);
    node = kvs_hash_create_node("k", "v");
    CHECK(node != NULL && strcmp(node->value, "v") == 0 && node->next == NULL);
    free(node->key);
    free(node->value);
    free(node);
    CHECK(kvs_hash_set(&table, "k", "v") == KVS_SET_INSERTED);
    kvs_hash_destroy(&table);
    CHECK(table.buckets == NULL && kvs_hash_count(&table) == KVS_COUNT_INVALID);
    return 0;
}

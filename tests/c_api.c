/* SPDX-License-Identifier: MIT */
/* The header used from C11: every function called, the records read, and
 * every lookup made through a pointer to a const table. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kvs_hash.h"

/* Runs one table through its whole life, each step relying on the entries left by the one before,
   so the checks cannot be reordered freely; the first false one ends the run with status 1. */
int main(void)
{
    kvs_table table = {0};
    CHECK(init_hashtable(&table) == 0);
    CHECK(table.bucket_count == KVS_BUCKET_COUNT);
    CHECK(kvs_hash_set(&table, "ab", "1") == 0);
    CHECK(kvs_hash_set(&table, "ba", "2") == 0);
    CHECK(kvs_hash_set(&table, "ab", "3") == 1);
    /* Both keys land in slot 195 (97 + 98), and the later insert, "ba", stands at the head of the
       chain. */
    CHECK(table.buckets[195] != NULL && strcmp(table.buckets[195]->key, "ba") == 0);
    char *value = kvs_hash_get(&table, "ab");
    /* The second set returned 1 and left the stored "1" in place; replacing it takes kvs_hash_mod. */
    CHECK(value != NULL && strcmp(value, "1") == 0);
    CHECK(kvs_hash_mod(&table, "ab", "4") == 0);
    CHECK(strcmp(kvs_hash_get(&table, "ab"), "4") == 0);
    CHECK(kvs_hash_exist(&table, "ba") == 1);
    CHECK(kvs_hash_count(&table) == 2);
    CHECK(kvs_hash_del(&table, "ba") == 0);
    CHECK(kvs_hash_del(&table, "ba") == -1);

    /* An alias, not a copy: later changes made through table show here too. */
    const kvs_table *view = &table;
    CHECK(strcmp(kvs_hash_get(view, "ab"), "4") == 0);
    CHECK(kvs_hash_exist(view, "ab") == 1);
    CHECK(kvs_hash_count(view) == 1);
    kvs_stats stats;
    CHECK(kvs_hash_stats(view, &stats) == 0);
    CHECK(stats.count == 1 && stats.slots_used == 1 && stats.longest_chain == 1);
    /* One entry, found at the first node: 1 / 1 = 1.0, exact in floating point. */
    CHECK(stats.mean_hit_walk == 1.0);
    kvs_iter iter;
    const char *key = NULL;
    const char *val = NULL;
    CHECK(kvs_hash_iter_init(&iter, view) == 0);
    CHECK(kvs_hash_iter_next(&iter, &key, &val) == 1);
    CHECK(strcmp(key, "ab") == 0 && strcmp(val, "4") == 0);
    CHECK(kvs_hash_iter_next(&iter, &key, &val) == 0);
    CHECK(kvs_hash_slot("ab") == 195);
    CHECK(kvs_hash_clear(&table) == 0);
    /* Clearing drops the entries but keeps the bucket array, which only dest_hashtable sets to
       NULL. */
    CHECK(kvs_hash_count(view) == 0 && table.buckets != NULL);

    kvs_node *node = _create_node("k", "v");
    CHECK(node != NULL && node->next == NULL);
    /* This node was never linked into the table, so its strings are freed here, before the node
       that points to them. */
    free(node->key);
    free(node->value);
    free(node);
    dest_hashtable(&table);
    CHECK(table.buckets == NULL);
    puts("c api ok");
    return 0;
}

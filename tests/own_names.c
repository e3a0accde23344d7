/* SPDX-License-Identifier: MIT */
/*
 * A program with an init_hashtable and a dest_hashtable of its own, of
 * other types than the store's, that uses kvs by the prefixed names.  It
 * must link with the static library (which gives the store's first names
 * from an object the program then does not pull in) and with the shared
 * one, and the library must never call the program's functions: kvs_hash_load
 * makes a table of its own, through kvs_hash_init.
 *
 *   own_names FILE    saves a table to FILE and loads it back
 */
#define KVS_HASH_NO_OLD_NAMES
#include "kvs_hash.h"

#include "check.h"

#include <stdlib.h>
#include <string.h>

/* The program's own table, and how often its own functions ran. */
struct own_table {
    int slots;
};
static int own_inits;
static int own_destroys;

int init_hashtable(struct own_table *t, int slots);
void dest_hashtable(struct own_table *t);

int init_hashtable(struct own_table *t, int slots)
{
    own_inits++;
    t->slots = slots;
    return slots;
}

void dest_hashtable(struct own_table *t)
{
    own_destroys++;
    t->slots = 0;
}

int main(int argc, char **argv)
{
    struct own_table own;
    kvs_table saved = {0};
    kvs_table loaded = {0};
    kvs_node *node;

    CHECK(argc == 2);
    CHECK(init_hashtable(&own, 7) == 7);

    CHECK(kvs_hash_init(&saved) == KVS_INIT_READY);
    CHECK(kvs_hash_set(&saved, "ab", "1") == KVS_SET_INSERTED);
    CHECK(kvs_hash_put(&saved, "ba", "2") == KVS_PUT_INSERTED);
    CHECK(kvs_hash_save_file(&saved, argv[1]) == KVS_SAVE_SAVED);
    CHECK(kvs_hash_init(&loaded) == KVS_INIT_READY);
    CHECK(kvs_hash_load_file(&loaded, argv[1]) == KVS_LOAD_LOADED);
    CHECK(kvs_hash_count(&loaded) == 2 && strcmp(kvs_hash_get(&loaded, "ba"), "2") == 0);
    kvs_hash_destroy(&loaded);
    kvs_hash_destroy(&saved);
    CHECK(loaded.buckets == NULL && saved.buckets == NULL);

    node = kvs_hash_create_node("k", "v");
    CHECK(node != NULL && strcmp(node->key, "k") == 0);
    free(node->key);
    free(node->value);
    free(node);

    dest_hashtable(&own);
    CHECK(own.slots == 0);
    /* Each ran once, from main alone. */
    CHECK(own_inits == 1 && own_destroys == 1);
    puts("own names ok");
    return 0;
}

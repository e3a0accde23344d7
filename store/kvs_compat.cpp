/* SPDX-License-Identifier: MIT */
/*
 * The store's first names for its lifecycle functions, kept for the
 * programs that call them: each is exactly its prefixed form.
 *
 * They live here, apart, and nothing in the library calls them, so that a
 * static link takes this file only into a program that calls one of them:
 * a program with an init_hashtable or dest_hashtable of its own links with
 * the static library as with the shared one.
 */
#include "kvs_hash.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the store's published name
kvs_node *_create_node(const char *key, const char *value)
{
    return kvs_hash_create_node(key, value);
}

int32_t init_hashtable(kvs_table *table)
{
    return kvs_hash_init(table);
}

void dest_hashtable(kvs_table *table)
{
    kvs_hash_destroy(table);
}

/* SPDX-License-Identifier: MIT */
/*
 * Loads standard input into a table holding one entry and prints the
 * load's code and the table's count, for the tests that feed it endless
 * hostile streams under a memory limit.
 */
#include "kvs_hash.h"

#include <stdio.h>

int main(void)
{
    kvs_table t = {0};
    int32_t rc = -1;
    if (init_hashtable(&t) == 0 && kvs_hash_set(&t, "k", "v") == 0) {
        rc = kvs_hash_load(&t, stdin);
    }
    printf("%d %d\n", (int)rc, (int)kvs_hash_count(&t));
    dest_hashtable(&t);
    return 0;
}

// SPDX-License-Identifier: MIT
// TEMPORARY stand-in for the lead's chain.h and kvs_hash_setn, removed at the merge.
#ifndef KVS_CHAIN_H
#define KVS_CHAIN_H
#include "kvs_hash.h"
#include <cstdlib>
#include <cstring>
namespace kvs_internal {
inline int32_t slot_of(const char *key, size_t len)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i++) {
        sum += static_cast<unsigned char>(key[i]);
    }
    return static_cast<int32_t>(sum % KVS_BUCKET_COUNT);
}
inline kvs_node **find_link(kvs_node **head, const char *key, size_t len)
{
    while (*head != nullptr &&
           !(std::strncmp((*head)->key, key, len) == 0 && (*head)->key[len] == 0)) {
        head = &(*head)->next;
    }
    return head;
}
} // namespace kvs_internal
static inline int32_t kvs_hash_setn(kvs_table *t, const char *key, size_t key_len,
                                    const char *value, size_t value_len)
{
    char *k = static_cast<char *>(std::malloc(key_len + 1));
    char *v = static_cast<char *>(std::malloc(value_len + 1));
    int32_t rc = -2;
    if (k != nullptr && v != nullptr) {
        std::memcpy(k, key, key_len);
        k[key_len] = 0;
        std::memcpy(v, value, value_len);
        v[value_len] = 0;
        rc = kvs_hash_set(t, k, v);
    }
    std::free(k);
    std::free(v);
    return rc;
}
#endif

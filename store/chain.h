// SPDX-License-Identifier: MIT
// The store's internals shared by its sources: the slot of a key and the
// walk of one chain.  Not installed; everything here is inline or hidden,
// so a shared library exports only the functions of kvs_hash.h.
//
// Every keyed operation works on a slice, the len bytes at key, which holds
// no zero byte (the text functions measure their key as they sum it; the
// slice functions refuse a slice that holds one).  A stored key is text of
// its own length ended by a zero byte, and nothing here reads past that
// byte or past the slice.
#ifndef KVS_CHAIN_H
#define KVS_CHAIN_H

#include "kvs_hash.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A DLL exports only what is marked dllexport, so Windows needs no mark.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && !defined(__CYGWIN__)
#define KVS_HIDDEN __attribute__((visibility("hidden")))
#else
#define KVS_HIDDEN
#endif

// Unrolled, the scan below spends fewer instructions per byte than the
// loop on short keys (the benchmark report counts them).  GCC and Clang
// take this pragma; other compilers (MSVC warns of an unknown pragma) get
// the loop as written.
#if defined(__GNUC__)
#define KVS_UNROLL_SHORT_KEY _Pragma("GCC unroll 16")
#else
#define KVS_UNROLL_SHORT_KEY
#endif

namespace kvs_internal {

// Whether the table is Ready: initialised and not yet destroyed.  Every
// function that needs a Ready table asks this first.
inline bool is_ready(const kvs_table *table)
{
    return table != nullptr && table->buckets != nullptr;
}

// Sum of the n bytes at p, each unsigned, modulo 2^32.  Only the sum modulo
// 1024 is ever used, and unsigned arithmetic keeps it exact modulo 2^32 for
// any length.  Reads only p[0..n).
KVS_HIDDEN uint32_t sum_bytes(const unsigned char *p, size_t n);

// The slot of the len bytes at key: their sum modulo KVS_BUCKET_COUNT.
inline int32_t slot_of(const char *key, size_t len)
{
    const uint32_t sum = sum_bytes(reinterpret_cast<const unsigned char *>(key), len);
    return static_cast<int32_t>(sum % KVS_BUCKET_COUNT);
}

// Bytes at the start of a zero-terminated key that text_slot searches for
// its end one at a time, adding each to the sum once it is known not to end
// the key: a key that ends within them costs no strlen call and no second
// pass.
const size_t short_key = 16;

// The length of a zero-terminated text and the sum of its bytes.
struct TextSum {
    size_t len;
    uint32_t sum;
};

// The length of the zero-terminated text at p, and sum plus the sum of its
// bytes modulo 2^32.  Reads up to the zero byte and never past it.  It
// sums the rest of a key longer than short_key in one call, where strlen
// and sum_bytes were two even for a rest of a few bytes or none.
KVS_HIDDEN TextSum sum_text(const unsigned char *p, uint32_t sum);

// The slot of the zero-terminated key, with *len set to its length.  Reads
// the key up to its zero byte and never past it.
inline int32_t text_slot(const char *key, size_t *len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    KVS_UNROLL_SHORT_KEY
    for (size_t n = 0; n < short_key; n++) {
        if (p[n] == 0) {
            *len = n;
            return static_cast<int32_t>(sum % KVS_BUCKET_COUNT);
        }
        sum += p[n];
    }
    const TextSum rest = sum_text(p + short_key, sum);
    *len = short_key + rest.len;
    return static_cast<int32_t>(rest.sum % KVS_BUCKET_COUNT);
}

// Whether the stored text equals the slice.  The first byte is compared
// inline: in a chain of other keys most differ there, and skip the call.
// strncmp stops at the stored key's zero byte, so a stored key shorter
// than the slice ends the compare before its allocation does; only when
// all len bytes matched, and so the stored key is at least len bytes long,
// is its byte at len read.
inline bool same_slice(const char *stored, const char *key, size_t len)
{
    if (len == 0) {
        return stored[0] == '\0';
    }
    return stored[0] == key[0] && std::strncmp(stored, key, len) == 0 && stored[len] == '\0';
}

// The link that points at the entry whose key is the len bytes at key, in
// the chain starting at *head, or the chain's terminating null link when
// there is none.  Returning the link rather than the entry lets removal
// unlink without a second walk or a separate case for the head.
inline kvs_node **find_link(kvs_node **head, const char *key, size_t len)
{
    kvs_node **link = head;
    while (*link != nullptr && !same_slice((*link)->key, key, len)) {
        link = &(*link)->next;
    }
    return link;
}

// The same for a zero-terminated key.  Both sides end in a zero byte, so
// strcmp is exact and reads neither past its end: one call per entry, with
// none of the slice's bounds to keep.  No first byte compared inline here:
// the keys that make long chains tend to share a prefix, and would pay for
// that compare at every entry.
inline kvs_node **find_text_link(kvs_node **head, const char *key)
{
    kvs_node **link = head;
    while (*link != nullptr && std::strcmp((*link)->key, key) != 0) {
        link = &(*link)->next;
    }
    return link;
}

} // namespace kvs_internal

#endif

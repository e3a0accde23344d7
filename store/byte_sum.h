// SPDX-License-Identifier: MIT
// The byte sum a key's slot is taken from.  Internal to the store: this
// header is not installed, and everything it declares is hidden, so a
// shared library exports only the functions of kvs_hash.h.
#ifndef KVS_BYTE_SUM_H
#define KVS_BYTE_SUM_H

#include <cstddef>
#include <cstdint>

// A DLL exports only what is marked dllexport, so Windows needs no mark.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && !defined(__CYGWIN__)
#define KVS_HIDDEN __attribute__((visibility("hidden")))
#else
#define KVS_HIDDEN
#endif

// The SSE2 block sum is built where SSE2 is part of the target, unless
// KVS_PORTABLE_SUM asks for the portable word-at-a-time sum alone.
#if defined(__SSE2__) && !defined(KVS_PORTABLE_SUM)
#define KVS_SUM_SSE2 1
#endif

namespace kvs_internal {

// Sum of the n bytes at p, each unsigned, modulo 2^64 (exact for any key
// that fits in memory), by the fastest form this build has.  Reads only
// p[0..n).
KVS_HIDDEN uint64_t sum_bytes(const unsigned char *p, size_t n);

// Each form on its own, so the tests can hold every one of them to a plain
// byte loop.  Same contract as sum_bytes.
KVS_HIDDEN uint64_t sum_portable(const unsigned char *p, size_t n);
#ifdef KVS_SUM_SSE2
KVS_HIDDEN uint64_t sum_sse2(const unsigned char *p, size_t n);
#endif

// Byte sum of the zero-terminated key, with *len set to its length: strlen
// and sum_bytes in one call.
KVS_HIDDEN uint64_t sum_text(const char *key, size_t *len);

// Bytes at the start of a key searched for its zero byte one at a time,
// inline, each added to the sum once it is known not to end the key.  Most
// keys end within them and then cost neither a strlen call nor a second
// pass over their bytes; a longer key goes on to strlen and the block sum
// from the first byte not yet read, so no byte is read by both.  Those few
// compares are still what a long key pays over strlen alone.
static const size_t short_key = 16;

// The width a key's sum is carried in on the way to its slot.  Only the sum
// modulo 1024 matters, and unsigned arithmetic keeps it exact modulo
// 2^width for any width of at least 10 bits, so the type is free to be the
// cheapest one: 32 bits, which on 32-bit targets saves the carry of every
// add in the inline scan that a 64-bit sum pays.
typedef uint32_t key_sum_t;

// Byte sum of the zero-terminated key, modulo 2^32, with *len set to the
// key's length.  Reads the key up to its zero byte and never past it: each
// of the first short_key bytes is looked at only once the one before it is
// known not to end the key, and the rest only by strlen and then by the sum
// of the bytes strlen counted.  Inline, as every lookup starts here.
static inline key_sum_t key_sum(const char *key, size_t *len)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
    key_sum_t sum = 0;
#pragma GCC unroll 16
    for (size_t n = 0; n < short_key; n++) {
        if (p[n] == 0) {
            *len = n;
            return sum;
        }
        sum += p[n];
    }
    sum += static_cast<key_sum_t>(sum_text(key + short_key, len));
    *len += short_key;
    return sum;
}

} // namespace kvs_internal

#endif

// SPDX-License-Identifier: MIT
// The byte sum a key's slot is taken from.  Internal to the store: this
// header is not installed, and everything it declares is hidden, so a
// shared library exports only the functions of kvs_hash.h.
#ifndef KVS_BYTE_SUM_H
#define KVS_BYTE_SUM_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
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

// Sum of the n < 16 bytes at p, reading only p[0..n): byte by byte below a
// word, else the first word and the word that ends at p + n, less the bytes
// the two share.
static inline uint64_t sum_short(const unsigned char *p, size_t n)
{
    if (n < sizeof(uint64_t)) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; i++) {
            sum += p[i];
        }
        return sum;
    }
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - sizeof b, sizeof b);
    const unsigned shared = 8U * static_cast<unsigned>(2 * sizeof b - n);
    if constexpr (std::endian::native == std::endian::little) {
        b = shared < 64 ? b >> shared : 0;
    } else {
        b = shared < 64 ? b << shared : 0;
    }
    constexpr uint64_t lanes = 0x00FF00FF00FF00FFULL;
    const uint64_t pairs = (a & lanes) + ((a >> 8U) & lanes) + (b & lanes) + ((b >> 8U) & lanes);
    return (pairs * 0x0001000100010001ULL) >> 48U;
}

// Bytes at the start of a key searched for its zero byte one at a time,
// inline.  Most keys end within them, and a short key then costs neither a
// strlen call nor the block sum's setup; a longer one costs these few
// compares more than strlen alone.
inline constexpr size_t short_key = 16;

// Byte sum of the zero-terminated key, as sum_bytes gives it, with *len set
// to the key's length.  Reads the key up to its zero byte and never past
// it: each byte is looked at only once the one before it is known not to
// end the key, and the sum then reads only the bytes found.  Keys of
// short_key bytes or more go to strlen and the block sum.  Inline, as every
// lookup starts here.
static inline uint64_t key_sum(const char *key, size_t *len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    size_t n = 0;
#pragma GCC unroll 16
    for (; n < short_key; n++) {
        if (p[n] == 0) {
            *len = n;
            return sum_short(p, n);
        }
    }
    return sum_text(key, len);
}

} // namespace kvs_internal

#endif

// SPDX-License-Identifier: MIT
// The byte sum of a key of known length: a 16-byte block at a time (SSE2)
// or a word at a time (the portable form, used without SSE2 or with
// KVS_PORTABLE_SUM defined).  Every form reads only the key's own bytes and
// so never reads past its zero byte: a short tail is summed from the word
// that ends at the key's last byte, with the bytes already counted dropped.
// The sum does not depend on byte order.
#include "byte_sum.h"

#include <cstring>

// Byte order, from the compiler's own macros; Windows runs only on
// little-endian machines, and its compilers do not all define them.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&                                 \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KVS_LITTLE_ENDIAN 1
#elif defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) &&                                  \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define KVS_LITTLE_ENDIAN 0
#elif defined(_WIN32)
#define KVS_LITTLE_ENDIAN 1
#else
#error "cannot tell this target's byte order: define __BYTE_ORDER__ as GCC and Clang do"
#endif

#ifdef KVS_SUM_SSE2
#include <emmintrin.h>
#endif

namespace kvs_internal {
namespace {

// 0x00FF in each 16-bit lane of a word.
constexpr uint64_t lane_mask = 0x00FF00FF00FF00FFULL;

uint64_t load_word(const unsigned char *p)
{
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The eight bytes of w added in pairs, into four 16-bit lanes of at most
// 510 each.
uint64_t pair_lanes(uint64_t w)
{
    return (w & lane_mask) + ((w >> 8U) & lane_mask);
}

// Sum of the eight bytes of w: the multiply adds the four pair lanes into
// the top one, and no partial sum below it (at most 1530) can carry.
uint64_t sum_word(uint64_t w)
{
    return (pair_lanes(w) * 0x0001000100010001ULL) >> 48U;
}

// w with its first k bytes in memory order (0 < k < 8) cleared.
uint64_t drop_leading(uint64_t w, unsigned k)
{
#if KVS_LITTLE_ENDIAN
    return w >> (8U * k);
#else
    return w << (8U * k);
#endif
}

// Keys shorter than a word, a byte at a time.
uint64_t sum_few(const unsigned char *p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += p[i];
    }
    return sum;
}

// Sum of p[done..n), fewer than 16 bytes, when n is at least a word: at
// most one whole word, then the word that ends at p + n with the bytes
// already counted dropped.
uint64_t sum_rest(const unsigned char *p, size_t n, size_t done)
{
    uint64_t sum = 0;
    if (n - done >= sizeof(uint64_t)) {
        sum += sum_word(load_word(p + done));
        done += sizeof(uint64_t);
    }
    if (done < n) {
        const auto counted = static_cast<unsigned>(sizeof(uint64_t) - (n - done));
        sum += sum_word(drop_leading(load_word(p + n - sizeof(uint64_t)), counted));
    }
    return sum;
}

// Words summed into 16-bit lanes before the lanes are flushed: each word
// adds at most 2 * 255 to a lane, and 128 * 510 = 65280 still fits.
constexpr size_t words_per_flush = 128;

// Adds the four 16-bit lanes of acc, each up to 65535.
uint64_t fold_lanes(uint64_t acc)
{
    constexpr uint64_t pair_mask = 0x0000FFFF0000FFFFULL;
    acc = (acc & pair_mask) + ((acc >> 16U) & pair_mask);
    return (acc & 0xFFFFFFFFULL) + (acc >> 32U);
}

#ifdef KVS_SUM_SSE2
// Sum of the whole 16-byte blocks at the start of p[0..n); *done is set to
// the bytes they cover.  psadbw adds each run of eight bytes into a 64-bit
// lane in one instruction, so this runs at about the speed of memory.
uint64_t sse2_blocks(const unsigned char *p, size_t n, size_t *done)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    *done = i;
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
    return lanes[0] + lanes[1];
}
#endif

} // namespace

// Whole words, a word's bytes split into 16-bit lanes that are added across
// words and flushed before they can overflow.
uint64_t sum_portable(const unsigned char *p, size_t n)
{
    if (n < sizeof(uint64_t)) {
        return sum_few(p, n);
    }
    uint64_t total = 0;
    size_t i = 0;
    while (n - i >= sizeof(uint64_t)) {
        size_t words = (n - i) / sizeof(uint64_t);
        if (words > words_per_flush) {
            words = words_per_flush;
        }
        uint64_t acc = 0;
        for (size_t w = 0; w < words; w++, i += sizeof(uint64_t)) {
            acc += pair_lanes(load_word(p + i));
        }
        total += fold_lanes(acc);
    }
    return total + sum_rest(p, n, i);
}

#ifdef KVS_SUM_SSE2
uint64_t sum_sse2(const unsigned char *p, size_t n)
{
    if (n < sizeof(uint64_t)) {
        return sum_few(p, n);
    }
    size_t done = 0;
    const uint64_t sum = sse2_blocks(p, n, &done);
    return sum + sum_rest(p, n, done);
}
#endif

uint64_t sum_bytes(const unsigned char *p, size_t n)
{
#ifdef KVS_SUM_SSE2
    return sum_sse2(p, n);
#else
    return sum_portable(p, n);
#endif
}

uint64_t sum_text(const char *key, size_t *len)
{
    const size_t n = std::strlen(key);
    *len = n;
    return sum_bytes(reinterpret_cast<const unsigned char *>(key), n);
}

} // namespace kvs_internal

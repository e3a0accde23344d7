// SPDX-License-Identifier: MIT
// The byte sum a key's slot is taken from.  A plain byte loop, except for
// keys of a block or more where SSE2 is part of the target: psadbw adds
// sixteen bytes in one instruction (the benchmark report measures the gain
// on long keys).  Shorter keys gain nothing from it.
#include "chain.h"

#include <cstring>

// GCC and Clang say SSE2 with __SSE2__; MSVC never defines that, but every
// x64 target has SSE2, which _M_X64 (and its older name _M_AMD64) says.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define KVS_BLOCK_SUM 1
#include <emmintrin.h>
#endif

namespace kvs_internal {
namespace {

uint32_t byte_loop(const unsigned char *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += p[i];
    }
    return sum;
}

#if defined(KVS_BLOCK_SUM)
// Sum of the whole 16-byte blocks at the start of p[0..n), and in *done the
// bytes they cover.  Each block's two halves are summed into 64-bit lanes,
// which no key that fits in memory can overflow.
uint32_t block_sum(const unsigned char *p, size_t n, size_t *done)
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
    return static_cast<uint32_t>(lanes[0] + lanes[1]);
}
#endif

} // namespace

uint32_t sum_bytes(const unsigned char *p, size_t n)
{
#if defined(KVS_BLOCK_SUM)
    if (n >= 16) {
        size_t done = 0;
        const uint32_t sum = block_sum(p, n, &done);
        return sum + byte_loop(p + done, n - done);
    }
#endif
    return byte_loop(p, n);
}

// A text that ends within its first short_rest bytes is searched and summed
// a byte at a time, in one pass: that costs less than a strlen call.  A
// longer one is measured by strlen and summed from its start by sum_bytes,
// so that its blocks are whole; what the first pass summed is dropped.
TextSum sum_text(const unsigned char *p, uint32_t sum)
{
    const size_t short_rest = 8;
    uint32_t part = sum;
    KVS_UNROLL_SHORT_KEY
    for (size_t n = 0; n < short_rest; n++) {
        if (p[n] == 0) {
            return {n, part};
        }
        part += p[n];
    }
    const size_t len = short_rest + std::strlen(reinterpret_cast<const char *>(p + short_rest));
    return {len, sum + sum_bytes(p, len)};
}

} // namespace kvs_internal

// SPDX-License-Identifier: MIT
// CRC-32 by slicing: sixteen tables, sixteen bytes a step, so that a step
// costs sixteen independent table lookups and no loop over bits or bytes;
// on x86-64 with carry-less multiplication, blocks of 64 bytes or more are
// folded with it instead (fold_blocks below).  Table k gives the CRC of a
// byte followed by k zero bytes; the tables are built by the compiler, so
// the library holds them as constant data and needs no start-up code or
// lock.  Bytes are combined in little-endian order, which gives the same
// result on every machine.
#include "crc32.h"

#include "chain.h" // KVS_HIDDEN

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVS_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace kvs_internal {
namespace {

const uint32_t polynomial = 0xEDB88320U;

constexpr uint32_t bit_step(uint32_t c)
{
    return (c & 1U) != 0 ? polynomial ^ (c >> 1) : c >> 1;
}

// The CRC of the byte c alone (table 0).
constexpr uint32_t byte_crc(uint32_t c)
{
    return bit_step(bit_step(bit_step(bit_step(bit_step(bit_step(bit_step(bit_step(c))))))));
}

// The CRC of c followed by one more zero byte.
constexpr uint32_t zero_byte(uint32_t c)
{
    return (c >> 8) ^ byte_crc(c & 0xFFU);
}

// Entry i of table k: the CRC of the byte i followed by k zero bytes.
constexpr uint32_t entry(int k, uint32_t i)
{
    return k == 0 ? byte_crc(i) : zero_byte(entry(k - 1, i));
}

// NOLINTBEGIN(cppcoreguidelines-macro-usage): 2048 entries, written once
#define KVS_CRC_4(k, i) entry(k, i), entry(k, (i) + 1), entry(k, (i) + 2), entry(k, (i) + 3)
#define KVS_CRC_16(k, i)                                                                           \
    KVS_CRC_4(k, i), KVS_CRC_4(k, (i) + 4), KVS_CRC_4(k, (i) + 8), KVS_CRC_4(k, (i) + 12)
#define KVS_CRC_64(k, i)                                                                           \
    KVS_CRC_16(k, i), KVS_CRC_16(k, (i) + 16), KVS_CRC_16(k, (i) + 32), KVS_CRC_16(k, (i) + 48)
#define KVS_CRC_TABLE(k)                                                                           \
    {                                                                                              \
        KVS_CRC_64(k, 0U), KVS_CRC_64(k, 64U), KVS_CRC_64(k, 128U), KVS_CRC_64(k, 192U)            \
    }
constexpr uint32_t table[16][256] = {
    KVS_CRC_TABLE(0),  KVS_CRC_TABLE(1),  KVS_CRC_TABLE(2),  KVS_CRC_TABLE(3),
    KVS_CRC_TABLE(4),  KVS_CRC_TABLE(5),  KVS_CRC_TABLE(6),  KVS_CRC_TABLE(7),
    KVS_CRC_TABLE(8),  KVS_CRC_TABLE(9),  KVS_CRC_TABLE(10), KVS_CRC_TABLE(11),
    KVS_CRC_TABLE(12), KVS_CRC_TABLE(13), KVS_CRC_TABLE(14), KVS_CRC_TABLE(15)};
#undef KVS_CRC_TABLE
#undef KVS_CRC_64
#undef KVS_CRC_16
#undef KVS_CRC_4
// NOLINTEND(cppcoreguidelines-macro-usage)

uint32_t load_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The four bytes of w looked up in tables k + 3 down to k: each in the
// table of the bytes that follow it.
uint32_t four_bytes(uint32_t w, int k)
{
    return table[k + 3][w & 0xFFU] ^ table[k + 2][(w >> 8) & 0xFFU] ^
           table[k + 1][(w >> 16) & 0xFFU] ^ table[k][w >> 24];
}

// One step of sixteen bytes, the first four folded into the CRC so far.
uint32_t sixteen_bytes(uint32_t crc, const unsigned char *p)
{
    return four_bytes(crc ^ load_le32(p), 12) ^ four_bytes(load_le32(p + 4), 8) ^
           four_bytes(load_le32(p + 8), 4) ^ four_bytes(load_le32(p + 12), 0);
}

#if defined(KVS_CRC_CLMUL)
// Where the processor has carry-less multiplication (PCLMULQDQ), blocks of
// 64 bytes or more are folded sixteen bytes at a time by multiplying with
// powers of x modulo the polynomial, and reduced to 32 bits at the end
// (Barrett reduction).  A save sums each chunk it writes, many records at
// once, and gains from it; a load sums one record at a time, and a record
// shorter than 64 bytes takes the tables.  The constants are
// x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and x^64 modulo the
// polynomial, bit-reflected, then the polynomial and its Barrett constant.
__attribute__((target("pclmul,sse4.1"))) __m128i load(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// x folded over the next sixteen bytes: its halves multiplied by the two
// constants of k, added to next.
__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t crc, const unsigned char *p,
                                                              size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
    }
    x1 = fold(fold(fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) {
        x1 = fold(x1, k3k4, load(p));
    }
    /* 128 bits to 64, then to 32 by Barrett reduction. */
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
}

bool has_clmul()
{
    /* int with GCC, bool with Clang */
    return __builtin_cpu_supports("pclmul") && // NOLINT(readability-implicit-bool-conversion)
           __builtin_cpu_supports("sse4.1");   // NOLINT(readability-implicit-bool-conversion)
}
#endif

} // namespace

KVS_HIDDEN uint32_t crc32(uint32_t crc, const void *p, size_t n)
{
    const auto *bytes = static_cast<const unsigned char *>(p);
    uint32_t c = ~crc;
#if defined(KVS_CRC_CLMUL)
    if (n >= 64 && has_clmul()) {
        c = fold_blocks(c, bytes, n & ~size_t{15});
        bytes += n & ~size_t{15};
        n &= 15;
    }
#endif
    for (; n >= 16; n -= 16, bytes += 16) {
        c = sixteen_bytes(c, bytes);
    }
    if (n >= 8) {
        c = four_bytes(c ^ load_le32(bytes), 4) ^ four_bytes(load_le32(bytes + 4), 0);
        n -= 8;
        bytes += 8;
    }
    for (; n > 0; n--, bytes++) {
        c = table[0][(c ^ *bytes) & 0xFFU] ^ (c >> 8);
    }
    return ~c;
}

} // namespace kvs_internal

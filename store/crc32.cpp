// SPDX-License-Identifier: MIT
// CRC-32 by slicing: sixteen tables, sixteen bytes a step, so that a step
// costs sixteen independent table lookups and no loop over bits or bytes.
// Table k gives the CRC of a byte followed by k zero bytes; the tables are
// built by the compiler, so the library holds them as constant data and
// needs no start-up code or lock.  Bytes are read one at a time and combined in little-endian
// order, which gives the same result on every machine.
#include "crc32.h"

#include "chain.h" // KVS_HIDDEN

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

} // namespace

KVS_HIDDEN uint32_t crc32(uint32_t crc, const void *p, size_t n)
{
    const auto *bytes = static_cast<const unsigned char *>(p);
    uint32_t c = ~crc;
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

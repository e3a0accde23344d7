// SPDX-License-Identifier: MIT
// The CRC-32 of a saved table's bytes: the one of zlib, gzip and PNG
// (reflected polynomial 0xEDB88320, initial value and final xor all ones),
// so that a reader in any language checks a file with its standard library.
// Not installed.
#ifndef KVS_CRC32_H
#define KVS_CRC32_H

#include <cstddef>
#include <cstdint>

namespace kvs_internal {

// The CRC-32 of the bytes already summed into crc (0 for none) followed by
// the n bytes at p.
uint32_t crc32(uint32_t crc, const void *p, size_t n);

} // namespace kvs_internal

#endif

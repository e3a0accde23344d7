// SPDX-License-Identifier: MIT
// The byte sum a key's slot is taken from.  Internal to the store: this
// header is not installed, and everything it declares is hidden, so a
// shared library exports only the functions of kvs_hash.h.
#ifndef KVS_BYTE_SUM_H
#define KVS_BYTE_SUM_H

#include <cstddef>
#include <cstdint>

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

} // namespace kvs_internal

#endif

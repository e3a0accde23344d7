/* SPDX-License-Identifier: MIT */
/*
 * Allocation ledger for tests: the test binary is linked with
 * -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free, so every
 * allocation, reallocation and release made by the code linked into it (the
 * store included) passes through here.  The ledger counts calls and live
 * blocks, records the size each call asked for, and can make chosen calls
 * fail.
 *
 * malloc, calloc and realloc are allocation calls, each counted and each
 * failable.  realloc(NULL, n) allocates a block; a realloc that fails leaves
 * its block live and unchanged; realloc(p, 0) releases p and returns NULL,
 * as free(p) would, on every system alike, and is no allocation call.
 */
#ifndef KVS_TESTS_ALLOC_LEDGER_H
#define KVS_TESTS_ALLOC_LEDGER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the counters and disarms any failure. */
void ledger_reset(void);

/* Arms failure of the nth allocation call from now (n >= 1); with and_later
 * set, every later call fails too.  n == 0 disarms. */
void ledger_fail_at(long n, int and_later);

/* Allocation calls since the last reset or arming, failed ones included. */
long ledger_calls(void);

/* The size the ith allocation call since the last reset or arming asked
 * for (i from 0; n * size for calloc, the new size for realloc), or -1
 * when fewer calls were made or i is past what the ledger keeps (at
 * least 64 calls). */
long ledger_size(long i);

/* Blocks allocated minus blocks released since the last reset. */
long ledger_live(void);

/* Starts counting bytes: from now on the ledger keeps the size of each
 * block allocated (up to LEDGER_BYTES_KEPT blocks live at once), and
 * ledger_bytes_peak() gives the most bytes those blocks held at any moment,
 * a realloc counted as its new size replacing its old one.  Blocks
 * allocated before the start are not counted, nor their release. */
void ledger_bytes_start(void);

/* The peak since ledger_bytes_start, or -1 when more blocks were live at
 * once than the ledger keeps (or in ledger_none.c). */
long ledger_bytes_peak(void);

enum { LEDGER_BYTES_KEPT = 1 << 14 };

/* 1 here; 0 in ledger_none.c, the stand-in for binaries linked without the
 * wraps, whose functions count nothing and fail nothing. */
int ledger_wrapped(void);

#ifdef __cplusplus
}
#endif

#endif

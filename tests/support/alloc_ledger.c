/* SPDX-License-Identifier: MIT */
#include "alloc_ledger.h"

#include <limits.h>
#include <stddef.h>

/* The names the linker's --wrap gives the real functions and their
 * stand-ins. */
/* NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
void *__real_malloc(size_t size);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t n, size_t size);
void *__wrap_realloc(void *ptr, size_t size);
void __wrap_free(void *ptr);
/* NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

enum { SIZES_KEPT = 64 };

static long calls;
static long live;
static long fail_at;
static int fail_later;
static long sizes[SIZES_KEPT];

/* The blocks counted in bytes since ledger_bytes_start, in the order they
 * were allocated (a released one is replaced by the last): a load frees
 * its newest blocks first, so the search goes from the end. */
struct block {
    void *ptr;
    size_t size;
};
static struct block blocks[LEDGER_BYTES_KEPT];
static long blocks_used = -1; /* -1: not counting */
static size_t bytes_live;
static size_t bytes_peak;
static int bytes_lost;

void ledger_reset(void)
{
    calls = 0;
    live = 0;
    fail_at = 0;
    fail_later = 0;
}

void ledger_fail_at(long n, int and_later)
{
    calls = 0;
    fail_at = n;
    fail_later = and_later;
}

long ledger_calls(void)
{
    return calls;
}

long ledger_size(long i)
{
    return i >= 0 && i < calls && i < SIZES_KEPT ? sizes[i] : -1;
}

long ledger_live(void)
{
    return live;
}

int ledger_wrapped(void)
{
    return 1;
}

void ledger_bytes_start(void)
{
    blocks_used = 0;
    bytes_live = 0;
    bytes_peak = 0;
    bytes_lost = 0;
}

long ledger_bytes_peak(void)
{
    return bytes_lost || blocks_used < 0 ? -1 : (long)bytes_peak;
}

static long find_block(const void *ptr)
{
    long i = blocks_used;
    while (i-- > 0) {
        if (blocks[i].ptr == ptr) {
            return i;
        }
    }
    return -1;
}

static void bytes_added(void *ptr, size_t size)
{
    if (blocks_used < 0 || ptr == NULL) {
        return;
    }
    if (blocks_used == LEDGER_BYTES_KEPT) {
        bytes_lost = 1;
        return;
    }
    blocks[blocks_used].ptr = ptr;
    blocks[blocks_used].size = size;
    blocks_used++;
    bytes_live += size;
    bytes_peak = bytes_live > bytes_peak ? bytes_live : bytes_peak;
}

static void bytes_released(const void *ptr)
{
    const long i = blocks_used < 0 || ptr == NULL ? -1 : find_block(ptr);
    if (i >= 0) {
        bytes_live -= blocks[i].size;
        blocks[i] = blocks[--blocks_used];
    }
}

/* Counts one allocation call of n blocks of size bytes; false when this
 * one is to fail. */
static int admit(size_t n, size_t size)
{
    if (calls < SIZES_KEPT) {
        const int fits = size == 0 || n <= (size_t)LONG_MAX / size;
        sizes[calls] = fits ? (long)(n * size) : LONG_MAX;
    }
    calls++;
    return !(fail_at > 0 && (calls == fail_at || (fail_later && calls > fail_at)));
}

static void *counted(void *ptr)
{
    if (ptr != NULL) {
        live++;
    }
    return ptr;
}

void *__wrap_malloc(size_t size)
{
    void *ptr = admit(1, size) ? counted(__real_malloc(size)) : NULL;
    bytes_added(ptr, size);
    return ptr;
}

/* The compiler may turn malloc followed by zero-filling into calloc. */
void *__wrap_calloc(size_t n, size_t size)
{
    void *ptr = admit(n, size) ? counted(__real_calloc(n, size)) : NULL;
    bytes_added(ptr, n * size);
    return ptr;
}

/* A moved block is still one live block; one that fails stays live. */
void *__wrap_realloc(void *ptr, size_t size)
{
    if (ptr == NULL) {
        return __wrap_malloc(size);
    }
    if (size == 0) {
        __wrap_free(ptr);
        return NULL;
    }
    if (!admit(1, size)) {
        return NULL;
    }
    const long counted_at = blocks_used < 0 ? -1 : find_block(ptr);
    void *moved = __real_realloc(ptr, size);
    if (moved != NULL && counted_at >= 0) {
        bytes_live = bytes_live - blocks[counted_at].size + size;
        bytes_peak = bytes_live > bytes_peak ? bytes_live : bytes_peak;
        blocks[counted_at].ptr = moved;
        blocks[counted_at].size = size;
    }
    return moved;
}

void __wrap_free(void *ptr)
{
    bytes_released(ptr);
    if (ptr != NULL) {
        live--;
    }
    __real_free(ptr);
}

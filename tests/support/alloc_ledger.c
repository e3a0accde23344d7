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
    return admit(1, size) ? counted(__real_malloc(size)) : NULL;
}

/* The compiler may turn malloc followed by zero-filling into calloc. */
void *__wrap_calloc(size_t n, size_t size)
{
    return admit(n, size) ? counted(__real_calloc(n, size)) : NULL;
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
    return admit(1, size) ? __real_realloc(ptr, size) : NULL;
}

void __wrap_free(void *ptr)
{
    if (ptr != NULL) {
        live--;
    }
    __real_free(ptr);
}

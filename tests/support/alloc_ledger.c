/* SPDX-License-Identifier: MIT */
#include "alloc_ledger.h"

#include <stddef.h>

void *__real_malloc(size_t size);
void *__real_calloc(size_t n, size_t size);
void __real_free(void *ptr);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t n, size_t size);
void __wrap_free(void *ptr);

static long calls;
static long live;
static long fail_at;
static int fail_later;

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

long ledger_live(void)
{
    return live;
}

int ledger_wrapped(void)
{
    return 1;
}

/* Counts one allocation call; false when this one is to fail. */
static int admit(void)
{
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
    return admit() ? counted(__real_malloc(size)) : NULL;
}

/* The compiler may turn malloc followed by zero-filling into calloc. */
void *__wrap_calloc(size_t n, size_t size)
{
    return admit() ? counted(__real_calloc(n, size)) : NULL;
}

void __wrap_free(void *ptr)
{
    if (ptr != NULL) {
        live--;
    }
    __real_free(ptr);
}

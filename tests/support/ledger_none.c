/* SPDX-License-Identifier: MIT */
/* The allocation ledger's functions for binaries linked without the wraps
 * (the model check run from several threads at once, which the one global
 * ledger could not count): nothing is counted and no allocation fails. */
#include "alloc_ledger.h"

void ledger_reset(void)
{
}

void ledger_fail_at(long n, int and_later)
{
    (void)n;
    (void)and_later;
}

long ledger_calls(void)
{
    return 0;
}

long ledger_size(long i)
{
    (void)i;
    return -1;
}

long ledger_live(void)
{
    return 0;
}

void ledger_bytes_start(void)
{
}

long ledger_bytes_peak(void)
{
    return -1;
}

int ledger_wrapped(void)
{
    return 0;
}

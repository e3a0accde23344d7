/* SPDX-License-Identifier: MIT */
/* Arms the ledger from the environment before main runs, so a whole program
 * can be run with its nth allocation failing: KVS_FAIL_ALLOC=n.  With
 * KVS_CHECK_RELEASED set too, a program that leaves blocks allocated at exit
 * says how many on standard error (the demo leaves its table on purpose). */
#include <stdio.h>
#include <stdlib.h>

#include "alloc_ledger.h"

__attribute__((constructor)) static void arm_from_env(void)
{
    const char *n = getenv("KVS_FAIL_ALLOC");
    ledger_reset();
    if (n != NULL) {
        ledger_fail_at(strtol(n, NULL, 10), 0);
    }
}

__attribute__((destructor)) static void check_released(void)
{
    if (getenv("KVS_CHECK_RELEASED") != NULL && ledger_live() != 0) {
        (void)fprintf(stderr, "ledger: %ld blocks live at exit\n", ledger_live());
    }
}

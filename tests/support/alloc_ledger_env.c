/* SPDX-License-Identifier: MIT */
/* Arms the ledger from the environment before main runs, so a whole program
 * can be run with its nth allocation failing: KVS_FAIL_ALLOC=n. */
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

/* SPDX-License-Identifier: MIT */
/* CHECK for the C test programs: on a false condition, names it with its
 * file and line and makes main return 1.  C89, like the programs using it. */
#ifndef KVS_TESTS_CHECK_H
#define KVS_TESTS_CHECK_H

#include <stdio.h>

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                     \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

#endif

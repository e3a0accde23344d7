// SPDX-License-Identifier: MIT
// A result read as a bool must not compile: CI's cpp-header step compiles
// this unit as it is, and with KVS_MISUSE, which must fail at the if.
#include "kvs.hpp"

int inserted(kvs::table &t)
{
#if defined(KVS_MISUSE)
    if (t.set("k", "v")) {
        return 1;
    }
#else
    if (t.set("k", "v") == kvs::set_result::inserted) {
        return 1;
    }
#endif
    return 0;
}

// SPDX-License-Identifier: MIT
// One program of two units that include kvs.hpp, this one built with
// exceptions and the other (cpp_mixed_noeh.cpp) without, both at -O0 so that
// kvs::table's inline functions are called, not inlined, and the linker
// keeps one copy of each name.  Each unit fails its table's constructor
// through the ledger and must see what its own build documents: here
// std::bad_alloc, there a table that is not Ready and takes a first insert.
// The program is linked with the units in both orders.
#include <new>

#include "check.h"
#include "kvs.hpp"
#include "support/alloc_ledger.h"

#if !defined(__cpp_exceptions)
#error "built without exceptions"
#endif

int failed_constructor_without_exceptions(); // cpp_mixed_noeh.cpp

namespace {

int failed_constructor_throws()
{
    ledger_reset();
    ledger_fail_at(1, 0);
    bool threw = false;
    try {
        const kvs::table t;
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    ledger_fail_at(0, 0);
    CHECK(threw);
    CHECK(ledger_live() == 0);
    kvs::table t;
    CHECK(t.set("k", "v") == kvs::set_result::inserted && t.size() == 1);
    return 0;
}

} // namespace

int main()
{
    CHECK(failed_constructor_throws() == 0);
    CHECK(failed_constructor_without_exceptions() == 0);
    CHECK(failed_constructor_throws() == 0);
    return 0;
}

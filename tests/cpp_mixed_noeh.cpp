// SPDX-License-Identifier: MIT
// The unit of cpp_mixed_eh.cpp's program built without exceptions: its
// table's failed constructor leaves it not Ready, and the first insert makes
// it Ready.
#include <string_view>

#include "check.h"
#include "kvs.hpp"
#include "support/alloc_ledger.h"

#if defined(__cpp_exceptions)
#error "built with exceptions"
#endif

int failed_constructor_without_exceptions();

int failed_constructor_without_exceptions()
{
    ledger_reset();
    ledger_fail_at(1, 0);
    kvs::table t;
    ledger_fail_at(0, 0);
    CHECK(!t);
    CHECK(ledger_live() == 0);
    CHECK(t.size() == 0 && !t.get("k"));
    CHECK(t.put("k", "v") == kvs::put_result::inserted);
    CHECK(t && t.get("k") == std::string_view("v"));
    return 0;
}

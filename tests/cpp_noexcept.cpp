// SPDX-License-Identifier: MIT
// kvs.hpp built with -fno-exceptions -fno-rtti: the constructor cannot
// throw, so when the chain-head array cannot be allocated (the ledger fails
// it) the table is left not Ready and answers as the C API answers such a
// table; a Ready table works as with exceptions on.  A plain program, as
// GoogleTest needs exceptions.
#include <string_view>
#include <type_traits>
#include <utility>

#include "check.h"
#include "kvs.hpp"
#include "support/alloc_ledger.h"

#if defined(__cpp_exceptions) || defined(__cpp_rtti)
#error "built with exceptions or RTTI on"
#endif

static_assert(std::is_nothrow_default_constructible_v<kvs::table>,
              "without exceptions the constructor throws nothing");

using namespace std::string_view_literals;

namespace {

int not_ready_answers(kvs::table &t)
{
    CHECK(!t);
    CHECK(t.size() == -1);
    CHECK(t.empty());
    CHECK(t.begin() == t.end());
    CHECK(!t.get("ab"));
    CHECK(!t.contains("ab"));
    CHECK(t.set("ab", "1") == -1);
    CHECK(t.put("ab", "1") == -1);
    CHECK(t.mod("ab", "1") == -1);
    CHECK(t.del("ab") == -2);
    t.clear();
    const kvs_stats s = t.stats();
    CHECK(s.count == 0 && s.slots_used == 0 && s.longest_chain == 0 && s.mean_hit_walk == 0.0);
    return 0;
}

int failed_constructor()
{
    ledger_reset();
    ledger_fail_at(1, 0);
    kvs::table t;
    ledger_fail_at(0, 0);
    CHECK(ledger_live() == 0);
    CHECK(not_ready_answers(t) == 0);
    // Moving a table into the failed one makes it usable.
    kvs::table ready;
    CHECK(ready.set("ab", "1") == 0);
    t = std::move(ready);
    CHECK(t && t.get("ab") == "1"sv);
    return 0;
}

int ready_table()
{
    kvs::table t;
    CHECK(t);
    CHECK(t.set("ab", "1") == 0 && t.set("ab", "2") == 1);
    CHECK(t.put("ba", "2") == 0 && t.put("ba", "3") == 1);
    CHECK(t.mod("ab", "4") == 0 && t.mod("x", "4") == 1);
    CHECK(t.set("ab\0"sv, "5") == -1 && t.get("ab") == "4"sv);
    CHECK(t.contains("ba") && !t.contains("ba\0"sv));
    CHECK(kvs::table::slot("ab") == 195 && kvs::table::slot("a\0"sv) == -1);
    CHECK(t.size() == 2 && t.stats().longest_chain == 2);
    // Slot 195, newest first: "ba" then "ab".
    auto it = t.begin();
    CHECK(it != t.end() && it->first == "ba" && it->second == "3");
    it = t.erase(it);
    CHECK(it != t.end() && it->first == "ab" && (*it).second == "4");
    CHECK(++it == t.end());
    CHECK(t.size() == 1 && t.del("ab") == 0 && t.del("ab") == -1 && t.empty());

    kvs::table moved(std::move(t));
    CHECK(moved && moved.size() == 0);
    return not_ready_answers(t); // NOLINT(bugprone-use-after-move): the state a move leaves
}

} // namespace

int main()
{
    CHECK(failed_constructor() == 0);
    CHECK(ready_table() == 0);
    ledger_reset();
    {
        kvs::table t;
        CHECK(t.set("k", "v") == 0);
    }
    CHECK(ledger_live() == 0);
    return 0;
}

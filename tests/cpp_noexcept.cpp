// SPDX-License-Identifier: MIT
// kvs.hpp built with -fno-exceptions -fno-rtti: the constructor cannot
// throw, so when the chain-head array cannot be allocated (the ledger fails
// it) the table is left not Ready, answers as an empty table, and its first
// insert tries again; a Ready table works as with exceptions on.  A plain
// program, as GoogleTest needs exceptions.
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

int empty_not_ready(kvs::table &t)
{
    CHECK(!t);
    CHECK(t.size() == 0 && t.empty());
    CHECK(t.begin() == t.end() && t.find("ab") == t.end());
    CHECK(!t.get("ab"));
    CHECK(!t.contains("ab"));
    CHECK(t.mod("ab", "1") == kvs::mod_result::absent);
    CHECK(t.del("ab") == kvs::del_result::absent);
    t.clear();
    const kvs_stats s = t.stats();
    CHECK(s.count == 0 && s.slots_used == 0 && s.longest_chain == 0 && s.mean_hit_walk == 0.0);
    CHECK(!t);
    return 0;
}

int failed_constructor()
{
    ledger_reset();
    ledger_fail_at(1, 0);
    kvs::table t;
    ledger_fail_at(0, 0);
    CHECK(ledger_live() == 0);
    CHECK(empty_not_ready(t) == 0);
    // Its first insert tries again.
    CHECK(t.put("ab", "1") == kvs::put_result::inserted);
    CHECK(t && t.size() == 1 && t.get("ab") == "1"sv);
    return 0;
}

int ready_table()
{
    kvs::table t;
    CHECK(t);
    CHECK(t.set("ab", "1") == kvs::set_result::inserted);
    CHECK(t.set("ab", "2") == kvs::set_result::present);
    CHECK(t.put("ba", "2") == kvs::put_result::inserted);
    CHECK(t.put("ba", "3") == kvs::put_result::replaced);
    CHECK(t.mod("ab", "4") == kvs::mod_result::replaced);
    CHECK(t.mod("x", "4") == kvs::mod_result::absent);
    CHECK(t.set("ab\0"sv, "5") == kvs::set_result::invalid && t.get("ab") == "4"sv);
    CHECK(t.contains("ba") && !t.contains("ba\0"sv));
    CHECK(kvs::table::slot("ab") == 195 && kvs::table::slot("a\0"sv) == -1);
    CHECK(t.size() == 2 && t.stats().longest_chain == 2);
    // Slot 195, newest first: "ba" then "ab".
    auto it = t.begin();
    CHECK(it != t.end() && it->first == "ba" && it->second == "3");
    it = t.erase(it);
    CHECK(it != t.end() && it->first == "ab" && (*it).second == "4");
    CHECK(++it == t.end());
    CHECK(t.find("ab") != t.end() && t.find("ab")->second == "4");
    CHECK(t.size() == 1 && t.del("ab") == kvs::del_result::removed);
    CHECK(t.del("ab") == kvs::del_result::absent && t.empty());

    kvs::table moved(std::move(t));
    CHECK(moved && moved.size() == 0);
    return empty_not_ready(t); // NOLINT(bugprone-use-after-move): the state a move leaves
}

} // namespace

int main()
{
    CHECK(failed_constructor() == 0);
    CHECK(ready_table() == 0);
    ledger_reset();
    {
        kvs::table t;
        CHECK(t.set("k", "v") == kvs::set_result::inserted);
    }
    CHECK(ledger_live() == 0);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "table_view.h"

#include <set>

namespace kvs_test {

int32_t reference_slot(const std::string &key)
{
    uint64_t sum = 0;
    for (const char c : key) {
        // Plain char may be signed, and byte 0xC3 would then add -61 instead of 195. "ab" gives 97
        // + 98 = 195, hence slot 195.
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<int32_t>(sum % KVS_BUCKET_COUNT);
}

TableView view(const kvs_table &table)
{
    TableView v{table.buckets, table.bucket_count, table.count, {}};
    // A table without a chain-head array yields a view with no entries, so it can still be
    // compared.
    for (int32_t slot = 0; table.buckets != nullptr && slot < table.bucket_count; slot++) {
        for (const kvs_node *n = table.buckets[slot]; n != nullptr; n = n->next) {
            // Key and value are stored both as pointers and as copied text, so comparing views
            // catches a replaced block as well as text changed in place.
            v.entries.push_back({slot, n, n->key, n->value, n->key, n->value});
        }
    }
    return v;
}

std::vector<std::string> chain(const kvs_table &table, int32_t slot)
{
    std::vector<std::string> keys;
    // The caller must pass a ready table and a slot within it; neither is checked here.
    for (const kvs_node *n = table.buckets[slot]; n != nullptr; n = n->next) {
        keys.emplace_back(n->key);
    }
    return keys;
}

std::string check_invariants(const kvs_table &table)
{
    if (table.buckets == nullptr || table.bucket_count != KVS_BUCKET_COUNT) {
        return "table is not ready";
    }
    std::set<std::string> seen;
    for (const EntryView &e : view(table).entries) {
        if (reference_slot(e.key) != e.slot) {
            return "key '" + e.key + "' sits in slot " + std::to_string(e.slot);
        }
        if (!seen.insert(e.key).second) {
            return "key '" + e.key + "' appears twice";
        }
    }
    // Duplicates have already returned, so the set's size is the number of entries. A negative
    // count converts to a huge size_t and mismatches too.
    if (seen.size() != static_cast<size_t>(table.count)) {
        return "count " + std::to_string(table.count) + " but " + std::to_string(seen.size()) +
               " entries";
    }
    return {};
}

} // namespace kvs_test

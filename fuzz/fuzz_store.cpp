// SPDX-License-Identifier: MIT
// libFuzzer entry: the input is an operation stream for the model check;
// any disagreement with the model, with the allocation ledger or a broken
// invariant is a finding.  The chains are compared with the model once, at
// the end of the input: a wrong entry stays wrong until then, and walking
// 1024 chains every few operations cost more than everything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/model.h"

// Whole-table operations run per input.  Each walks all 1024 chains in the
// sanitized store, and the inputs the fuzzer keeps are rich in them: with
// no limit they took half of the time.  Two per input still reach every
// path they have (a change, then a walk that sees it).
constexpr long whole_table_limit = 2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One table for every input: each run leaves it Ready and empty, its
    // chains checked, so every input starts from the same state.
    static kvs_table table{};
    if (table.buckets == nullptr && init_hashtable(&table) != 0) {
        std::abort();
    }
    const kvs_test::ModelRun run = kvs_test::run_model(data, size, 0, &table, whole_table_limit);
    if (!run.error.empty()) {
        std::fprintf(stderr, "model check failed: %s\n", run.error.c_str());
        std::abort();
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// libFuzzer entry: the input is an operation stream for the model check;
// any disagreement with the model or broken invariant is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kvs_test::ModelRun run = kvs_test::run_model(data, size, 64);
    if (!run.error.empty()) {
        std::fprintf(stderr, "model check failed: %s\n", run.error.c_str());
        std::abort();
    }
    return 0;
}

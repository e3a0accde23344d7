// SPDX-License-Identifier: MIT
// Model-based random test: seeded random operation streams, each step
// checked against a std::map, with the table's invariants checked as it
// goes.  A failure names the seed and the operation to replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "support/model.h"

namespace {

class RandomOperations : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RandomOperations, AgreeWithModel)
{
    std::mt19937_64 rng(GetParam());
    std::vector<uint8_t> stream(400'000);
    for (uint8_t &b : stream) {
        b = static_cast<uint8_t>(rng());
    }
    const kvs_test::ModelRun run = kvs_test::run_model(stream.data(), stream.size(), 500);
    EXPECT_EQ(run.error, "") << "seed " << GetParam();
    EXPECT_GT(run.operations, 80'000);
    // The stream reaches past the store's 16-byte inline scan to keys of
    // over 300 bytes, and fails allocations on the way.
    EXPECT_GE(run.longest_key, 300U);
    EXPECT_GT(run.failed_allocations, 100);
    std::printf("seed %llu: %ld model operations, %ld allocations failed\n",
                static_cast<unsigned long long>(GetParam()), run.operations,
                run.failed_allocations);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOperations, ::testing::Values(1, 2, 3));

// A stream that ends mid-operation is still a valid stream: missing bytes
// read as zero.
TEST(ModelStream, TruncatedStreamsAreHarmless)
{
    const uint8_t bytes[] = {0, 0xA5, 0xC1, 2};
    for (size_t n = 0; n <= sizeof bytes; n++) {
        EXPECT_EQ(kvs_test::run_model(bytes, n, 1).error, "") << n;
    }
}

} // namespace

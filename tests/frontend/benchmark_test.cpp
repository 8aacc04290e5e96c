// Benchmark source: the described generator, block table and block count.
#include "frontend/benchmark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vantrel {
namespace {

// The generator written out from its definition.
struct Lcg {
    uint32_t s = 0;
    uint32_t next() {
        s = s * 0x32842851u + 0xBD2EF1u;
        return s & 0x7FFFFFFFu;
    }
};

TEST(BenchmarkSource, BlocksFollowTheGeneratorAndTheirRanges) {
    auto src = std::make_unique<BenchmarkSource>();
    src->seconds = 1;
    std::vector<uint8_t> buf(kBenchmarkBlockBytes);
    ASSERT_EQ(benchmark_fill(*src, buf.data(), kBenchmarkBlockBytes), 0);

    Lcg g;
    for (int k = 0; k < kBenchmarkBlocks; ++k) {
        const int32_t r = 0x4000 + k * 0x6000 / 16;
        int32_t lo = 0, hi = 0;
        for (int i = 0; i < kBenchmarkBlockSamples; ++i) {
            const int32_t expected =
                static_cast<int32_t>(g.next() % static_cast<uint32_t>(r)) - r / 2;
            ASSERT_EQ(src->blocks[k][i], expected) << k << " " << i;
            lo = std::min(lo, expected);
            hi = std::max(hi, expected);
        }
        EXPECT_GE(lo, -r / 2);
        EXPECT_LT(hi, r / 2);
    }
    // The delivered frame is the block the next generator value picks.
    const uint32_t pick = g.next() % 16;
    EXPECT_EQ(std::memcmp(buf.data(), src->blocks[pick].data(), kBenchmarkBlockBytes), 0);
}

TEST(BenchmarkSource, DeliversTheBlockCountOfTheSecondsThenEnds) {
    struct Case {
        int32_t seconds;
        int expected_blocks;
    };
    const Case cases[] = {{1, 38}, {2, 76}, {60, 2296}, {600, 22968}};
    std::vector<uint8_t> buf(kBenchmarkBlockBytes);
    for (const Case& c : cases) {
        auto src = std::make_unique<BenchmarkSource>();
        src->seconds = c.seconds;
        int blocks = 0;
        while (benchmark_fill(*src, buf.data(), kBenchmarkBlockBytes) == 0) {
            ++blocks;
            ASSERT_LE(blocks, c.expected_blocks);
        }
        EXPECT_EQ(blocks, c.expected_blocks) << c.seconds;
        EXPECT_EQ(benchmark_fill(*src, buf.data(), kBenchmarkBlockBytes), 1);  // stays at the end
    }
}

TEST(BenchmarkSource, IsDeterministicAndSurvivesLongRequestsAndTheCloseCall) {
    auto a = std::make_unique<BenchmarkSource>();
    auto b = std::make_unique<BenchmarkSource>();
    a->seconds = b->seconds = 1;
    const size_t big = sizeof a->blocks + 100;  // longer than the whole table
    std::vector<uint8_t> x(big), y(big);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(benchmark_fill(*a, x.data(), static_cast<int>(big)), 0);
        ASSERT_EQ(benchmark_fill(*b, y.data(), static_cast<int>(big)), 0);
        ASSERT_EQ(x, y);
    }
    const auto* table = reinterpret_cast<const uint8_t*>(a->blocks.data());
    // After wrapping, the request continues from the start of the table.
    size_t first = 0;
    while (first < 16 && std::memcmp(x.data(), table + first * kBenchmarkBlockBytes, 64) != 0)
        ++first;
    ASSERT_LT(first, 16u);
    const size_t wrap = sizeof a->blocks - first * kBenchmarkBlockBytes;
    EXPECT_EQ(std::memcmp(x.data() + wrap, table, 100), 0);
    // The close call delivers nothing and does not use up a block.
    const int32_t left = a->blocks_left;
    EXPECT_EQ(benchmark_fill(*a, nullptr, 0), 0);
    EXPECT_EQ(a->blocks_left, left);
}

TEST(BenchmarkSource, DiscardSinkAcceptsEverything) {
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(discard_sink(bytes, 3), 0);
    EXPECT_EQ(discard_sink(nullptr, 0), 0);
}

}  // namespace
}  // namespace vantrel

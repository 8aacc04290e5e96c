// Bit reservoir rules.
#include "quantize/reservoir.h"

#include <gtest/gtest.h>

#include <random>

namespace vantrel {
namespace {

// Each expected capacity is the smaller of 7680 - frame_bits, never below 0, and the back-pointer
// limit in bits: 511 * 8 = 4088 with two granules, 255 * 8 = 2040 with one. A frame of 3344 bits
// would leave 4336 and is cut to 4088; 6000 leaves 1680 in both layouts.
TEST(Reservoir, CapacityByFrameLength) {
    struct Case {
        int granules, frame_bits, max;
    } cases[] = {
        {2, 3344, 4088},  // 128 kbit/s at 44.1 kHz: the 9-bit main_data_begin limit
        {2, 6000, 1680}, {2, 7680, 0},    {2, 7681, 0},  // above 7680 bits no reservoir at all
        {2, 8352, 0},    {1, 1000, 2040},                // one granule: 8-bit main_data_begin
        {1, 6000, 1680},
    };
    for (const Case& c : cases) {
        BitReservoir r;
        reservoir_init(r, 2, c.granules);
        r.size = 40;
        // The result is the mean bits of all granules plus the 40 held over, also in the rows
        // where the capacity is 0.
        EXPECT_EQ(reservoir_frame_begin(r, 1000, c.frame_bits), 1000 * c.granules + 40);
        EXPECT_EQ(r.max, c.max) << c.frame_bits;
    }
}

// Above 9/10 of the capacity the surplus moves from extra to target. Otherwise extra is the fill,
// up to 6/10 of the capacity. With 950 of 1000 the surplus is 50: target 1000 + 50, extra 600 -
// 50.
TEST(Reservoir, MaxBitsTargetsAndExtra) {
    struct Case {
        int size, max, mean, target, extra;
    } cases[] = {
        {0, 0, 1000, 935, 0},  // mean - trunc(mean / 15.2)
        {100, 1000, 1000, 935, 100},
        {900, 1000, 1000, 935, 600},  // at 9/10 of the capacity: still the reduced target
        {950, 1000, 1000, 1050, 550},
        {1000, 1000, 1520, 1620, 500},
    };
    for (const Case& c : cases) {
        BitReservoir r;
        reservoir_init(r, 2, 2);
        r.size = c.size;
        r.max = c.max;
        const ReservoirTargets t = reservoir_max_bits(r, c.mean);
        EXPECT_EQ(t.target, c.target) << c.size;
        EXPECT_EQ(t.extra, c.extra) << c.size;
    }
}

// Two channels are credited 1001 / 2 = 500 each, so one bit of an odd mean is left over until the
// frame end.
TEST(Reservoir, AdjustCreditsTheChannelShare) {
    BitReservoir r;
    reservoir_init(r, 2, 2);
    GranuleInfo gi{};
    gi.part2_3_length = 300;
    reservoir_adjust(r, gi, 1001);
    EXPECT_EQ(r.size, 500 - 300);
    // Starting again must empty the reservoir: the 200 bits left from above would make the mono
    // result 901 instead of 701.
    reservoir_init(r, 1, 2);
    reservoir_adjust(r, gi, 1001);
    EXPECT_EQ(r.size, 1001 - 300);
}

TEST(Reservoir, FrameEndDrainsToAByteMultipleWithinCapacity) {
    std::mt19937 rng(2);
    // Sizes run past the largest capacity, so both the overflow and the byte rounding are
    // exercised.
    std::uniform_int_distribution<int> size(0, 6000), cap(0, 4088), mean(100, 4000);
    for (int channels : {1, 2}) {
        for (int i = 0; i < 2000; ++i) {
            BitReservoir r;
            reservoir_init(r, channels, 2);
            r.size = size(rng);
            r.max = cap(rng);
            const int m = mean(rng);
            const int before = r.size + (channels == 2 && (m & 1) ? 1 : 0);
            SideInfo side{};
            reservoir_frame_end(r, side, m);
            EXPECT_EQ(r.size % 8, 0);
            EXPECT_LE(r.size, r.max);
            EXPECT_GE(r.size, 0);
            EXPECT_GE(side.drain_bits, 0);
            EXPECT_EQ(r.size + side.drain_bits, before);     // nothing lost, nothing invented
            // Rounding costs at most 7 bits: 5000 bits against a capacity of 4083 must end as 4080
            // kept and 920 drained.
            EXPECT_GE(r.size, std::min(before, r.max) - 7);  // keeps all it can
        }
    }
}

TEST(Reservoir, OddMeanBitsWithTwoChannelsGainsOneBit) {
    BitReservoir r;
    reservoir_init(r, 2, 2);
    r.max = 4000;
    r.size = 7;
    SideInfo side{};
    reservoir_frame_end(r, side, 1001);
    EXPECT_EQ(r.size, 8);
    EXPECT_EQ(side.drain_bits, 0);
    // Mono keeps the bits as they are: seven stuffing bits.
    reservoir_init(r, 1, 2);
    r.max = 4000;
    r.size = 7;
    reservoir_frame_end(r, side, 1001);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(side.drain_bits, 7);
}

TEST(Reservoir, ZeroCapacityTurnsEveryExcessIntoStuffing) {
    BitReservoir r;
    reservoir_init(r, 2, 2);
    reservoir_frame_begin(r, 4032, 8352);
    // Set after the frame begins, whose 8352 bits bring the capacity to 0.
    r.size = 123;
    SideInfo side{};
    reservoir_frame_end(r, side, 4032);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(side.drain_bits, 123);
}

}  // namespace
}  // namespace vantrel

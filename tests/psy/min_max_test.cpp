// The analysis's inline minimum and maximum: the C library's values for
// numbers, the second of two equal ones (zeros of either sign), the number
// beside a non-number.
#include "psy/min_max.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel {
namespace {

bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MinMax, LibraryValuesSecondOfEqualsNumberBesideNonNumber) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float numbers[] = {-inf, -3.5f, -1e-40f, -0.0f, 0.0f, 1e-40f, 0.25f, 7.0f, inf};
    for (float x : numbers)
        for (float y : numbers) {
            if (x == y) {
                EXPECT_TRUE(same_bits(min_of(x, y), y)) << x << " " << y;
                EXPECT_TRUE(same_bits(max_of(x, y), y)) << x << " " << y;
            } else {
                EXPECT_TRUE(same_bits(min_of(x, y), std::fmin(x, y))) << x << " " << y;
                EXPECT_TRUE(same_bits(max_of(x, y), std::fmax(x, y))) << x << " " << y;
            }
        }
    EXPECT_TRUE(same_bits(min_of(-0.0f, 0.0f), 0.0f));
    EXPECT_TRUE(same_bits(min_of(0.0f, -0.0f), -0.0f));
    for (float x : numbers) {
        EXPECT_TRUE(same_bits(min_of(nan, x), x)) << x;
        EXPECT_TRUE(same_bits(min_of(x, nan), x)) << x;
        EXPECT_TRUE(same_bits(max_of(nan, x), x)) << x;
        EXPECT_TRUE(same_bits(max_of(x, nan), x)) << x;
    }
    EXPECT_TRUE(std::isnan(min_of(nan, nan)));
    EXPECT_TRUE(std::isnan(max_of(nan, nan)));
}

}  // namespace
}  // namespace vantrel

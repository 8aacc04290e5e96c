// Forced mid/side of the input frames: every pair of extreme, odd and
// negative values and frame counts around the four-frame steps give
// ((l + r) / 2, (l - r) / 2) rounded toward zero.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "control/driver.h"

namespace vantrel {
namespace {

TEST(MidSide, EveryFrameIsHalfSumAndHalfDifferenceTowardZero) {
    const int16_t values[] = {-32768, -32767, -12345, -3, -2, -1, 0, 1, 2, 3, 12345, 32766, 32767};
    std::vector<int16_t> pcm;
    for (int16_t l : values)
        for (int16_t r : values) {
            pcm.push_back(l);
            pcm.push_back(r);
        }
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) pcm.push_back(static_cast<int16_t>(rng()));
    for (int frames : {0, 1, 3, 4, 5, 7, 8, 169, static_cast<int>(pcm.size() / 2)}) {
        std::vector<int16_t> got(pcm.begin(), pcm.begin() + 2 * frames);
        pcm_to_mid_side(got.data(), frames);
        for (int i = 0; i < frames; ++i) {
            const int l = pcm[2 * i], r = pcm[2 * i + 1];
            ASSERT_EQ(got[2 * i], static_cast<int16_t>((l + r) / 2)) << l << " " << r;
            ASSERT_EQ(got[2 * i + 1], static_cast<int16_t>((l - r) / 2)) << l << " " << r;
        }
    }
}

}  // namespace
}  // namespace vantrel

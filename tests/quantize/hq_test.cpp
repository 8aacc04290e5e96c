// The -hq stereo decision and trial measure on hand-made spectra.
#include <gtest/gtest.h>

#include <random>

#include "quantize/hq.h"
#include "quantize/noise.h"

namespace vantrel::test {
namespace {

struct Frame {
    float xr[2][2][576] = {};
    PsyRatio ratio[2][2] = {};
    SideInfo side = {};
    NoiseContext ctx;
    float ms_ratio[2] = {-1.0f, -1.0f};

    Frame() {
        compute_band_thresholds(ctx, 1, 0);
        for (auto& g : ratio)
            for (auto& r : g) {
                for (float& v : r.l) v = 0.01f;  // masked 20 dB below the band
                for (auto& b : r.s)
                    for (float& v : b) v = 0.01f;
            }
    }
    int decide() {
        return hq_choose_mid_side(xr, ratio, side, 2, band_tables[3], ctx, ms_ratio);
    }
};

void fill(float* x, std::mt19937& rng, float level) {
    std::normal_distribution<float> n(0.0f, level);
    for (int i = 0; i < 576; ++i) x[i] = n(rng);
}

TEST(HqMidSide, AlikeChannelsGoMidSideWithASmallSideShare) {
    Frame f;
    std::mt19937 rng(1);
    for (int g = 0; g < 2; ++g) {
        fill(f.xr[g][0], rng, 1000.0f);
        std::normal_distribution<float> small(0.0f, 1.0f);
        for (int i = 0; i < 576; ++i) f.xr[g][1][i] = f.xr[g][0][i] + small(rng);
    }
    EXPECT_EQ(f.decide(), 1);
    for (float r : f.ms_ratio) {
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, 0.2f);
    }
}

TEST(HqMidSide, UnrelatedOrDifferentlyBlockedChannelsStayLeftRight) {
    Frame f;
    std::mt19937 rng(2);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 2; ++c) fill(f.xr[g][c], rng, 1000.0f);
    EXPECT_EQ(f.decide(), 0);
    EXPECT_EQ(f.ms_ratio[0], -1.0f);  // untouched on left/right

    Frame h;
    for (int g = 0; g < 2; ++g) {
        fill(h.xr[g][0], rng, 1000.0f);
        for (int i = 0; i < 576; ++i) h.xr[g][1][i] = h.xr[g][0][i];
    }
    EXPECT_EQ(h.decide(), 1);
    h.side.gr[1][1].block_type = SHORT;
    EXPECT_EQ(h.decide(), 0);
}

TEST(HqMidSide, OneSilentChannelIsCheaperLeftRight) {
    // Left/right spends nothing on the silent channel; mid/side would code
    // the music twice against the silent channel's hearing threshold.
    Frame f;
    std::mt19937 rng(3);
    for (int g = 0; g < 2; ++g) fill(f.xr[g][0], rng, 1000.0f);
    EXPECT_EQ(f.decide(), 0);
}

TEST(HqDistortion, WorstBandAndTotalExcessBothCount) {
    NoiseSummary fit;  // every band below the mask by 2 dB at most
    fit.over = 0;
    fit.max_noise = -2.0f;
    NoiseSummary closer = fit;
    closer.max_noise = -0.5f;
    NoiseSummary one;  // one band 3 dB over
    one.over = 1;
    one.over_noise = 3.0f;
    one.max_noise = 3.0f;
    NoiseSummary spread;  // four bands 1 dB over on average
    spread.over = 4;
    spread.over_noise = 1.0f;
    spread.max_noise = 1.2f;
    NoiseSummary peak;  // one band 6 dB over
    peak.over = 1;
    peak.over_noise = 6.0f;
    peak.max_noise = 6.0f;
    EXPECT_LT(hq_distortion(fit), hq_distortion(closer));
    EXPECT_LT(hq_distortion(closer), hq_distortion(one));
    EXPECT_LT(hq_distortion(spread), hq_distortion(one));
    EXPECT_LT(hq_distortion(one), hq_distortion(peak));
}

}  // namespace
}  // namespace vantrel::test

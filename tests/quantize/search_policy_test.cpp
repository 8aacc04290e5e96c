// The search policy rows: every combination of settings gets a complete row,
// the -hq searches only under -hq, and a VBR budget's masking scale is the
// one the row's mode names.
#include "quantize/search_policy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "quant_fixture.h"
#include "quantize/hq.h"
#include "quantize/vbr_loop.h"

namespace vantrel {
namespace {

TEST(SearchPolicy, EverySettingGetsACompleteRow) {
    for (int version : {1, 0}) {
        const StreamParams sp = test::stream(version, 0, 2, MODE_JOINT);
        for (int vbr : {0, 1})
            for (int high_quality : {0, 1})
                for (bool abr : {false, true})
                    // No rule, forced mid/side, -hq's frames coded both ways.
                    for (int stereo : {0, 1, 2}) {
                        EncoderSettings st;
                        st.vbr = vbr;
                        st.high_quality = high_quality;
                        st.ms_forced = stereo == 1;
                        st.ms_by_trial = stereo == 2;
                        const bool low_rate = stereo != 0;
                        st.vbr_quality = 3;
                        const SearchPolicy p = choose_search_policy(st, sp, abr);
                        SCOPED_TRACE(p.name);
                        ASSERT_NE(p.amplify, nullptr);
                        ASSERT_NE(p.budget_scale, nullptr);
                        ASSERT_NE(p.side_cut, nullptr);
                        ASSERT_NE(p.level, nullptr);
                        EXPECT_EQ(p.version, version);
                        EXPECT_GT(p.pe_slope, 0.0f);
                        EXPECT_GT(p.side_to_mid, 0.0f);
                        // The distortion ranking, the trials past the fit and the
                        // scaled allowed noise belong to -hq alone.
                        EXPECT_EQ(p.distortion != nullptr, high_quality != 0);
                        EXPECT_EQ(p.trials_past_fit > 0, high_quality != 0);
                        EXPECT_EQ(p.scaled_allowed_noise != 0, high_quality != 0);
                        // A band may be remeasured in part only where the
                        // amplification counts the bands it scaled.
                        EXPECT_TRUE(!p.reuse_unchanged_bands || !high_quality);
                        // Several steps at once in the described VBR search only.
                        EXPECT_EQ(p.amplify_rule.steps.max_steps > 1, vbr && !high_quality);
                        // The coarse scalefactor scale in -hq constant bitrate only.
                        EXPECT_EQ(p.coarse_scale != nullptr, high_quality && !vbr);
                        // With its step limit in MPEG-1 streams, and the
                        // allowed noise held to each band's own floor, there
                        // alone.
                        EXPECT_EQ(p.coarse_step_rise >= 0, high_quality && !vbr && version == 1);
                        EXPECT_EQ(p.limit_allowed_noise != nullptr, high_quality && !vbr);
                        EXPECT_EQ(std::isinf(p.amplify_rule.width_db), high_quality && low_rate);
                        // The side's share by entropy at forced mid/side (and
                        // in the mid/side coding of a frame coded both ways),
                        // -hq CBR only.
                        EXPECT_EQ(p.forced_side_cap > 0.0f, high_quality && !vbr && low_rate);
                        EXPECT_EQ(p.pair_side_by_entropy != 0, high_quality && !vbr);
                    }
    }
}

// The ear's weighting of the allowed noise: -hq constant bitrate in MPEG-1
// streams from 128 kbit/s, by either channel count; the own floor alone
// below that, in MPEG-2 streams and in no other mode.
TEST(SearchPolicy, AllowedNoiseByTheEarFrom128InMpeg1) {
    for (int version : {1, 0})
        for (int channels : {1, 2})
            for (int kbps : {64, 112, 128, 160, 192, 320})
                for (int vbr : {0, 1}) {
                    StreamParams sp = test::stream(version, 0, channels, MODE_JOINT);
                    sp.bitrate_kbps = kbps;
                    EncoderSettings st;
                    st.vbr = vbr;
                    st.high_quality = 1;
                    st.bitrate_kbps = kbps;
                    const SearchPolicy p = choose_search_policy(st, sp, false);
                    SCOPED_TRACE(std::to_string(kbps) + " kbit/s, MPEG-" +
                                 std::to_string(version ? 1 : 2) + ", " + p.name);
                    const bool by_ear = !vbr && version == 1 && kbps >= 128;
                    EXPECT_EQ(p.limit_allowed_noise == hq_limit_by_ear, by_ear);
                    EXPECT_EQ(p.limit_allowed_noise == hq_limit_to_own_floor, !vbr && !by_ear);
                    st.high_quality = 0;
                    EXPECT_EQ(choose_search_policy(st, sp, false).limit_allowed_noise, nullptr);
                }
}

TEST(SearchPolicy, BudgetScaleFollowsTheMode) {
    const StreamParams sp = test::stream(1, 0, 2, MODE_JOINT);
    EncoderSettings st;
    st.vbr = 1;
    st.vbr_quality = 4;
    const double offset = vbr_quality_offset_db(4);
    for (int bits : {125, 900, 2500}) {
        st.high_quality = 0;
        SearchPolicy p = choose_search_policy(st, sp, false);
        EXPECT_EQ(p.budget_scale(p, offset, bits), vbr_masking_scale_at(offset, bits));
        st.high_quality = 1;
        p = choose_search_policy(st, sp, false);
        EXPECT_EQ(p.budget_scale(p, offset, bits), hq_vbr_masking_scale(hq_vbr_level(4), 1, bits));
        // An average bitrate steers the offset under -hq too.
        p = choose_search_policy(st, sp, true);
        EXPECT_EQ(p.budget_scale(p, -3.0, bits), vbr_masking_scale_at(-3.0, bits));
    }
}

TEST(SearchPolicy, HqVbrSideBudgetFallsToNothingForANearSilentSide) {
    // The side's budget over the mid's, (1 - cut) / (1 + cut), by the side's
    // share of the pair's entropy: -hq VBR takes the average bitrate's
    // from a share of 5 % up and falls in proportion to none below it.
    const StreamParams sp = test::stream(1, 0, 2, MODE_JOINT);
    EncoderSettings st;
    st.vbr = 1;
    st.high_quality = 1;
    st.vbr_quality = 4;
    const SearchPolicy vbr = choose_search_policy(st, sp, false);
    const SearchPolicy abr = choose_search_policy(st, sp, true);
    auto side_over_mid = [](const SearchPolicy& p, float share) {
        const float cut = p.side_cut(share);
        return (1.0f - cut) / (1.0f + cut);
    };
    EXPECT_NEAR(side_over_mid(vbr, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(side_over_mid(vbr, 0.025f), 0.5f * side_over_mid(abr, 0.025f), 1e-5f);
    for (float share : {0.05f, 0.1f, 0.3f, 0.5f})
        EXPECT_FLOAT_EQ(side_over_mid(vbr, share), side_over_mid(abr, share)) << share;
    // Never more side for a smaller share.
    float last = -1.0f;
    for (float share = 0.0f; share <= 0.5f; share += 0.01f) {
        EXPECT_GE(side_over_mid(vbr, share), last) << share;
        last = side_over_mid(vbr, share);
    }
    // The -hq VBR bisection stops at a coarser step than the other rows'.
    EXPECT_GT(vbr.budget_last_step, abr.budget_last_step);
}

}  // namespace
}  // namespace vantrel

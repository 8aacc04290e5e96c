// The -hq stereo decision, trial measure, amplification step and move to the
// coarse scalefactor scale on hand-made spectra.
#include "quantize/hq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quantize/noise.h"

namespace vantrel::test {
namespace {

struct Frame {
    float xr[2][2][576] = {};
    PsyRatio ratio[2][2] = {};
    SideInfo side = {};
    NoiseContext ctx;
    // No share can be negative, so -1 shows whether the decision wrote a value.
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
    int decide() { return hq_choose_mid_side(xr, ratio, side, 2, band_tables[3], ctx, ms_ratio); }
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
        // The difference between the channels has deviation 1 against a signal of 1000, about 60
        // dB down, so the side signal is nearly empty.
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
    // Shows first that these identical channels do go mid/side. The block type is then the only
    // change, and one differing granule is enough to turn the result for the whole frame.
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
    // Neither summary has a band over the mask, so only the distance of the worst band can
    // separate them.
    EXPECT_LT(hq_distortion(fit), hq_distortion(closer));
    EXPECT_LT(hq_distortion(closer), hq_distortion(one));
    // Four bands at 1 dB add up to 4 dB against 3 dB for the single band, yet they must score
    // better: the worst band, 1.2 against 3 dB, weighs more than the total.
    EXPECT_LT(hq_distortion(spread), hq_distortion(one));
    EXPECT_LT(hq_distortion(one), hq_distortion(peak));
}

// Ten times the logarithm, as the mask scales apply to power and not to amplitude.
double db(float power_ratio) {
    return 10.0 * std::log10(static_cast<double>(power_ratio));
}

TEST(HqAllowedNoise, ConstantBitrateAimsLowerWithTheBitrate) {
    struct Step {
        int kbps_per_channel;
        double expected_db;
    };
    // The scale stays at -3 dB up to 64 kbit/s per channel and at -9 dB from 96 on, with 80
    // halfway at -6 dB. The loop below only asks that it never rises in between.
    constexpr Step kSteps[] = {{16, -3.0}, {64, -3.0}, {80, -6.0}, {96, -9.0}, {160, -9.0}};
    for (const Step& s : kSteps)
        EXPECT_NEAR(db(hq_cbr_mask_scale(s.kbps_per_channel)), s.expected_db, 0.01)
            << s.kbps_per_channel << " kbit/s per channel";
    for (int k = 64; k < 96; ++k) EXPECT_GE(hq_cbr_mask_scale(k), hq_cbr_mask_scale(k + 1)) << k;
}

TEST(HqAllowedNoise, AverageBitrateAimsLowerFromQualityFiveAndClampsTheQuality) {
    struct Step {
        int quality;
        double expected_db;
    };
    constexpr Step kSteps[] = {{-3, -6.0}, {0, -6.0},  {4, -6.0},  {5, -8.0},
                               {6, -10.0}, {9, -10.0}, {12, -10.0}};
    for (const Step& s : kSteps)
        EXPECT_NEAR(db(hq_abr_mask_scale(s.quality)), s.expected_db, 0.01)
            << "quality " << s.quality;
}

TEST(HqAllowedNoise, VbrScaleLoosensAndNarrowsWithEveryQuality) {
    // A worse quality allows no less noise at the full budget (the steeper
    // slopes of the low ones hold small budgets tighter), caps no higher and
    // codes at no higher rate, in both MPEG versions.
    for (int version = 0; version < 2; ++version) {
        for (int q = 0; q < 9; ++q) {
            SCOPED_TRACE("version " + std::to_string(version) + " quality " + std::to_string(q));
            const HqVbrLevel& a = hq_vbr_level(q);
            const HqVbrLevel& b = hq_vbr_level(q + 1);
            EXPECT_GE(hq_vbr_masking_scale(b, version, 2500),
                      hq_vbr_masking_scale(a, version, 2500));
            EXPECT_LE(b.max_index[version], a.max_index[version]);
            EXPECT_GE(hq_vbr_hearing_scale(b), hq_vbr_hearing_scale(a));
            const int rate_a = a.output_rate ? a.output_rate : 48000;
            const int rate_b = b.output_rate ? b.output_rate : 48000;
            EXPECT_LE(rate_b, rate_a);
        }
    }
    // At 2500 bits the budget term is zero: the scale is the offset's.
    EXPECT_NEAR(db(hq_vbr_masking_scale(hq_vbr_level(4), 1, 2500)), hq_vbr_level(4).offset_db[1],
                0.01);
    EXPECT_EQ(&hq_vbr_level(-2), &hq_vbr_level(0));
    EXPECT_EQ(&hq_vbr_level(14), &hq_vbr_level(9));
}

TEST(HqAllowedNoise, MaskedLevelOverTheHearingFloorInEveryBand) {
    NoiseContext ctx;
    compute_band_thresholds(ctx, 1, 0);
    PsyRatio ratio = {};
    for (float& v : ratio.l) v = 0.01f;
    BandEnergies en = {};
    // Band 3 loud, the others silent.
    en.l[3] = 1e12f;
    GranuleInfo gi = {};
    gi.long_band_count = 21;
    gi.short_band_first = 12;
    for (const float hearing : {kHqHearingScale, kHqVbrHearingScale}) {
        AllowedNoise an = {};
        const float mask = hq_cbr_mask_scale(96);
        allowed_noise_from_energies(ctx, en, ratio, gi, an, 1, 0, mask, hearing);
        EXPECT_NEAR(an.l[1][0][3] / (1e12f * 0.01f * mask * ctx.inv_width_long[3]), 1.0f, 1e-4f);
        for (int b = 0; b < 21; ++b) {
            if (b == 3) continue;
            EXPECT_NEAR(db(an.l[1][0][b] / ctx.hearing_threshold_long[b]), db(hearing), 0.01) << b;
        }
    }
    // VBR keeps its floor 5 dB above the constant bitrate's.
    EXPECT_NEAR(db(kHqVbrHearingScale / kHqHearingScale), 5.0, 0.01);
}

// A 44.1 kHz granule of long blocks whose 21 bands each hold 1e12 in the
// transform, masked at 0.01 of that, and `analysed` in the analysis's own
// measure.
struct LongGranule {
    NoiseContext ctx;
    GranuleInfo gi = {};
    PsyRatio ratio = {};
    BandEnergies en = {};
    explicit LongGranule(float analysed) {
        compute_band_thresholds(ctx, 1, 0);
        gi.long_band_count = 21;
        gi.short_band_first = 12;
        for (int b = 0; b < 21; ++b) {
            ratio.l[b] = 0.01f;
            en.l[b] = 1e12f;
            ratio.energy_l[b] = analysed;
        }
    }
};

TEST(HqAllowedNoise, HeldToTheBandsOwnFloorOnTheTransformsScale) {
    // The analysis measures every band 1000 times the transform's (its own
    // scale), but band 5 only a millionth of the transform's band: the
    // tone's leakage next door. Band 6 is counted masked at 30 dB over its
    // energy, band 7 at 20 dB under it.
    LongGranule g(1e15f);
    const NoiseContext& ctx = g.ctx;
    GranuleInfo& gi = g.gi;
    PsyRatio& ratio = g.ratio;
    const BandEnergies& en = g.en;
    ratio.energy_l[5] = 1e9f;
    ratio.l[5] = 1000.0f;
    ratio.l[6] = 1000.0f;
    const float mask = hq_cbr_mask_scale(64);
    AllowedNoise an = {};
    allowed_noise_from_energies(ctx, en, ratio, gi, an, 0, 1, mask, kHqHearingScale);
    AllowedNoise limited = an;
    hq_limit_to_own_floor(ctx, en, ratio, gi, limited, 0, 1, mask, kHqHearingScale);
    // The scale between the two is the granule's: 20 bands of 1e15 and one
    // of 1e9 against 21 of 1e12.
    const double k = 21e12 / (20e15 + 1e9);
    // Bands 5 and 6 at their own floor, band 7 about 20 dB under it.
    for (int b : {5, 6, 7}) {
        const double own = k * ratio.energy_l[b] * mask * ctx.inv_width_long[b];
        const double want = b == 7 ? 10 * std::log10(1e12 * 0.01 / (k * 1e15)) : 0.0;
        EXPECT_NEAR(db(limited.l[0][1][b] / own), want, 0.01) << b;
    }
    // Band 5's floor lies about 60 dB under its transform energy: 90 dB
    // under the allowed noise it had; band 7 keeps its own.
    EXPECT_NEAR(db(an.l[0][1][5] / limited.l[0][1][5]), 10 * std::log10(1e12 * 1000 / (k * 1e9)),
                0.01);
    EXPECT_EQ(limited.l[0][1][7], an.l[0][1][7]);
    // Never under the hearing floor: a band the analysis found silent.
    ratio.energy_l[9] = 0.0f;
    hq_limit_to_own_floor(ctx, en, ratio, gi, limited, 0, 1, mask, kHqHearingScale);
    EXPECT_NEAR(db(limited.l[0][1][9] / ctx.hearing_threshold_long[9]), db(kHqHearingScale), 0.01);
    // Without the analysis's energies (no analysis) or in short blocks the
    // allowed noise stays as it was.
    for (int b = 0; b < 21; ++b) ratio.energy_l[b] = 0.0f;
    AllowedNoise kept = an;
    hq_limit_to_own_floor(ctx, en, ratio, gi, kept, 0, 1, mask, kHqHearingScale);
    for (int b = 0; b < 21; ++b) EXPECT_EQ(kept.l[0][1][b], an.l[0][1][b]) << b;
    ratio.energy_l[5] = 1e9f;
    gi.long_band_count = 0;
    gi.short_band_first = 0;
    hq_limit_to_own_floor(ctx, en, ratio, gi, kept, 0, 1, mask, kHqHearingScale);
    for (int b = 0; b < 21; ++b) EXPECT_EQ(kept.l[0][1][b], an.l[0][1][b]) << b;
}

// The ear's weighting on top of the own floor: each long band's allowed noise
// scaled by the ear's transfer to the power -kHqEarWeight, more noise in the
// bass and the top, less at 2-4 kHz; the hearing floor as before.
TEST(HqAllowedNoise, WeighedByTheEarsTransfer) {
    LongGranule g(1e12f);
    const NoiseContext& ctx = g.ctx;
    const GranuleInfo& gi = g.gi;
    PsyRatio& ratio = g.ratio;
    const BandEnergies& en = g.en;
    ratio.energy_l[9] = 0.0f;  // a band the analysis found silent
    const float mask = hq_cbr_mask_scale(64);
    AllowedNoise floor = {};
    allowed_noise_from_energies(ctx, en, ratio, gi, floor, 0, 0, mask, kHqHearingScale);
    AllowedNoise ear = floor;
    hq_limit_to_own_floor(ctx, en, ratio, gi, floor, 0, 0, mask, kHqHearingScale);
    hq_limit_by_ear(ctx, en, ratio, gi, ear, 0, 0, mask, kHqHearingScale);
    const BandTable& bt = band_tables[3];
    auto centre_khz = [&](int b) { return 0.5 * (bt.l[b] + bt.l[b + 1]) * 44.1 / 1152; };
    for (int b = 0; b < 21; ++b) {
        if (b == 9) continue;
        const double want =
            -kHqEarWeight * (ear_transfer_db(float(centre_khz(b))) - ear_transfer_db(1.0f));
        EXPECT_NEAR(db(ear.l[0][0][b] / floor.l[0][0][b]), want, 0.01) << b;
    }
    // The curve's points: the bass and the top get more, the ear's most
    // sensitive band less, 1 kHz none.
    EXPECT_NEAR(ear_transfer_db(0.1f), -13.77, 0.02);
    EXPECT_NEAR(ear_transfer_db(1.0f), -1.91, 0.02);
    EXPECT_NEAR(ear_transfer_db(3.3f), 5.59, 0.02);
    EXPECT_NEAR(ear_transfer_db(10.0f), -4.33, 0.02);
    int more = 0, less = 0;
    for (int b = 0; b < 21; ++b) {
        if (b == 9) continue;
        const double k = centre_khz(b);
        if (k < 0.25 || k > 12.0) more += ear.l[0][0][b] > 1.3f * floor.l[0][0][b];
        if (k > 2.0 && k < 4.5) less += ear.l[0][0][b] < 0.7f * floor.l[0][0][b];
    }
    EXPECT_GE(more, 4);
    EXPECT_GE(less, 2);
    // Never under the hearing floor.
    EXPECT_NEAR(db(ear.l[0][0][9] / ctx.hearing_threshold_long[9]), db(kHqHearingScale), 0.01);
}

// Forced mid/side under -hq: the side's share of the bits by its entropy
// against the pair's allowed noise.
struct ForcedPair {
    NoiseContext ctx;
    BandEnergies en[2] = {};
    PsyRatio ratio[2] = {};
    GranuleInfo gi[2] = {};

    ForcedPair() {
        compute_band_thresholds(ctx, 1, 0);
        ctx.bands = &band_tables[3];
        for (int c = 0; c < 2; ++c) {
            for (float& v : ratio[c].l) v = 0.01f;  // masked 20 dB below the band
            gi[c].long_band_count = 21;
            gi[c].short_band_first = 12;
        }
    }
    // Every band of the mid at `mid`, of the side at `side` (energy per line).
    float share(float mid, float side, float cap = 0.5f) {
        for (int b = 0; b < 21; ++b) {
            const float n = static_cast<float>(ctx.bands->l[b + 1] - ctx.bands->l[b]);
            en[0].l[b] = mid * n;
            en[1].l[b] = side * n;
        }
        const PsyRatio* r[2] = {&ratio[0], &ratio[1]};
        const GranuleInfo* g[2] = {&gi[0], &gi[1]};
        return hq_forced_side_share(ctx, en, r, g, hq_cbr_mask_scale(48), kHqHearingScale, cap);
    }
};

TEST(HqForcedSideShare, ADitherSideGetsNothingAnEqualOneHalfAndTheCapHolds) {
    ForcedPair p;
    // A side 60 dB under the mid is under the noise the mid's masking
    // allows both: no entropy, though under its own masking it would have.
    EXPECT_EQ(p.share(1e10f, 1e4f), 0.0f);
    EXPECT_NEAR(p.share(1e10f, 1e10f), 0.5f, 1e-6f);
    EXPECT_NEAR(p.share(1e10f, 1e10f, 0.175f), 0.175f, 1e-6f);
    // In between, a louder side takes more, below the mid's half.
    const float quiet = p.share(1e10f, 1e8f), loud = p.share(1e10f, 1e9f);
    EXPECT_GT(quiet, 0.0f);
    EXPECT_GT(loud, quiet);
    EXPECT_LT(loud, 0.5f);
    // A silent pair gives the side nothing.
    EXPECT_EQ(p.share(0.0f, 0.0f), 0.0f);
}

TEST(HqForcedSideShare, CapFollowsTheBitratePerChannel) {
    // Up to 32 kbit/s per channel the fixed rule's share, from 48 none.
    const float fixed = 0.5f * (1.0f - 0.5f * kHqSideToMid);
    EXPECT_NEAR(hq_forced_side_cap(24), fixed, 1e-6f);
    EXPECT_NEAR(hq_forced_side_cap(32), fixed, 1e-6f);
    EXPECT_NEAR(hq_forced_side_cap(40), 0.5f * (fixed + 0.5f), 1e-6f);
    EXPECT_NEAR(hq_forced_side_cap(48), 0.5f, 1e-6f);
    EXPECT_NEAR(hq_forced_side_cap(56), 0.5f, 1e-6f);
}

// One channel under search: the untouched spectrum, its amplified copies as
// the search keeps them, and the allowed noise.
struct Search {
    NoiseContext ctx;
    GranuleInfo gi = {};
    ScalefactorSet sf = {};
    AllowedNoise an = {};
    BandDistortion dist = {};
    float orig[576], work[576], xrpow[576];

    // Starts with an allowed noise of 1 and distortions of -10 dB, under the mask, so a test only
    // sets the bands it cares about. Long blocks get 21 long bands and no short ones, short blocks
    // the reverse.
    explicit Search(bool short_block) {
        compute_band_thresholds(ctx, 1, 0);
        ctx.bands = &band_tables[3];
        gi.block_type = short_block ? SHORT : NORM;
        gi.long_band_count = short_block ? 0 : 21;
        gi.short_band_first = short_block ? 0 : 12;
        for (int i = 0; i < 576; ++i) {
            // Values run from 100 to 675 and are never zero, which keeps the ratio in long_units
            // and short_units defined.
            orig[i] = work[i] = 100.0f + static_cast<float>(i);
            xrpow[i] = std::pow(orig[i], 0.75f);
        }
        for (auto& b : an.l[0][0]) b = 1.0f;
        for (auto& b : an.s[0][0])
            for (float& v : b) v = 1.0f;
        for (float& d : dist.l) d = -10.0f;
        for (auto& w : dist.s)
            for (float& d : w) d = -10.0f;
    }
    // Gain of long band b over the untouched spectrum, in scalefactor units of 1.5 dB.
    double long_units(int b) const {
        // Only the first line of the band is read, so this relies on a band being scaled as a
        // whole. A ratio of sqrt(2) is 1 unit, a ratio of 2 is 2 units.
        const int i = ctx.bands->l[b];
        return 2.0 * std::log2(static_cast<double>(work[i]) / orig[i]);
    }
    double short_units(int b, int w) const {
        // Short spectra are interleaved by window: line j of window w sits at 3 * j + w.
        const int i = 3 * ctx.bands->s[b] + w;
        return 2.0 * std::log2(static_cast<double>(work[i]) / orig[i]);
    }
    // xrpow and the allowed noise must have followed work.
    void expect_consistent() const {
        for (int i = 0; i < 576; ++i)
            EXPECT_NEAR(xrpow[i], std::pow(work[i], 0.75f), 1e-3f * xrpow[i]) << "line " << i;
        for (int b = 0; b < gi.long_band_count; ++b) {
            // Allowed noise is a power and starts at 1, so a band amplified by g must end at g *
            // g. Short bands are not covered by this loop.
            const double g = std::pow(2.0, long_units(b) / 2.0);
            EXPECT_NEAR(an.l[0][0][b], g * g, 1e-3 * g * g) << "band " << b;
        }
    }
};

TEST(HqCoarseScalefactors, HalvesTheValuesAndKeepsTheCodedGain) {
    // The decoder's gain is 2^(-0.5 (1 + scalefac_scale) (sf + preflag pretab)):
    // after the move every band must carry that gain for its new value.
    for (const int preflag : {0, 1}) {
        Search s(false);
        s.gi.preflag = preflag;
        for (int b = 0; b < 21; ++b) {
            s.sf.l[0][0][b] = b % 6;  // 0 .. 5: even, odd, both halves
            const double fine = b % 6 + (preflag ? pretab[b] : 0);
            const float g = static_cast<float>(std::pow(2.0, fine / 2.0));
            // Builds the state a fine-scale search would have reached: spectrum, its 0.75 power
            // and allowed noise all carry the gain of the value plus pretab.
            for (int i = s.ctx.bands->l[b]; i < s.ctx.bands->l[b + 1]; ++i) {
                s.work[i] = s.orig[i] * g;
                s.xrpow[i] = std::pow(s.work[i], 0.75f);
            }
            s.an.l[0][0][b] = g * g;
        }
        ASSERT_EQ(hq_coarse_scalefactors(s.ctx, s.work, s.xrpow, s.an, s.gi, s.sf, 0, 0), 1);
        EXPECT_EQ(s.gi.scalefac_scale, 1);
        for (int b = 0; b < 21; ++b) {
            const int v = b % 6;
            // Odd values round up. 3 becomes 2, which is 4 units instead of 3, so the spectrum
            // must grow by one more unit; 2 becomes 1 and stays where it was.
            EXPECT_EQ(s.sf.l[0][0][b], (v + 1) / 2) << "band " << b;
            // Pretab is also counted in coarse steps after the move. With a value of 3 and a
            // pretab of 2 the band goes from 5 units to 2 * (2 + 2) = 8.
            EXPECT_NEAR(s.long_units(b), 2.0 * (s.sf.l[0][0][b] + (preflag ? pretab[b] : 0)), 1e-4)
                << "band " << b << " preflag " << preflag;
        }
        s.expect_consistent();
        // Once coarse, there is nothing left to do.
        EXPECT_EQ(hq_coarse_scalefactors(s.ctx, s.work, s.xrpow, s.an, s.gi, s.sf, 0, 0), 0);
    }
}

TEST(HqCoarseScalefactors, ShortWindowsMoveOneByOne) {
    Search s(true);
    s.sf.s[0][0][4][0] = 3;
    s.sf.s[0][0][4][1] = 2;
    s.sf.s[0][0][4][2] = 0;
    for (int w = 0; w < 3; ++w) {
        // The allowed noise is left at 1 instead of g * g, so what it holds after the move is the
        // extra gain alone: 2 for window 0, where 3 units become 4, and 1 for window 1.
        const float g = static_cast<float>(std::pow(2.0, s.sf.s[0][0][4][w] / 2.0));
        for (int j = s.ctx.bands->s[4]; j < s.ctx.bands->s[5]; ++j) {
            s.work[3 * j + w] = s.orig[3 * j + w] * g;
            s.xrpow[3 * j + w] = std::pow(s.work[3 * j + w], 0.75f);
        }
    }
    ASSERT_EQ(hq_coarse_scalefactors(s.ctx, s.work, s.xrpow, s.an, s.gi, s.sf, 0, 0), 1);
    const int want[3] = {2, 1, 0};
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(s.sf.s[0][0][4][w], want[w]);
        EXPECT_NEAR(s.short_units(4, w), 2.0 * want[w], 1e-4) << "window " << w;
    }
    EXPECT_NEAR(s.an.s[0][0][4][0], 2.0f, 1e-5f);  // the odd one took one more step
    EXPECT_NEAR(s.an.s[0][0][4][1], 1.0f, 1e-5f);
    EXPECT_NEAR(s.short_units(5, 0), 0.0, 1e-6);  // neighbours untouched
}

TEST(HqAmplify, OverBandsNearTheWorstOnly) {
    Search s(false);
    s.dist.l[3] = 9.0f;    // the worst
    s.dist.l[7] = 5.0f;    // within 5 dB of it
    s.dist.l[12] = 3.0f;   // over, but farther
    s.dist.l[15] = -0.5f;  // under
    // With the worst band at 9 dB and a width of 5 dB the limit is 4 dB, so bands 3 and 7 are
    // raised and band 12 at 3 dB is not. The return value is the number of bands raised.
    EXPECT_EQ(hq_amplify(s.ctx, s.work, s.xrpow, s.an, s.gi, s.sf, 0, 0, s.dist, 5.0f), 2);
    for (int b = 0; b < 21; ++b) {
        const int want = (b == 3 || b == 7) ? 1 : 0;
        EXPECT_EQ(s.sf.l[0][0][b], want) << "band " << b;
        EXPECT_NEAR(s.long_units(b), want, 1e-4) << "band " << b;
    }
    s.expect_consistent();

    // An unbounded width takes every over band, as the default step does.
    Search all(false);
    all.dist = s.dist;
    // Bands 3, 7 and 12 make the 3. Band 15 stays out even with an infinite width, because it is
    // under the mask.
    EXPECT_EQ(
        hq_amplify(all.ctx, all.work, all.xrpow, all.an, all.gi, all.sf, 0, 0, all.dist, INFINITY),
        3);
}

TEST(HqAmplify, UnderTheMaskTheBandsNextToTheWorstAndCoarseStepsAreDouble) {
    Search s(false);
    s.gi.scalefac_scale = 1;
    s.dist.l[5] = -1.0f;
    s.dist.l[6] = -1.04f;  // within 5 % of the worst
    s.dist.l[9] = -2.0f;
    // No band is over, so the 5 dB width does not apply: band 9 is only 1 dB from the worst and is
    // still left alone. The limit is 5 % beyond -1.0, that is -1.05, which admits -1.04.
    EXPECT_EQ(hq_amplify(s.ctx, s.work, s.xrpow, s.an, s.gi, s.sf, 0, 0, s.dist, 5.0f), 2);
    EXPECT_NEAR(s.long_units(5), 2.0, 1e-4);
    EXPECT_NEAR(s.long_units(6), 2.0, 1e-4);
    EXPECT_NEAR(s.long_units(9), 0.0, 1e-6);
    // One step of the scalefactor is two units on the coarse scale: the spectrum doubles and the
    // allowed noise grows fourfold.
    EXPECT_EQ(s.sf.l[0][0][5], 1);
    s.expect_consistent();

    Search sh(true);
    // Distortion is indexed by window and then band, the scalefactors by band and then window, so
    // dist.s[1][2] belongs to sf.s[0][0][2][1].
    sh.dist.s[1][2] = 4.0f;
    sh.dist.s[2][8] = 2.0f;
    EXPECT_EQ(hq_amplify(sh.ctx, sh.work, sh.xrpow, sh.an, sh.gi, sh.sf, 0, 0, sh.dist, 5.0f), 2);
    EXPECT_EQ(sh.sf.s[0][0][2][1], 1);
    EXPECT_EQ(sh.sf.s[0][0][8][2], 1);
    EXPECT_NEAR(sh.short_units(2, 1), 1.0, 1e-4);
    // Windows are raised on their own: window 0 of the same band keeps its level.
    EXPECT_NEAR(sh.short_units(2, 0), 0.0, 1e-6);
}

}  // namespace
}  // namespace vantrel::test

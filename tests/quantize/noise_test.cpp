// Noise measurement, pre-emphasis, amplification and scalefactor sizing.
#include "quantize/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu/detect.h"
#include "model/granule.h"
#include "quant_fixture.h"
#include "quantize/kernels.h"

namespace vantrel {
namespace {

// One channel's noise measured and weighed as the noise-shaping search does
// it. Lines from `top` on must be zero in work and quantized.
NoiseSummary measure_noise(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                           const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                           int gr, int ch, int top = kGranuleLines) {
    // The measured sums live only in this local: measure_band_noise fills it and weigh_band_noise
    // turns it into decibels in dist. Both calls must get the same ctx and gi, because the order
    // and number of entries in noise.v follow the granule's band layout.
    BandNoise noise;
    measure_band_noise(ctx, work, quantized, gi, top, noise);
    return weigh_band_noise(ctx, noise, gi, dist, an, gr, ch);
}

// Builds the smallest GranuleInfo the noise code can walk. Long layouts get 21 long bands and
// short_band_first 12, so loops running from short_band_first up to 12 do nothing; SHORT gets no
// long bands and short bands 0 to 11. All other fields start at zero, and any non-zero type, STOP
// included, sets window_switching_flag.
GranuleInfo granule(int block_type) {
    GranuleInfo gi{};
    gi.block_type = block_type;
    gi.window_switching_flag = block_type != 0;
    gi.long_band_count = block_type == SHORT ? 0 : 21;
    gi.short_band_first = block_type == SHORT ? 0 : 12;
    return gi;
}

// --- MPEG-1 scalefactor sizing -------------------------------------------------

struct Mpeg1Case {
    int block_type;
    int m1, m2;  // largest scalefactor of the low and the high band group
    // When no compress value fits, ret is 2 and bits is 10000. The compress column is compared
    // only when ret is 0, so its -1 in those rows is a filler.
    int ret, compress, bits;
};

// Bits are 11 * slen1 + 10 * slen2 for long blocks and 18 * (slen1 + slen2) for short ones. Maxima
// 3/4 need slen 2/3, hence 22 + 30 = 52; SHORT 1/1 needs slen 1/1, hence 18 * 2 = 36.
TEST(SizeScalefactorsMpeg1, FirstFittingCompressWins) {
    const Mpeg1Case cases[] = {
        {NORM, 0, 0, 0, 0, 0},      {NORM, 0, 1, 0, 1, 10},
        {NORM, 1, 0, 0, 4, 33},  // slen 3/0 comes before 1/1 (21 bits): the first fit wins
        {NORM, 2, 0, 0, 4, 33},     {NORM, 1, 1, 0, 5, 21},
        {NORM, 3, 3, 0, 9, 42},   // slen 2/2
        {NORM, 3, 4, 0, 10, 52},  // slen 2/3
        {NORM, 15, 7, 0, 15, 74},   {NORM, 16, 0, 2, -1, 10000},
        {NORM, 0, 8, 2, -1, 10000}, {SHORT, 1, 1, 0, 5, 36},
        {SHORT, 7, 0, 0, 4, 54},    {SHORT, 16, 0, 2, -1, 10000},
    };
    for (const Mpeg1Case& c : cases) {
        ScalefactorSet sf{};
        GranuleInfo gi = granule(c.block_type);
        // Starts from a value no fit can produce, so a successful call has to write the field
        // itself to match the table.
        gi.scalefac_compress = -1;
        if (c.block_type == SHORT) {
            // The maxima sit on either side of the group border, bands 5 and 6 here and 10 and 11
            // for long blocks. A split that is off by one band would count a value in the wrong
            // group and pick another compress.
            sf.s[1][0][5][2] = c.m1;  // last band of the low group
            sf.s[1][0][6][0] = c.m2;  // first band of the high group
        } else {
            sf.l[1][0][10] = c.m1;
            sf.l[1][0][11] = c.m2;
        }
        EXPECT_EQ(size_scalefactors_mpeg1(sf, gi, 1, 0), c.ret) << c.m1 << "/" << c.m2;
        // Checked for failures too, where the size must be 10000 so that the granule looks too
        // expensive to any comparison of bit counts.
        EXPECT_EQ(gi.scalefactor_bits, c.bits);
        if (c.ret == 0) {
            EXPECT_EQ(gi.scalefac_compress, c.compress);
        }
    }
}

// Every pair of maxima, placed in any band of its group, against the rule
// itself: the first compress whose slen1/slen2 fields hold both.
TEST(SizeScalefactorsMpeg1, EveryPairOfMaximaTakesTheFirstCompressThatHoldsIt) {
    for (int block_type : {NORM, SHORT}) {
        const int low_bands = block_type == SHORT ? 6 : 11;
        const int bands = block_type == SHORT ? 12 : 21;
        // Both ranges run two past the largest codable value, 15 in the low group and 7 in the
        // high one, so pairs that fit no compress are covered along with those that do.
        for (int m1 = 0; m1 <= 17; ++m1)
            for (int m2 = 0; m2 <= 9; ++m2) {
                int want = -1;
                // The loop stops as soon as want is set, which makes it the lowest index and not
                // the cheapest one. A field of s bits holds values below 1 << s, so slen 0 admits
                // only zero.
                for (int k = 0; k < 16 && want < 0; ++k)
                    if (m1 < (1 << slen1_table[k]) && m2 < (1 << slen2_table[k])) want = k;
                ScalefactorSet sf{};
                GranuleInfo gi = granule(block_type);
                // Spreads the maxima over the bands without a random generator. For a long block
                // with m1 = 3 and m2 = 4, b1 is 25 % 11 = 3 and b2 is 11 + 15 % 10 = 16. The
                // modulo keeps each one inside its own group.
                const int b1 = (m1 * 7 + m2) % low_bands;
                const int b2 = low_bands + (m1 + 3 * m2) % (bands - low_bands);
                if (block_type == SHORT) {
                    sf.s[0][1][b1][m2 % 3] = m1;
                    sf.s[0][1][b2][m1 % 3] = m2;
                } else {
                    sf.l[0][1][b1] = m1;
                    sf.l[0][1][b2] = m2;
                }
                ASSERT_EQ(size_scalefactors_mpeg1(sf, gi, 0, 1), want < 0 ? 2 : 0)
                    << block_type << " " << m1 << "/" << m2;
                if (want < 0) continue;
                EXPECT_EQ(gi.scalefac_compress, want) << m1 << "/" << m2;
                // The 18 is six bands times three windows, the same for both short groups. Long
                // groups differ, with 11 bands below and 10 above.
                EXPECT_EQ(gi.scalefactor_bits,
                          block_type == SHORT ? 18 * (slen1_table[want] + slen2_table[want])
                                              : 11 * slen1_table[want] + 10 * slen2_table[want]);
            }
    }
}

// --- MPEG-2 scalefactor sizing -------------------------------------------------

// slen of every partition as an ISO/IEC 13818-3 decoder reads scalefac_compress
// (no intensity stereo); returns the decoder's preflag.
int decode_mpeg2_compress(int sfc, int slen[4]) {
    // Undoes ((slen0 * 5 + slen1) << 4) + (slen2 << 2) + slen3. The largest code, 399, gives 399
    // >> 4 = 24, so 4 and 4, and a low nibble of 15, so 3 and 3: partition maxima of 15, 15, 7 and
    // 7.
    if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc & 15) >> 2;
        slen[3] = sfc & 3;
        return 0;
    }
    // Here the last partition carries no bits at all. Code 499 leaves x = 99, which splits into
    // 24, so 4 and 4, and a remainder of 3 for the third partition.
    if (sfc < 500) {
        const int x = sfc - 400;
        slen[0] = (x >> 2) / 5;
        slen[1] = (x >> 2) % 5;
        slen[2] = x & 3;
        slen[3] = 0;
        return 0;
    }
    // Only the first two partitions have width in this range, and it is the one that implies
    // pre-emphasis. Code 511 leaves x = 11, which gives widths 3 and 2.
    const int x = sfc - 500;
    slen[0] = x / 3;
    slen[1] = x % 3;
    slen[2] = slen[3] = 0;
    return 1;
}

TEST(SizeScalefactorsMpeg2, PartitionLimits) {
    struct Case {
        int preflag;
        int band;  // long band set
        int value;
        // The number of partitions whose largest scalefactor does not fit. With a single band set
        // it can only be 0 or 1 here.
        int ret;
    } cases[] = {
        {0, 0, 15, 0},                 // partition 0 allows 4 bits
        {0, 7, 15, 0},                 // partition 1 (bands 6..10) too
        {0, 12, 8, 1},                 // partition 2 (bands 11..15) only 3
        {0, 20, 8, 1},                 // partition 3
        {0, 20, 7, 0}, {1, 10, 7, 0},  // with pre-emphasis: bands 0..10 take 3 bits
        {1, 10, 8, 1}, {1, 11, 3, 0},  // bands 11..20 at most 3
        {1, 20, 4, 1},
    };
    for (const Case& c : cases) {
        ScalefactorSet sf{};
        GranuleInfo gi = granule(NORM);
        gi.preflag = c.preflag;
        // All other bands stay zero, so the result depends on this one value against the width
        // limit of its partition.
        sf.l[0][1][c.band] = c.value;
        EXPECT_EQ(size_scalefactors_mpeg2(sf, gi, 0, 1), c.ret) << c.band << "=" << c.value;
    }
    // Two failing partitions are both counted.
    ScalefactorSet sf{};
    GranuleInfo gi = granule(NORM);
    // Bands 12 and 19 belong to partitions 2 and 3, both limited to 3 bits. A value of 9 exceeds 7
    // in each, so the return value must be a count and not just a flag.
    sf.l[0][0][12] = 9;
    sf.l[0][0][19] = 9;
    EXPECT_EQ(size_scalefactors_mpeg2(sf, gi, 0, 0), 2);
}

TEST(SizeScalefactorsMpeg2, DecoderReadsBackWidthsThatHoldEveryScalefactor) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 400; ++trial) {
        // Every third trial is a short block. Pre-emphasis alternates on the long ones only, as
        // short blocks do not use it, and every fifth trial is all zeros so that width 0 occurs in
        // every partition.
        const int block_type = trial % 3 == 0 ? SHORT : NORM;
        const int preflag = block_type == SHORT ? 0 : trial % 2;
        ScalefactorSet sf{};
        GranuleInfo gi = granule(block_type);
        gi.preflag = preflag;
        // Row 2 is the pre-emphasis layout and row 0 the plain one; the second index picks long or
        // short. For short blocks an entry counts scalefactors over all three windows, so it is
        // divided by 3 to get bands: 9 means 3 bands.
        const int32_t* row = nr_of_sfb_block[preflag ? 2 : 0][block_type == SHORT ? 1 : 0];
        int band = 0;
        for (int k = 0; k < 4; ++k) {
            // Values are drawn up to the widest field the partition can have, so each trial must
            // be codable and the sizing has to return 0. With 3 bits the limit is 7.
            const int limit = (1 << max_slen_mpeg2[preflag ? 2 : 0][k]) - 1;
            std::uniform_int_distribution<int> v(0, limit);
            const int bands = block_type == SHORT ? row[k] / 3 : row[k];
            // band is not reset between partitions; it runs on through the whole block, so each
            // partition picks up where the previous one ended.
            for (int i = 0; i < bands; ++i, ++band) {
                if (block_type == SHORT)
                    for (int w = 0; w < 3; ++w) sf.s[0][0][band][w] = trial % 5 ? v(rng) : 0;
                else
                    sf.l[0][0][band] = trial % 5 ? v(rng) : 0;
            }
        }
        ASSERT_EQ(size_scalefactors_mpeg2(sf, gi, 0, 0), 0);
        int slen[4];
        EXPECT_EQ(decode_mpeg2_compress(gi.scalefac_compress, slen), preflag);
        // Compares addresses: the granule must point at the very table row used, not at a copy
        // with equal contents.
        EXPECT_EQ(gi.partition_counts, row);
        int bits = 0;
        band = 0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(slen[k], gi.slen[k]);
            // row[k] already counts every window of a short block, so it is multiplied by the
            // width directly, unlike the band loops below, which need row[k] / 3.
            bits += row[k] * slen[k];
            const int bands = block_type == SHORT ? row[k] / 3 : row[k];
            for (int i = 0; i < bands; ++i, ++band) {
                if (block_type == SHORT) {
                    for (int w = 0; w < 3; ++w) EXPECT_LT(sf.s[0][0][band][w], 1 << slen[k]);
                } else {
                    // A value fits when it is below 1 << slen. Width 0 gives a limit of 1, so a
                    // partition that is sent with no bits must hold only zeros.
                    EXPECT_LT(sf.l[0][0][band], 1 << slen[k]);
                }
            }
        }
        EXPECT_EQ(gi.scalefactor_bits, bits);
    }
}

// --- pre-emphasis and amplification -------------------------------------------

struct alignas(16) Spectrum {
    float v[576];
};

class ShapingTest : public ::testing::Test {
  protected:
    // Puts every line and every allowed noise at 1.0, so that after a call the values are the
    // applied factors themselves, and every distortion at -20 dB, so that no band is over until a
    // test raises it. It leaves sf and side alone; tests that call it again inside a loop must
    // reset those themselves.
    void SetUp() override {
        ctx.bands = &band_tables[3];
        for (int i = 0; i < 576; ++i) work.v[i] = xrpow.v[i] = 1.0f;
        for (int b = 0; b < 21; ++b) an.l[0][0][b] = 1.0f;
        for (int b = 0; b < 12; ++b)
            for (int w = 0; w < 3; ++w) an.s[0][0][b][w] = 1.0f;
        for (float& d : dist.l) d = -20.0f;
        // Distortion is indexed by window and then band, while the short members of AllowedNoise
        // and ScalefactorSet take the band first and the window last. Swapping the two would
        // address a different band.
        for (auto& row : dist.s)
            for (float& d : row) d = -20.0f;
    }
    // Replaces the whole GranuleInfo, so preflag and any band layout changes have to be set after
    // this call.
    void use_block(int bt) { side.gr[0][0] = granule(bt); }

    NoiseContext ctx;
    // xrpow follows work to the power 0.75. Whenever a band of work is scaled by f, its lines in
    // xrpow must be scaled by f^0.75, or quantization would see a different spectrum from the one
    // whose noise is measured.
    Spectrum work, xrpow;
    AllowedNoise an{};
    BandDistortion dist{};
    SideInfo side{};
    ScalefactorSet sf{};
};

TEST_F(ShapingTest, PreemphasisNeedsTheFourTopBandsDistorted) {
    use_block(NORM);
    dist.l[17] = dist.l[18] = dist.l[19] = 1.0f;
    dist.l[20] = 0.0f;  // 0 dB is not distorted
    EXPECT_EQ(try_preemphasis(ctx, work.v, xrpow.v, an, 0, 0, side, dist), 0);
    EXPECT_EQ(side.gr[0][0].preflag, 0);
    // A refused pre-emphasis must leave the spectrum as it was, not only the flag.
    EXPECT_EQ(work.v[575], 1.0f);
}

TEST_F(ShapingTest, PreemphasisScalesHighBandsOnce) {
    use_block(NORM);
    // All four bands, 17 to 20, are above 0 dB, which is the condition for pre-emphasis to switch
    // on.
    for (int b = 17; b <= 20; ++b) dist.l[b] = 0.5f;
    ASSERT_EQ(try_preemphasis(ctx, work.v, xrpow.v, an, 0, 0, side, dist), 1);
    EXPECT_EQ(side.gr[0][0].preflag, 1);
    const BandTable& bt = band_tables[3];
    for (int b = 0; b < 21; ++b) {
        // Pre-emphasis acts like pretab[b] scalefactor steps of sqrt(2) each. For an entry of 2, p
        // is 2: work doubles, the allowed noise rises by p * p = 4 because it is an energy, and
        // xrpow grows by 2^0.75, about 1.68. An entry of 0 leaves the band unchanged.
        const double p = std::exp2(pretab[b] / 2.0);
        EXPECT_NEAR(an.l[0][0][b], p * p, 1e-5) << b;
        EXPECT_NEAR(work.v[bt.l[b]], p, 1e-6) << b;
        // Looks at the last line of the band where the work check takes the first one, so between
        // them both ends of the range are covered.
        EXPECT_NEAR(xrpow.v[bt.l[b + 1] - 1], std::pow(p, 0.75), 1e-6) << b;
    }
    for (int b = 0; b < 21; ++b)
        EXPECT_EQ(sf.l[0][0][b], 0);  // carried by preflag, not scalefactors
    // Never twice.
    EXPECT_EQ(try_preemphasis(ctx, work.v, xrpow.v, an, 0, 0, side, dist), 0);
    EXPECT_NEAR(work.v[575], 1.0, 1e-6);
}

TEST_F(ShapingTest, PreemphasisNeverOnShortBlocks) {
    use_block(SHORT);
    // The four top bands are well over here, so the refusal can come only from the block type.
    for (float& d : dist.l) d = 5.0f;
    EXPECT_EQ(try_preemphasis(ctx, work.v, xrpow.v, an, 0, 0, side, dist), 0);
    EXPECT_EQ(side.gr[0][0].preflag, 0);
}

TEST_F(ShapingTest, AmplifiesExactlyTheDistortedLongBands) {
    use_block(NORM);
    dist.l[3] = 0.1f;
    dist.l[9] = 7.0f;
    // Exactly 0 dB means the noise equals the allowance. The comparison is strict, so band 4 must
    // not be amplified or counted.
    dist.l[4] = 0.0f;
    dist.s[0][5] = 9.0f;  // short distortion of a long block is ignored
    EXPECT_EQ(amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist), 2);
    const BandTable& bt = band_tables[3];
    for (int b = 0; b < 21; ++b) {
        const bool amp = b == 3 || b == 9;
        EXPECT_EQ(sf.l[0][0][b], amp ? 1 : 0) << b;
        // Scaling lines by sqrt(2) scales their energy by 2, so the allowance doubles with it.
        // That keeps the allowed noise relative to the signal the same in the amplified domain.
        EXPECT_FLOAT_EQ(an.l[0][0][b], amp ? 2.0f : 1.0f);
        EXPECT_NEAR(work.v[bt.l[b]], amp ? std::sqrt(2.0) : 1.0, 1e-6);
        // The exponent is 0.5 * 0.75 = 0.375, a factor of about 1.2968.
        EXPECT_NEAR(xrpow.v[bt.l[b]], amp ? std::pow(2.0, 0.375) : 1.0, 1e-6);
    }
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) EXPECT_EQ(sf.s[0][0][b][w], 0);
}

// Every line of every amplified long band takes exactly one step and every
// other line of the long bands none, whichever bands are over: neighbours
// (scaled as one run), the first and the last band, all of them, every
// second one; in a mixed block only its long bands count.
TEST_F(ShapingTest, OneStepScalesExactlyTheLinesOfTheOverBands) {
    // Bit b puts band b over: 0x18 marks bands 3 and 4, and 0xC0 marks 6 and 7, the last long
    // bands of the mixed layout below.
    const uint32_t patterns[] = {0x000018u, 0x000001u, 0x100000u, 0x1FFFFFu,
                                 0x155555u, 0x0F00F3u, 0x180001u, 0x0000C0u};
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.01f, 40.0f);
    const BandTable& bt = band_tables[3];
    for (int mixed = 0; mixed < 2; ++mixed) {
        for (uint32_t over : patterns) {
            // Starts each pattern afresh, because every call doubles allowed noise in place and
            // the checks below expect exactly 1 or 2. The scalefactors are cleared separately,
            // since SetUp does not touch them.
            SetUp();
            sf = ScalefactorSet{};
            use_block(NORM);
            GranuleInfo& gi = side.gr[0][0];
            if (mixed) {
                // Long bands 0 to 7 are followed by short bands from 3 on. Only these two fields
                // make the block mixed here; block_type stays NORM.
                gi.long_band_count = 8;
                gi.short_band_first = 3;
            }
            for (int i = 0; i < 576; ++i) {
                work.v[i] = u(rng);
                xrpow.v[i] = u(rng);
            }
            for (int b = 0; b < 21; ++b) dist.l[b] = over >> b & 1 ? 0.5f + 0.1f * b : -3.0f;
            const Spectrum w0 = work, x0 = xrpow;
            uint64_t changed = 0;
            // Drops the bands that a mixed block does not have. With 8 long bands the mask is
            // 0xFF, so 0x180001 shrinks to band 0 alone and 0x100000 to nothing.
            const uint32_t in_block = over & ((1u << gi.long_band_count) - 1);
            if (in_block == 0) continue;  // no band over: those near the worst are amplified
            const int count =
                amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist, &changed);
            // The low bits of the mask are the long bands. In a mixed block the bits above them
            // stand for short bands, so they are masked off here, and the full mask and the count
            // are compared only for pure long blocks.
            EXPECT_EQ(changed & ((1u << gi.long_band_count) - 1), in_block);
            if (!mixed) {
                EXPECT_EQ(count, std::popcount(in_block));
                EXPECT_EQ(changed, in_block);
            }
            for (int b = 0; b < gi.long_band_count; ++b) {
                const bool amp = in_block >> b & 1;
                EXPECT_EQ(sf.l[0][0][b], amp ? 1 : 0) << b;
                EXPECT_EQ(an.l[0][0][b], amp ? 2.0f : 1.0f) << b;
                for (int i = bt.l[b]; i < bt.l[b + 1]; ++i) {
                    // Compares bit patterns, so each line must see one multiplication by exactly
                    // this constant. Scaling a line on the border of two joined bands twice, or in
                    // a different precision, would show up here.
                    ASSERT_EQ(std::bit_cast<uint32_t>(work.v[i]),
                              std::bit_cast<uint32_t>(amp ? w0.v[i] * 1.4142135f : w0.v[i]))
                        << "pattern " << std::hex << over << std::dec << " line " << i;
                    ASSERT_EQ(std::bit_cast<uint32_t>(xrpow.v[i]),
                              std::bit_cast<uint32_t>(amp ? x0.v[i] * 1.2968396f : x0.v[i]))
                        << "pattern " << std::hex << over << std::dec << " line " << i;
                }
            }
            if (!mixed) {
                // Lines above the last scalefactor band have no scalefactor to tell a decoder
                // about the gain, so they must not be scaled even when band 20 is.
                for (int i = bt.l[21]; i < 576; ++i) EXPECT_EQ(work.v[i], w0.v[i]) << i;
            }
        }
    }
}

// Several steps at once: the count follows how far over a band is, the
// values equal that many single steps, and no further step takes a
// scalefactor past what the version codes (MPEG-1 long bands 11 and up hold
// 7; MPEG-2 with pre-emphasis codes bands 11 and up in 2 bits).
TEST_F(ShapingTest, MultiStepAmplificationFollowsTheExcessAndTheScalefactorRange) {
    struct Case {
        // window matters only for SHORT rows, and start is the scalefactor the band already has
        // before the call.
        int version, block, band, window, start, preflag;
        float db;
        int want;
    };
    // With 5 dB per step and at most three steps, 0.5 dB gives 1, 5.5 dB gives 2, and 10.5 or 40
    // dB gives 3. The range then cuts this down: a start of 13 with a maximum of 15 leaves 2, and
    // a start of 5 with a maximum of 7 leaves 2. A band already at 7 still takes its first step,
    // to 8.
    const Case cases[] = {
        {1, NORM, 2, 0, 0, 0, 0.5f, 1},   {1, NORM, 2, 0, 0, 0, 5.5f, 2},
        {1, NORM, 2, 0, 0, 0, 10.5f, 3},  {1, NORM, 2, 0, 0, 0, 40.0f, 3},
        {1, NORM, 2, 0, 13, 0, 40.0f, 2}, {1, NORM, 12, 0, 5, 0, 40.0f, 2},
        {1, NORM, 12, 0, 6, 0, 40.0f, 1}, {1, NORM, 12, 0, 7, 0, 40.0f, 1},  // first step always
        {2, NORM, 12, 0, 0, 1, 40.0f, 3}, {2, NORM, 12, 0, 1, 1, 40.0f, 2},
        {2, NORM, 3, 0, 4, 1, 40.0f, 3},  {1, SHORT, 7, 2, 4, 0, 40.0f, 3},
        {1, SHORT, 7, 2, 5, 0, 6.0f, 2},  {1, SHORT, 7, 2, 6, 0, 40.0f, 1},
    };
    const BandTable& bt = band_tables[3];
    for (const Case& c : cases) {
        an = AllowedNoise{};
        SetUp();
        use_block(c.block);
        side.gr[0][0].preflag = c.preflag;
        sf = ScalefactorSet{};
        Spectrum single_work = work, single_xrpow = xrpow;
        AllowedNoise single_an = an;
        if (c.block == SHORT) {
            sf.s[0][0][c.band][c.window] = c.start;
            dist.s[c.window][c.band] = c.db;
        } else {
            sf.l[0][0][c.band] = c.start;
            dist.l[c.band] = c.db;
        }
        // Taken after the starting scalefactor is set and before any amplification, so both runs
        // begin from identical state.
        ScalefactorSet single_sf = sf;
        // At most three steps per call, one more for each further 5 dB over, and the version whose
        // scalefactor range caps them.
        const AmplifySteps steps{3, 5.0f, c.version};
        uint64_t changed = 0;
        ASSERT_EQ(amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist, &changed,
                                          steps),
                  1);
        const int got = c.block == SHORT ? sf.s[0][0][c.band][c.window] - c.start
                                         : sf.l[0][0][c.band] - c.start;
        EXPECT_EQ(got, c.want) << "version " << c.version << " band " << c.band << " from "
                               << c.start << " at " << c.db << " dB";
        // One band gives one bit and a return value of 1, however many steps it took.
        EXPECT_EQ(std::popcount(changed), 1);
        // The same as that many single steps, to the bit.
        for (int k = 0; k < c.want; ++k)
            amplify_distorted_bands(ctx, single_work.v, single_xrpow.v, single_an, side, single_sf,
                                    0, 0, dist);
        // The single-step calls keep using the same dist, so the band stays over and takes one
        // step in each call. Multiplying once by a combined factor could round differently from
        // repeated multiplication, which is why whole arrays are compared byte for byte.
        EXPECT_EQ(std::memcmp(work.v, single_work.v, sizeof work.v), 0);
        EXPECT_EQ(std::memcmp(xrpow.v, single_xrpow.v, sizeof xrpow.v), 0);
        EXPECT_EQ(std::memcmp(&an, &single_an, sizeof an), 0);
        EXPECT_EQ(std::memcmp(&sf, &single_sf, sizeof sf), 0);
        // The three windows of a short block are interleaved, so line j of window w sits at 3 * j
        // + w. Band 7 of window 2 therefore begins at 3 * bt.s[7] + 2.
        const int first = c.block == SHORT ? 3 * bt.s[c.band] + c.window : bt.l[c.band];
        EXPECT_NEAR(work.v[first], std::pow(std::sqrt(2.0), c.want), 1e-5);
    }
}

// The result is the largest value of the field's width, (1 << bits) - 1: 15, 7 and 3 for 4, 3 and
// 2 bits.
TEST(LargestScalefactor, ByVersionBlockAndPartition) {
    GranuleInfo gi{};
    EXPECT_EQ(largest_scalefactor(1, gi, 10), 15);
    EXPECT_EQ(largest_scalefactor(1, gi, 11), 7);
    gi.preflag = 1;
    EXPECT_EQ(largest_scalefactor(2, gi, 10), 7);  // 3 bits
    EXPECT_EQ(largest_scalefactor(2, gi, 11), 3);  // 2 bits
    gi.preflag = 0;
    EXPECT_EQ(largest_scalefactor(2, gi, 5), 15);
    EXPECT_EQ(largest_scalefactor(2, gi, 11), 7);
    gi.block_type = SHORT;
    EXPECT_EQ(largest_scalefactor(1, gi, 5), 15);
    // Band 6 opens the high group of a short block, the counterpart of long band 11.
    EXPECT_EQ(largest_scalefactor(1, gi, 6), 7);
    EXPECT_EQ(largest_scalefactor(2, gi, 5), 15);  // 9 windows = 3 bands per partition
    EXPECT_EQ(largest_scalefactor(2, gi, 6), 7);
}

TEST_F(ShapingTest, WithoutDistortionAmplifiesBandsWithinFivePercentOfTheWorst) {
    use_block(NORM);
    dist.l[5] = -10.0f;  // the worst band
    dist.l[6] = -10.4f;  // within 5 %
    dist.l[7] = -10.6f;  // beyond
    // With nothing above 0 dB the limit follows the worst band: 5 % of 10 dB puts it at -10.5 dB.
    // Band 6 at -10.4 passes, band 7 at -10.6 does not, and the rest lie at -20, so two bands are
    // amplified.
    EXPECT_EQ(amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist), 2);
    EXPECT_EQ(sf.l[0][0][5], 1);
    EXPECT_EQ(sf.l[0][0][6], 1);
    EXPECT_EQ(sf.l[0][0][7], 0);
}

TEST_F(ShapingTest, ShortBlockAmplifiesPerWindowAndLeavesLongScalefactors) {
    use_block(SHORT);
    dist.s[1][4] = 2.0f;
    // A large long-band distortion that a short block has to ignore; acting on it would change a
    // long scalefactor and raise the count above 1.
    dist.l[4] = 30.0f;
    EXPECT_EQ(amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist), 1);
    EXPECT_EQ(sf.s[0][0][4][1], 1);
    EXPECT_EQ(sf.s[0][0][4][0], 0);
    EXPECT_FLOAT_EQ(an.s[0][0][4][1], 2.0f);
    for (int b = 0; b < 22; ++b) EXPECT_EQ(sf.l[0][0][b], 0);
    const BandTable& bt = band_tables[3];
    // Window 1 owns every third line, starting at offset 1. The lines next to it belong to windows
    // 0 and 2 of the same band and must keep their value exactly.
    for (int j = bt.s[4]; j < bt.s[5]; ++j) {
        EXPECT_NEAR(work.v[3 * j + 1], std::sqrt(2.0), 1e-6);
        EXPECT_EQ(work.v[3 * j], 1.0f);
        EXPECT_EQ(work.v[3 * j + 2], 1.0f);
    }
}

TEST(AllBandsAmplified, LooksOnlyAtTheBandsOfTheBlockType) {
    ScalefactorSet sf{};
    GranuleInfo lg = granule(NORM), sh = granule(SHORT);
    for (int b = 0; b < 21; ++b) sf.l[1][1][b] = 1;
    EXPECT_EQ(all_bands_amplified(sf, lg, 1, 1), 1);
    // The long scalefactors are all set but the short ones are still zero, so the answer for a
    // short block must be no.
    EXPECT_EQ(all_bands_amplified(sf, sh, 1, 1), 0);
    sf.l[1][1][20] = 0;
    EXPECT_EQ(all_bands_amplified(sf, lg, 1, 1), 0);
    for (int b = 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) sf.s[1][1][b][w] = 2;
    EXPECT_EQ(all_bands_amplified(sf, sh, 1, 1), 1);
    // One zero in the last window of the last band is enough to turn the result back, which checks
    // that the scan reaches the end.
    sf.s[1][1][11][2] = 0;
    EXPECT_EQ(all_bands_amplified(sf, sh, 1, 1), 0);
}

// --- noise measurement ---------------------------------------------------------

TEST(MeasureNoise, AveragesOverBandsAndOverDistortedBands) {
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    const BandTable& bt = band_tables[3];
    Spectrum work{};
    int32_t q[576] = {};
    AllowedNoise an{};
    // Quantized all zero: the noise of a band is its energy. Lines of 1.0 give
    // noise = width, so r = 1 / allowed.
    for (int i = 0; i < 576; ++i) work.v[i] = 1.0f;
    const double ratio[21] = {2.0, 10.0, 0.0009, 0.0011};
    // The allowance is the reciprocal of the wanted ratio, since the mean noise per line is 1.
    // Bands 4 to 20 get a ratio of 1e-6, far below the floor, and so count as -30 dB each.
    for (int b = 0; b < 21; ++b)
        an.l[0][1][b] = static_cast<float>(1.0 / (b < 4 ? ratio[b] : 1e-6));
    GranuleInfo gi = granule(NORM);
    BandDistortion dist;
    const NoiseSummary s = measure_noise(ctx, work.v, q, gi, dist, an, 0, 1);
    const double d0 = 10 * std::log10(2.0), d3 = 10 * std::log10(0.0011);
    EXPECT_EQ(s.over, 2);
    // Averaged over the two distorted bands only: (3.01 + 10) / 2 is about 6.51 dB.
    EXPECT_NEAR(s.over_noise, (d0 + 10.0) / 2, 1e-4);
    EXPECT_NEAR(s.max_noise, 10.0, 1e-4);
    // Averaged over all 21 bands. Eighteen of them sit at the -30 dB floor, band 2 and bands 4 to
    // 20, so the total is strongly negative, about -26.5 dB, although two bands are over.
    EXPECT_NEAR(s.tot_noise, (d0 + 10.0 + d3 - 30.0 * 18) / 21, 1e-4);
    EXPECT_NEAR(dist.l[0], d0, 1e-4);
    EXPECT_EQ(dist.l[2], -30.0f);  // at or below 0.001
    EXPECT_NEAR(dist.l[3], d3, 1e-4);
    (void)bt;

    // One distorted band and one measured band: plain values, no division.
    for (int b = 0; b < 21; ++b) an.l[0][1][b] = 1e6f;
    an.l[0][1][0] = 0.25f;  // r = 4
    GranuleInfo one = gi;
    // Cuts the layout to band 0, while short_band_first stays 12 and adds no short bands. Both
    // averages then have a divisor of 1 and equal the band's own 6.02 dB.
    one.long_band_count = 1;
    const NoiseSummary s1 = measure_noise(ctx, work.v, q, one, dist, an, 0, 1);
    EXPECT_EQ(s1.over, 1);
    EXPECT_NEAR(s1.over_noise, 10 * std::log10(4.0), 1e-4);
    EXPECT_NEAR(s1.tot_noise, 10 * std::log10(4.0), 1e-4);
}

TEST(MeasureNoise, ShortBandsPerWindow) {
    NoiseContext ctx;
    ctx.bands = &band_tables[4];
    const BandTable& bt = band_tables[4];
    Spectrum work{};
    int32_t q[576] = {};
    AllowedNoise an{};
    for (int b = 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) an.s[0][0][b][w] = 1.0f;
    // Window 2 of band 7 carries energy 3 per line: r = 3.
    for (int j = bt.s[7]; j < bt.s[8]; ++j) work.v[3 * j + 2] = std::sqrt(3.0f);
    GranuleInfo gi = granule(SHORT);
    BandDistortion dist;
    const NoiseSummary s = measure_noise(ctx, work.v, q, gi, dist, an, 0, 0);
    EXPECT_EQ(s.over, 1);
    EXPECT_NEAR(dist.s[2][7], 10 * std::log10(3.0), 1e-4);
    // The same band in a neighbouring window has no energy and must stay at the floor; mixing up
    // the interleaved windows would give it some of the noise of window 2.
    EXPECT_EQ(dist.s[1][7], -30.0f);
    // Twelve bands times three windows make 36 entries, one at 4.77 dB and 35 at -30 dB, for an
    // average of about -29 dB.
    EXPECT_NEAR(s.tot_noise, (10 * std::log10(3.0) - 30.0 * 35) / 36, 1e-4);
}

TEST(MeasurePairNoise, MeasuresLeftAndRightOfAMidSidePair) {
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    const BandTable& bt = band_tables[3];
    KernelTable kt = test::quant_kernels();
    Spectrum lr[2];
    std::mt19937 rng(4);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 576; ++i) {
        lr[0].v[i] = n(rng);
        // A tenth of the amplitude is a hundredth of the energy. Against an allowance of 0.05, the
        // left channel averages a ratio near 20, about 13 dB over, and the right one near 0.2,
        // about 7 dB under, so the two channels give clearly different counts.
        lr[1].v[i] = 0.1f * n(rng);
    }
    alignas(16) float src[1152], dst[1152];
    std::memcpy(src, lr[0].v, sizeof lr[0].v);
    std::memcpy(src + 576, lr[1].v, sizeof lr[1].v);
    // The pair function receives the mid/side spectrum, with the second channel 576 lines after
    // the first, yet its results are checked against the original left and right lines. Its noise
    // therefore has to be converted back before it is measured.
    ms_convert_FPU(dst, src);
    int32_t q[1152] = {};  // nothing coded: the noise is the left/right energy itself
    AllowedNoise an{};
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 21; ++b) an.l[0][c][b] = 0.05f;
    GranuleInfo g0 = granule(NORM), g1 = granule(NORM);
    BandDistortion dist;
    NoiseSummary out[2];
    measure_pair_noise(ctx, kt, dst, q, g0, g1, dist, an, 0, out);
    double tot[2] = {0, 0};
    int over[2] = {0, 0};
    for (int b = 0; b < 21; ++b) {
        double d[2];
        for (int c = 0; c < 2; ++c) {
            double e = 0;
            for (int i = bt.l[b]; i < bt.l[b + 1]; ++i) e += double(lr[c].v[i]) * lr[c].v[i];
            const double r = e / ((bt.l[b + 1] - bt.l[b]) * 0.05);
            d[c] = r > 0.001 ? 10 * std::log10(r) : -30.0;
            tot[c] += d[c];
            over[c] += d[c] > 0;
        }
        // One BandDistortion serves both channels, so each band keeps the worse of the two.
        EXPECT_NEAR(dist.l[b], std::max(d[0], d[1]), 1e-3) << b;
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(out[c].over, over[c]);
        EXPECT_NEAR(out[c].tot_noise, tot[c], 1e-2);  // sums, not averages
    }
    EXPECT_GT(out[0].over, out[1].over);
}

// --- thresholds and search start -----------------------------------------------

TEST(BandThresholds, MinimumOfTheHearingThresholdOverEachBand) {
    auto formula = [](double f) {
        f = std::max(f, 0.02);
        const double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                          0.001 * std::pow(f, 4) - 114;
        return std::pow(10.0, db / 10);
    };
    EXPECT_FLOAT_EQ(hearing_threshold(0.0f), static_cast<float>(formula(0.02)));
    for (int version : {0, 1}) {
        for (int sfi = 0; sfi < 3; ++sfi) {
            NoiseContext ctx;
            ctx.bands = &select_band_table(version, sfi);
            compute_band_thresholds(ctx, version, sfi);
            // Sampling rates in kHz, indexed by version and then by sampling frequency index, to
            // match the arguments of select_band_table.
            static const double rates[2][3] = {{22.05, 24, 16}, {44.1, 48, 32}};
            const double rate = rates[version][sfi];
            const BandTable& bt = *ctx.bands;
            for (int b = 0; b < 21; ++b) {
                double m = 1e38;
                for (int i = bt.l[b]; i < bt.l[b + 1]; ++i)
                    m = std::min(m, formula(i * rate / 1152));
                // The tolerance is relative to the threshold, because the values range over many
                // powers of ten and an absolute one would be meaningless for the small ones.
                EXPECT_NEAR(ctx.hearing_threshold_long[b], m, 1e-3 * m) << version << sfi << b;
                EXPECT_FLOAT_EQ(ctx.inv_width_long[b], 1.0f / (bt.l[b + 1] - bt.l[b]));
            }
            for (int b = 0; b < 12; ++b) {
                double m = 1e38;
                for (int i = bt.s[b]; i < bt.s[b + 1]; ++i)
                    m = std::min(m, formula(i * rate / 384));
                EXPECT_NEAR(ctx.hearing_threshold_short[b], m, 1e-3 * m);
            }
        }
    }
}

// The allowed noise made from energies summed once must be the one computed
// directly, bit for bit, at every masking scale and with either long-band variant.
TEST(AllowedNoiseFromEnergies, SameBitsAsComputingItDirectly) {
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    compute_band_thresholds(ctx, 1, 0);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0.001f, 0.5f);
    Spectrum x;
    test::random_spectrum(x.v, rng, 3000.0f, 500);
    PsyRatio ratio;
    for (float& v : ratio.l) v = u(rng);
    for (auto& b : ratio.s)
        for (float& v : b) v = u(rng);
    // The order of additions can differ between the two long-band variants, and with it the last
    // bits of a sum. The energies and the direct computation must therefore share the same kernel
    // table.
    for (auto xmin : {calc_xmin_long_C, calc_xmin_long_3DN}) {
        KernelTable kt = test::portable_kernels();
        kt.calc_xmin_long = xmin;
        for (int bt : {NORM, SHORT}) {
            const GranuleInfo gi = granule(bt);
            BandEnergies en;
            // Computed once for each kernel and block type, then reused for all four scales: the
            // energies do not depend on the masking scale.
            compute_band_energies(ctx, kt, x.v, gi, en);
            for (float scale : {1.0f, 0.37f, 2.9f, 0.0123f}) {
                AllowedNoise a{}, b{};
                compute_allowed_noise(ctx, kt, x.v, ratio, gi, a, 1, 0, scale);
                allowed_noise_from_energies(ctx, en, ratio, gi, b, 1, 0, scale);
                // Compares the whole structures, so writing to a band or channel that only one of
                // the two paths touches also counts as a difference. Both start zeroed for that
                // reason.
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "block " << bt << " scale " << scale;
            }
        }
    }
}

TEST(SpectrumTop, OnePastTheLastNonZeroLine) {
    Spectrum x{};
    EXPECT_EQ(spectrum_top(x.v), 0);
    x.v[0] = 1.0f;
    EXPECT_EQ(spectrum_top(x.v), 1);
    x.v[417] = -2.0f;
    x.v[500] = -0.0f;  // a zero
    EXPECT_EQ(spectrum_top(x.v), 418);
    // Catches a scan that flushes denormals to zero, which would still answer 418.
    x.v[575] = 1e-42f;  // denormal: not zero
    EXPECT_EQ(spectrum_top(x.v), 576);
}

// Leaving out the zero lines from the top on changes no band's noise: the
// same distortions and summary as measuring every line.
TEST(MeasureNoise, ZeroTopLeftOutGivesTheSameResult) {
    std::mt19937 rng(22);
    for (int bt : {NORM, SHORT}) {
        NoiseContext ctx;
        ctx.bands = &band_tables[3];
        // Covers an empty spectrum, a full one and three neighbouring values, so that the cut
        // falls at different places within a band and at different remainders of any vector step.
        for (int top : {0, 1, 37, 200, 301, 302, 303, 575, 576}) {
            Spectrum x;
            test::random_spectrum(x.v, rng, 20.0f, top);
            int32_t q[576];
            // Zero lines quantize to zero, so everything from the top on is zero in both arrays,
            // as measure_noise requires of the lines it skips.
            for (int i = 0; i < 576; ++i)
                q[i] = static_cast<int32_t>(std::nearbyint(std::pow(std::fabs(x.v[i]), 0.75f)));
            AllowedNoise an{};
            for (int b = 0; b < 21; ++b) an.l[0][0][b] = 0.05f * static_cast<float>(b + 1);
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w)
                    an.s[0][0][b][w] = 0.07f * static_cast<float>(b + w + 1);
            GranuleInfo gi = granule(bt);
            BandDistortion da, db;
            // The memcmp below covers the whole structure, including the bands this block type
            // does not weigh, so those must start out equal.
            std::memset(&da, 0, sizeof da);
            std::memset(&db, 0, sizeof db);
            ASSERT_LE(spectrum_top(x.v), top);
            const NoiseSummary a = measure_noise(ctx, x.v, q, gi, da, an, 0, 0, 576);
            const NoiseSummary b = measure_noise(ctx, x.v, q, gi, db, an, 0, 0, spectrum_top(x.v));
            EXPECT_EQ(a.over, b.over);
            // Comparing the bits demands the identical float, with no tolerance and with the sign
            // of a zero included.
            EXPECT_EQ(std::bit_cast<uint32_t>(a.over_noise), std::bit_cast<uint32_t>(b.over_noise));
            EXPECT_EQ(std::bit_cast<uint32_t>(a.tot_noise), std::bit_cast<uint32_t>(b.tot_noise));
            EXPECT_EQ(std::bit_cast<uint32_t>(a.max_noise), std::bit_cast<uint32_t>(b.max_noise));
            EXPECT_EQ(std::memcmp(&da, &db, sizeof da), 0) << "block " << bt << " top " << top;
        }
    }
}

// After an amplification at an unchanged step, measuring and weighing only
// the bands the amplification reports changed gives every band's sum and
// decibels bit for bit: the reported bits must name exactly the scaled
// bands, window by window for short blocks.
TEST(RemeasureBandNoise, ChangedBandsOnlyGiveTheFullMeasurement) {
    std::mt19937 rng(23);
    for (int bt : {NORM, SHORT}) {
        for (int round = 0; round < 6; ++round) {
            NoiseContext ctx;
            ctx.bands = &band_tables[3];
            Spectrum work, xrpow;
            test::random_spectrum(work.v, rng, 30.0f, 500);
            calc_pow075_NONE(work.v, xrpow.v);
            SideInfo side{};
            side.gr[0][0] = granule(bt);
            GranuleInfo& gi = side.gr[0][0];
            // Six steps, -12, -9, -6, -3, 0 and 3, so the quantization ranges from fine to coarse.
            gi.quantizer_step = -12 + 3 * round;
            int32_t q[576];
            quantize_xrpow_FPU(xrpow.v, q, gi);
            BandNoise kept;
            // The state before amplification. Only the changed entries of kept will be refreshed
            // later, so every other entry has to remain valid from this point on.
            measure_band_noise(ctx, work.v, q, gi, 576, kept);
            AllowedNoise an{};
            for (int b = 0; b < 21; ++b) an.l[0][0][b] = 0.02f * static_cast<float>(b + 1);
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w)
                    an.s[0][0][b][w] = 0.03f * static_cast<float>(b + w + 1);
            // Must be weighed before the amplification doubles the allowed noise, since it plays
            // the part of the earlier decibels that the partial reweighing builds on.
            BandDistortion weighed{};
            weigh_band_noise(ctx, kept, gi, weighed, an, 0, 0);

            BandDistortion dist{};
            for (float& d : dist.l) d = -20.0f;
            for (auto& row : dist.s)
                for (float& d : row) d = -20.0f;
            // A different few bands over in each round.
            for (int k = 0; k < 3; ++k) {
                // In round 1 this marks long bands 5, 12 and 19, and short bands 1, 6 and 11 in
                // windows 0, 1 and 2. The three choices never coincide, and the block type decides
                // which set counts.
                dist.l[(5 * round + 7 * k) % 21] = 3.0f;
                dist.s[k][(round + 5 * k) % 12] = 2.0f;
            }
            ScalefactorSet sf{};
            uint64_t changed = 0;
            const int count =
                amplify_distorted_bands(ctx, work.v, xrpow.v, an, side, sf, 0, 0, dist, &changed);
            ASSERT_EQ(std::popcount(changed), count);
            // The amplified xrpow has to be quantized again before measuring, at the same
            // quantizer_step. A new step would alter the noise of all bands and make the kept sums
            // stale.
            quantize_xrpow_FPU(xrpow.v, q, gi);

            BandNoise full;
            measure_band_noise(ctx, work.v, q, gi, 576, full);
            remeasure_band_noise(ctx, work.v, q, gi, 576, changed, kept);
            ASSERT_EQ(kept.n, full.n);
            int differ = 0;
            for (int k = 0; k < full.n; ++k) {
                EXPECT_EQ(std::bit_cast<uint32_t>(kept.v[k]), std::bit_cast<uint32_t>(full.v[k]))
                    << "block " << bt << " round " << round << " band " << k;
                // Bit k refers to entry k of BandNoise::v. Since the mask has exactly count bits
                // set, finding all of them below full.n also shows that none points past the last
                // band.
                differ += (changed >> k & 1) != 0;
            }
            EXPECT_EQ(differ, count);

            // The decibels too: the allowed noise of the scaled bands moved with them.
            BandDistortion direct{};
            const NoiseSummary a = weigh_band_noise(ctx, full, gi, direct, an, 0, 0);
            // weighed is updated in place: only the changed bands get new decibels, from the new
            // noise and the doubled allowance, while the summary has to cover all bands.
            const NoiseSummary b = reweigh_band_noise(ctx, kept, gi, weighed, an, 0, 0, changed);
            EXPECT_EQ(a.over, b.over);
            EXPECT_EQ(std::bit_cast<uint32_t>(a.over_noise), std::bit_cast<uint32_t>(b.over_noise));
            EXPECT_EQ(std::bit_cast<uint32_t>(a.tot_noise), std::bit_cast<uint32_t>(b.tot_noise));
            EXPECT_EQ(std::bit_cast<uint32_t>(a.max_noise), std::bit_cast<uint32_t>(b.max_noise));
            EXPECT_EQ(std::memcmp(&direct, &weighed, sizeof direct), 0) << "block " << bt;
        }
    }
}

// Weighing only the over bands gives the full weighing's over count, over
// noise and over-band decibels bit for bit, 0 dB for every other band, and
// the sign of the total and largest noise. Noise right at the allowance, one
// step either side of it, zero, infinite and NaN are among the bands, and a
// reweighing of a few bands agrees as well.
TEST(WeighOverBands, AgreesWithTheFullWeighingWhereTheSearchLooks) {
    std::mt19937 rng(29);
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    const BandTable& bt = band_tables[3];
    for (int block : {NORM, SHORT}) {
        for (int round = 0; round < 40; ++round) {
            const GranuleInfo gi = granule(block);
            AllowedNoise an{};
            BandNoise noise;
            int n = 0;
            const auto pick = [&](int width, float allowed) {
                // The product is formed in double and then rounded to float, so the ratio
                // recovered from it may land exactly on 1 or just to either side, the spot where a
                // band turns from allowed to over.
                const float at = static_cast<float>(static_cast<double>(width) * allowed);
                switch (rng() % 9) {
                    case 0:
                        return at;  // ratio 1 or a hair off it
                    case 1:
                        return std::nextafter(at, 1e30f);
                    case 2:
                        return std::nextafter(at, 0.0f);
                    case 3:
                        return 0.0f;
                    case 4:
                        // Infinity appears in round 7 only and NaN in round 9 only. The other
                        // rounds use 3 times the allowance, about 4.8 dB over, and a ninth of it,
                        // about 9.5 dB under, so most rounds still compare finite sums.
                        return round == 7 ? std::numeric_limits<float>::infinity() : at * 3.0f;
                    case 5:
                        return round == 9 ? std::numeric_limits<float>::quiet_NaN() : at / 9.0f;
                    default:
                        // Ratios from 0.0005 to 40 reach from below the -30 dB floor to about 16
                        // dB over.
                        return at * std::uniform_real_distribution<float>(0.0005f, 40.0f)(rng);
                }
            };
            for (int b = 0; b < gi.long_band_count; ++b, ++n) {
                an.l[0][0][b] = std::uniform_real_distribution<float>(1e-4f, 3.0f)(rng);
                noise.v[n] = pick(bt.l[b + 1] - bt.l[b], an.l[0][0][b]);
            }
            for (int w = 0; w < 3; ++w)
                for (int b = gi.short_band_first; b < 12; ++b, ++n) {
                    // Entries of noise.v run through all bands of one window before the next, so
                    // in a short block band b of window w is entry 12 * w + b. The allowed noise
                    // is indexed the other way round.
                    an.s[0][0][b][w] = std::uniform_real_distribution<float>(1e-4f, 3.0f)(rng);
                    noise.v[n] = pick(bt.s[b + 1] - bt.s[b], an.s[0][0][b][w]);
                }
            noise.n = n;
            BandDistortion full{}, over{};
            const NoiseSummary a = weigh_band_noise(ctx, noise, gi, full, an, 0, 0);
            const NoiseSummary b =
                weigh_band_noise(ctx, noise, gi, over, an, 0, 0, NoiseDetail::kOverBands);
            const auto same_sums = [&](const NoiseSummary& x, const NoiseSummary& y,
                                       const char* what) {
                EXPECT_EQ(x.over, y.over) << what << " round " << round;
                EXPECT_EQ(std::bit_cast<uint32_t>(x.over_noise),
                          std::bit_cast<uint32_t>(y.over_noise))
                    << what << " round " << round;
                EXPECT_EQ(x.max_noise > 0.0f, y.max_noise > 0.0f) << what;
                // Only the over-bands total has to be positive when a band is over. The full total
                // may be negative even then, as one band at 10 dB among many at -30 dB still
                // averages below zero, so it is checked only when nothing is over.
                EXPECT_EQ(x.over > 0, y.tot_noise > 0.0f) << what;
                if (x.over == 0) {
                    EXPECT_LE(x.tot_noise, 0.0f) << what;
                }
            };
            same_sums(a, b, "weigh");
            const auto same_bands = [&](const BandDistortion& f, const BandDistortion& o) {
                for (int k = 0; k < gi.long_band_count; ++k) {
                    // NaN is not greater than 0, so such a band is expected as 0 dB. The
                    // comparison is on bits, which makes the expected value a positive zero.
                    const float want = f.l[k] > 0.0f ? f.l[k] : 0.0f;
                    EXPECT_EQ(std::bit_cast<uint32_t>(o.l[k]), std::bit_cast<uint32_t>(want))
                        << "long band " << k << " round " << round;
                }
                for (int w = 0; w < 3; ++w)
                    for (int k = gi.short_band_first; k < 12; ++k) {
                        const float want = f.s[w][k] > 0.0f ? f.s[w][k] : 0.0f;
                        EXPECT_EQ(std::bit_cast<uint32_t>(o.s[w][k]), std::bit_cast<uint32_t>(want))
                            << "short band " << k << " window " << w << " round " << round;
                    }
            };
            same_bands(full, over);

            // A few bands get new noise and are weighed again.
            uint64_t changed = 0;
            // The same entry may be drawn twice; its noise is then scaled twice while its bit is
            // set once, so between one and four bands change. A noise of zero stays zero.
            for (int k = 0; k < 4; ++k) {
                const int j = static_cast<int>(rng() % static_cast<unsigned>(n));
                changed |= uint64_t{1} << j;
                noise.v[j] *= std::uniform_real_distribution<float>(0.1f, 10.0f)(rng);
            }
            // full and over still hold the decibels of the first weighing, and each is reweighed
            // at its own level of detail. The bands outside changed are taken from there, so the
            // two structures must not be swapped or cleared in between.
            const NoiseSummary c = reweigh_band_noise(ctx, noise, gi, full, an, 0, 0, changed);
            const NoiseSummary d = reweigh_band_noise(ctx, noise, gi, over, an, 0, 0, changed,
                                                      NoiseDetail::kOverBands);
            same_sums(c, d, "reweigh");
            same_bands(full, over);
        }
    }
}

TEST(StartChannelSearch, ClearsSearchFieldsAndUsesTheChosenSpectrum) {
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    compute_band_thresholds(ctx, 1, 0);
    KernelTable kt = test::quant_kernels();
    Spectrum work{}, unconverted{};
    for (int i = 0; i < 576; ++i) {
        work.v[i] = 1.0f;
        unconverted.v[i] = 10.0f;
    }
    PsyRatio ratio{};
    for (float& r : ratio.l) r = 0.01f;
    SideInfo side{};
    GranuleInfo& gi = side.gr[1][1];
    gi = granule(STOP);
    // Stale values from an earlier search. They differ from what the start must leave behind, so a
    // field that is not cleared is noticed.
    gi.quantizer_step = 17;
    gi.part2_3_length = 999;
    gi.preflag = 1;
    gi.table_select[2] = 9;
    gi.scalefactor_bits = 44;
    gi.global_gain = 123;
    gi.slen[3] = 2;
    ScalefactorSet sf{};
    sf.l[1][1][5] = 3;
    sf.s[1][1][2][1] = 4;
    AllowedNoise a1{}, a2{};
    start_channel_search(ctx, kt, work.v, unconverted.v, a1, sf, 1, side, ratio, 1, 0, 1.0f);
    EXPECT_EQ(gi.quantizer_step, 0);
    EXPECT_EQ(gi.part2_3_length, 0);
    EXPECT_EQ(gi.preflag, 0);
    EXPECT_EQ(gi.table_select[2], 0);
    EXPECT_EQ(gi.scalefactor_bits, 0);
    EXPECT_EQ(gi.slen[3], 0);
    // Points to the layout for long blocks without pre-emphasis, consistent with preflag having
    // been cleared.
    EXPECT_EQ(gi.partition_counts, nr_of_sfb_block[0][0]);
    EXPECT_EQ(gi.global_gain, 123);  // kept
    EXPECT_EQ(gi.block_type, STOP);  // kept
    EXPECT_EQ(sf.l[1][1][5], 0);
    EXPECT_EQ(sf.s[1][1][2][1], 0);
    // The flag before the scale selects the spectrum: 0 takes work, 1 takes unconverted. Mean
    // energies per line are 1 and 100, so with a ratio of 0.01 the allowance is 0.01 from the
    // first call and 1.0 from this one.
    start_channel_search(ctx, kt, work.v, unconverted.v, a2, sf, 1, side, ratio, 1, 1, 1.0f);
    // Band 10 is far above the hearing threshold: allowed noise scales with energy.
    EXPECT_NEAR(a1.l[1][1][10], 0.01f, 1e-6);
    EXPECT_NEAR(a2.l[1][1][10], 1.0f, 1e-4);
}

// Every form of the weighing's decibels gives the one-ratio form's floats,
// whatever the count (the vector steps' tails) and where a ratio lies: at or
// below the -30 dB floor, next to 1, across the octaves, out of the table's
// range (infinite, huge) and not a number, alone or beside ordinary ones.
TEST(DistortionDecibels, EveryFormGivesTheOneRatioFormsFloats) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> octave(-40.0, 40.0);
    std::vector<double> r;
    for (double v :
         {0.0, 0.001, std::nextafter(0.001, 1.0), 1.0, std::nextafter(1.0, 0.0),
          std::nextafter(1.0, 2.0), 2.0, 0.5, 1.0e300, 1.0e-300,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -1.0})
        r.push_back(v);
    // Exponents from -40 to 40 give ratios from about -120 dB to +120 dB, so many lie under the
    // floor and the rest are spread over forty octaves.
    for (int i = 0; i < 200; ++i) r.push_back(std::exp2(octave(rng)));
    // A run of ordinary ratios, then one out of range in every position of a group of four.
    for (int k = 0; k < 8; ++k) {
        // Each run is eight entries long, so for a given start the odd one always has the same
        // position modulo four. They sit at indices 220, 228 and so on; starts 0 to 3 move them to
        // positions 0, 3, 2 and 1 of a group.
        for (int i = 0; i < 7; ++i) r.push_back(1.0 + i);
        r.push_back(k % 2 ? 2.0e300 : std::numeric_limits<double>::infinity());
    }
    const CpuFeatures f = cpu_detect();
    for (int start : {0, 1, 2, 3})
        for (int n : {0, 1, 2, 3, 4, 5, 7, 42, 72, int(r.size()) - start}) {
            std::vector<float> want(n), got(n);
            // The reference floats. Reading from r.data() + start also shifts the alignment of the
            // input, so vector forms have to cope with unaligned doubles.
            distortion_db_all_C(r.data() + start, want.data(), n);
            for (const auto& e : band_noise_variants) {
                // Leaves out a form unless the processor has every feature it needs; executing it
                // anyway could stop the program with an illegal instruction.
                if ((f & e.needs) != e.needs) continue;
                // A value that no ratio in the list produces, so an element that a form skips, in
                // its tail for instance, shows as a mismatch instead of keeping a correct result
                // from the previous form.
                std::fill(got.begin(), got.end(), 12345.0f);
                e.fn.distortion_db_all(r.data() + start, got.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
                        << e.also << ": ratio " << r[start + i] << " at " << i << " of " << n;
            }
        }
}

}  // namespace
}  // namespace vantrel

// Scalefactor band tables and the scalefactor constants, checked against
// the decoder's view of the bands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bitstream/stream_harness.h"
#include "model/granule.h"
#include "support/decoder.h"

namespace vantrel {
namespace {

TEST(BandTables, SelectionAndShape) {
    for (int version = 0; version < 2; ++version) {
        for (int sfreq = 0; sfreq < 3; ++sfreq) {
            const BandTable& t = select_band_table(version, sfreq);
            EXPECT_EQ(&t, &band_tables[version * 3 + sfreq]);
            EXPECT_EQ(t.l[0], 0);
            EXPECT_EQ(t.l[22], 576);
            EXPECT_EQ(t.s[0], 0);
            EXPECT_EQ(t.s[13], 192);
            for (int b = 0; b < 22; ++b) {
                EXPECT_LT(t.l[b], t.l[b + 1]);
                EXPECT_EQ(t.l[b] % 2, 0);  // bands hold whole pairs
            }
            for (int b = 0; b < 13; ++b) {
                EXPECT_LT(t.s[b], t.s[b + 1]);
                EXPECT_EQ(t.s[b] % 2, 0);
            }
            EXPECT_EQ(t.s[3], 12);  // region 1 of short blocks starts at 36 lines
        }
    }
    const BandTable& t48 = select_band_table(1, 1);
    EXPECT_EQ(t48.l[20], 330);
    EXPECT_EQ(t48.l[21], 384);
    EXPECT_EQ(t48.s[11], 100);
    EXPECT_EQ(t48.s[12], 126);
    const BandTable& t24 = select_band_table(0, 1);
    EXPECT_EQ(t24.l[19], 394);
    EXPECT_EQ(t24.l[20], 464);
    EXPECT_EQ(t24.l[21], 540);
    // The first 44.1 kHz bands are four lines wide; MPEG-2 bands six.
    EXPECT_EQ(select_band_table(1, 0).l[1], 4);
    EXPECT_EQ(select_band_table(0, 0).l[1], 6);
}

TEST(ScalefactorTables, DerivedTablesFollowTheirFormulas) {
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(scalefactor_bits_long[c], 11 * slen1_table[c] + 10 * slen2_table[c]) << c;
        EXPECT_EQ(scalefactor_bits_short[c], 18 * slen1_table[c] + 18 * slen2_table[c]) << c;
    }
    for (int b = 0; b < 21; ++b) {
        EXPECT_FLOAT_EQ(pretab_factor[b], static_cast<float>(std::pow(2.0, pretab[b] / 2.0))) << b;
        EXPECT_FLOAT_EQ(pretab_factor34[b],
                        static_cast<float>(std::pow(2.0, 3.0 * pretab[b] / 8.0)))
            << b;
    }
    for (int v = 0; v < 16; ++v) {
        // The fewest bits that hold v.
        int bits = 0;
        while ((1 << bits) <= v) ++bits;
        EXPECT_EQ(slen_for_value[v], bits) << v;
    }
    for (int t = 0; t < 6; ++t) {
        int sum_long = 0, sum_short = 0;
        for (int k = 0; k < 4; ++k) {
            sum_long += nr_of_sfb_block[t][0][k];
            sum_short += nr_of_sfb_block[t][1][k];
            EXPECT_EQ(nr_of_sfb_block[t][1][k] % 3, 0);
        }
        EXPECT_EQ(sum_long, 21) << t;
        EXPECT_EQ(sum_short, 36) << t;
    }
}

// A scalefactor s on band b scales its lines by 2^(-s/2), the same as
// lowering global_gain by 2s. Lines at both edges of band b, with every
// other band given a different scalefactor, decode exactly like the same
// lines with no scalefactors and global_gain - 2s only if the decoder puts
// both lines in band b: the decoder's view of each boundary.
TEST(BandTables, DecoderAgreesOnEveryBoundary) {
    auto pattern = [](int b) { return 1 + (b * 5) % 7; };  // 1..7, neighbours differ
    for (int version = 0; version < 2; ++version) {
        for (int sfreq = 0; sfreq < 3; ++sfreq) {
            const BandTable& t = select_band_table(version, sfreq);
            const int granules = version == 1 ? 2 : 1;
            for (int short_blocks = 0; short_blocks < 2; ++short_blocks) {
                std::vector<test::GranuleSpec> scaled, plain;
                const int nbands = short_blocks ? 12 : 21;
                for (int b = 0; b < nbands; ++b) {
                    test::GranuleSpec g;
                    g.block_type = short_blocks ? 2 : 0;
                    g.global_gain = 190;
                    if (short_blocks) {
                        for (int w = 0; w < 3; ++w) {
                            g.q[3 * t.s[b] + w] = 5;
                            g.q[3 * (t.s[b + 1] - 1) + w] = -5;
                        }
                    } else {
                        g.q[t.l[b]] = 5;
                        g.q[t.l[b + 1] - 1] = -5;
                    }
                    test::GranuleSpec p = g;
                    p.global_gain = 190 - 2 * pattern(b);
                    plain.push_back(p);
                    g.scalefac_compress = 15;          // MPEG-1: 4 and 3 bits
                    const int slen[4] = {4, 4, 3, 3};  // MPEG-2, partition table 0
                    for (int k = 0; k < 4; ++k) g.slen[k] = slen[k];
                    for (int k = 0; k < 21; ++k) g.sf_l[k] = pattern(k);
                    for (int k = 0; k < 12; ++k)
                        for (int w = 0; w < 3; ++w) g.sf_s[k][w] = pattern(k);
                    scaled.push_back(g);
                }
                auto encode = [&](const std::vector<test::GranuleSpec>& gs) {
                    test::StreamHarness h(version, sfreq, 1, 14);
                    for (size_t i = 0; i < gs.size(); i += granules) {
                        test::FrameSpec f;
                        for (int gr = 0; gr < granules; ++gr)
                            if (i + gr < gs.size()) f.gr[gr][0] = gs[i + gr];
                        h.add(f);
                    }
                    h.add(test::FrameSpec{});
                    return test::decode_mp3_bytes(h.finish());
                };
                const test::DecodeResult a = encode(scaled);
                const test::DecodeResult b = encode(plain);
                const std::string at = "version " + std::to_string(version) + " sfreq " +
                                       std::to_string(sfreq) + (short_blocks ? " short" : " long");
                EXPECT_TRUE(a.ok) << at << ": " << a.diagnostics;
                EXPECT_TRUE(b.ok) << at << ": " << b.diagnostics;
                EXPECT_GT(a.pcm.size(), 0u) << at;
                EXPECT_TRUE(a.pcm == b.pcm) << at;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel

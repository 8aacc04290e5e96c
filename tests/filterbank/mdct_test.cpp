// MDCT and alias reduction against the standard's direct formulas, the
// decoder's inverse butterflies and the edge cases of block switching.
#include "filterbank/mdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filterbank/filterbank.h"
#include "filterbank/reference.h"

namespace vantrel {
namespace {

using BlockTypes = int32_t[2][2];

// Subband sample streams per channel, slot-major as the filterbank writes them.
struct Streams {
    int granules;
    int channels;
    std::vector<std::vector<float>> slots;  // [ch][32 * slot + m], all frames
    float at(int ch, int slot, int m) const { return slot < 0 ? 0.0f : slots[ch][32 * slot + m]; }
};

enum class Fill { random, constant, alternating, checkerboard, sparse };

Streams make_streams(int granules, int channels, int frames, uint32_t seed, Fill fill) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Streams s{granules, channels, {}};
    s.slots.resize(channels);
    for (auto& c : s.slots) {
        c.resize(static_cast<size_t>(576) * granules * frames);
        for (size_t i = 0; i < c.size(); ++i) {
            const size_t slot = i / 32;
            const size_t band = i % 32;
            switch (fill) {
                case Fill::random:
                    c[i] = dist(rng);
                    break;
                case Fill::constant:
                    c[i] = -1.0f;
                    break;
                case Fill::alternating:
                    c[i] = slot % 2 ? 1.0f : -1.0f;
                    break;
                case Fill::checkerboard:
                    c[i] = (slot + band) % 2 ? 1.0f : -1.0f;
                    break;
                case Fill::sparse:
                    c[i] = i % 97 == 0 ? 1.0f : 0.0f;
                    break;
            }
        }
    }
    return s;
}

Streams random_streams(int granules, int channels, int frames, uint32_t seed) {
    return make_streams(granules, channels, frames, seed, Fill::random);
}

// The standard's MDCT of one granule, without alias reduction.
std::vector<double> reference_raw(const Streams& s, int ch, int granule_index, int type) {
    std::vector<double> xr(576);
    for (int m = 0; m < 32; ++m) {
        double in[36];
        for (int k = 0; k < 36; ++k) {
            in[k] = s.at(ch, 18 * granule_index - 18 + k, m);
            if ((m & 1) && (k & 1)) in[k] = -in[k];
        }
        if (type == 2) {
            for (int w = 0; w < 3; ++w) {
                double z[12];
                for (int k = 0; k < 12; ++k)
                    z[k] = in[6 + 6 * w + k] * std::sin(test::kPi / 12 * (k + 0.5));
                const auto x = test::reference_mdct_short(z);
                for (int j = 0; j < 6; ++j) xr[18 * m + 3 * j + w] = x[j];
            }
        } else {
            double z[36];
            for (int k = 0; k < 36; ++k) z[k] = in[k] * test::reference_window(type, k);
            const auto x = test::reference_mdct_long(z);
            for (int i = 0; i < 18; ++i) xr[18 * m + i] = x[i];
        }
    }
    return xr;
}

// The decoder's alias butterflies (inverse of the encoder's), from the
// standard's coefficients.
void decoder_antialias(std::vector<double>& xr) {
    static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int b = 1; b < 32; ++b)
        for (int i = 0; i < 8; ++i) {
            const double cs = 1.0 / std::sqrt(1.0 + c[i] * c[i]);
            const double ca = c[i] * cs;
            const double lo = xr[18 * b - 1 - i];
            const double hi = xr[18 * b + i];
            xr[18 * b - 1 - i] = lo * cs - hi * ca;
            xr[18 * b + i] = hi * cs + lo * ca;
        }
}

struct Variant {
    const char* name;
    mdct_sub_fn fn;
    double tolerance;  // absolute, for inputs within +-1
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

const Variant kVariants[] = {
    {"FPU", mdct_sub_FPU, 3e-7},
    {"SSE", mdct_sub_SSE, 3e-6},
    {"3DN", mdct_sub_3DN, 3e-6},
};

// Drives a variant over all frames of the streams the way the frame driver does.
struct Runner {
    std::unique_ptr<SubbandSamples> ss = std::make_unique<SubbandSamples>();
    std::vector<float> xr = std::vector<float>(2 * 2 * 576);
    Runner() {
        mdct_init();
        ss->data.fill(0.0f);
    }
    void frame(const Variant& v, const Streams& s, int f, const BlockTypes bt) {
        for (int ch = 0; ch < s.channels; ++ch)
            for (int i = 0; i < 576 * s.granules; ++i)
                ss->data[ch * kSubbandSamplesLength + 576 + i] =
                    s.slots[ch][static_cast<size_t>(576) * s.granules * f + i];
        std::fill(xr.begin(), xr.end(), 999.0f);
        v.fn(ss->data.data(), xr.data(), s.channels, bt, s.granules);
    }
    const float* out(int gr, int ch) const { return xr.data() + 1152 * gr + 576 * ch; }
};

class MdctVariant : public ::testing::TestWithParam<Variant> {};

struct Layout {
    int granules;
    int channels;
};

// Every block type in every granule and channel position, over several
// frames: the output, run through the decoder's butterflies where alias
// reduction applies, is the standard's MDCT of the right 36 samples.
TEST_P(MdctVariant, MatchesStandardMdct) {
    const Variant& v = GetParam();
    for (const Fill fill :
         {Fill::random, Fill::constant, Fill::alternating, Fill::checkerboard, Fill::sparse})
        for (const Layout l : {Layout{2, 2}, Layout{2, 1}, Layout{1, 2}, Layout{1, 1}}) {
            const int frames = 4;
            const auto s =
                make_streams(l.granules, l.channels, frames, 3 + l.granules * 2 + l.channels, fill);
            Runner r;
            for (int f = 0; f < frames; ++f) {
                BlockTypes bt = {{f % 4, (f + 1) % 4}, {(f + 2) % 4, (f + 3) % 4}};
                bt[0][0] |= 4 * f;  // only the low two bits count
                r.frame(v, s, f, bt);
                for (int gr = 0; gr < l.granules; ++gr)
                    for (int ch = 0; ch < l.channels; ++ch) {
                        const int type = bt[gr][ch] & 3;
                        std::vector<double> got(r.out(gr, ch), r.out(gr, ch) + 576);
                        if (type != 2) decoder_antialias(got);
                        const auto want = reference_raw(s, ch, f * l.granules + gr, type);
                        for (int i = 0; i < 576; ++i)
                            ASSERT_NEAR(got[i], want[i], v.tolerance)
                                << "fill " << int(fill) << " G" << l.granules << " C" << l.channels
                                << " frame " << f << " gr " << gr << " ch " << ch << " type "
                                << type << " i " << i;
                    }
                // The previous-granule area now holds the frame's last granule.
                for (int ch = 0; ch < l.channels; ++ch)
                    for (int i = 0; i < 576; ++i)
                        ASSERT_EQ(
                            r.ss->data[ch * kSubbandSamplesLength + i],
                            s.slots[ch][static_cast<size_t>(576) * (l.granules * (f + 1) - 1) + i]);
            }
        }
}

TEST_P(MdctVariant, SilenceGivesZeros) {
    for (int type = 0; type < 4; ++type) {
        Streams s{2, 2, {std::vector<float>(1152, 0.0f), std::vector<float>(1152, 0.0f)}};
        Runner r;
        const BlockTypes bt = {{type, type}, {type, type}};
        r.frame(GetParam(), s, 0, bt);
        for (int i = 0; i < 2304; ++i) ASSERT_EQ(r.xr[i], 0.0f) << type;
    }
}

// Alias reduction couples the two lines at each of the 31 boundaries for long
// blocks, never for short ones.
TEST_P(MdctVariant, AliasReductionOnlyForLongBlocks) {
    for (int type = 0; type < 4; ++type) {
        // One impulse in subband 5, time slot 9 of the frame's only granule.
        Streams s{1, 1, {std::vector<float>(576, 0.0f)}};
        s.slots[0][32 * 9 + 5] = 1.0f;
        Runner r;
        const BlockTypes bt = {{type, 0}, {0, 0}};
        r.frame(GetParam(), s, 0, bt);
        const float* xr = r.out(0, 0);
        std::vector<double> raw = reference_raw(s, 0, 0, type);
        if (type == 2) {
            for (int i = 0; i < 576; ++i) ASSERT_NEAR(xr[i], raw[i], 1e-6) << i;
            continue;
        }
        // The butterflies leak into the neighbours' edge lines and nowhere else.
        for (int i = 0; i < 576; ++i) {
            const bool touched = i >= 82 && i < 116;  // subband 5 and 8 lines either side
            if (!touched) {
                ASSERT_EQ(xr[i], 0.0f) << "type " << type << " i " << i;
            }
        }
        double leak = 0.0;
        for (int i = 82; i < 90; ++i) leak += std::fabs(xr[i]);
        for (int i = 108; i < 116; ++i) leak += std::fabs(xr[i]);
        EXPECT_GT(leak, 1e-3) << type;
    }
}

// Start blocks ignore their last six samples, stop blocks their first six.
TEST_P(MdctVariant, WindowZerosHideSamples) {
    struct Case {
        int type;
        int first_slot;  // of the 36-sample window
    };
    for (const Case c : {Case{1, 30}, Case{3, 0}}) {
        Streams a{1, 1, {std::vector<float>(576 * 2, 0.0f)}};  // two granules of MPEG-2
        std::mt19937 rng(c.type);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& v : a.slots[0]) v = dist(rng);
        Streams b = a;
        for (int k = c.first_slot; k < c.first_slot + 6; ++k)
            for (int m = 0; m < 32; ++m) b.slots[0][32 * k + m] += 0.5f;
        // Two MPEG-2 frames: the second granule's window spans slots 0..35.
        Runner ra;
        Runner rb;
        const BlockTypes first = {{0, 0}, {0, 0}};
        ra.frame(GetParam(), a, 0, first);
        rb.frame(GetParam(), b, 0, first);
        const BlockTypes second = {{c.type, 0}, {0, 0}};
        ra.frame(GetParam(), a, 1, second);
        rb.frame(GetParam(), b, 1, second);
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(ra.out(0, 0)[i], rb.out(0, 0)[i]) << c.type << " " << i;
    }
}

// An odd subband whose odd time samples are the negatives of the even ones
// is transformed as the constant sequence is in an even subband.
TEST_P(MdctVariant, FrequencyInversionOfOddSubbands) {
    for (int type : {0, 2}) {
        Streams s{2, 1, {std::vector<float>(1152, 0.0f)}};
        for (int k = 0; k < 36; ++k) {
            s.slots[0][32 * k + 2] = 0.25f;                     // even subband: constant
            s.slots[0][32 * k + 9] = (k & 1) ? -0.25f : 0.25f;  // odd subband: alternating
        }
        Runner r;
        const BlockTypes bt = {{type, 0}, {type, 0}};
        r.frame(GetParam(), s, 0, bt);
        std::vector<double> got(r.out(1, 0), r.out(1, 0) + 576);
        if (type != 2) decoder_antialias(got);
        for (int i = 0; i < 18; ++i) EXPECT_NEAR(got[18 * 9 + i], got[18 * 2 + i], 1e-6) << i;
        double energy = 0.0;
        for (int i = 0; i < 18; ++i) energy += got[18 * 2 + i] * got[18 * 2 + i];
        EXPECT_GT(energy, 1e-3);
    }
}

// The standard decoder's inverse (butterflies, IMDCT, window, overlap-add,
// frequency inversion) gives back the subband samples one granule later, for
// a block sequence with every legal transition: the windows, the 1/9 and 1/3
// scales and the short-window interleave agree with the decoder.
TEST_P(MdctVariant, DecoderInverseReconstructsSubbands) {
    const int types[12] = {0, 1, 2, 2, 3, 0, 1, 3, 1, 2, 3, 0};
    const int frames = 6;
    const auto s = random_streams(2, 1, frames, 21);
    Runner r;
    std::vector<std::array<double, 18>> overlap(32);
    for (auto& o : overlap) o.fill(0.0);
    double worst = 0.0;
    for (int f = 0; f < frames; ++f) {
        const BlockTypes bt = {{types[2 * f], 0}, {types[2 * f + 1], 0}};
        r.frame(GetParam(), s, f, bt);
        for (int gr = 0; gr < 2; ++gr) {
            const int type = types[2 * f + gr];
            std::vector<double> xr(r.out(gr, 0), r.out(gr, 0) + 576);
            if (type != 2) decoder_antialias(xr);
            const int g = 2 * f + gr;
            for (int m = 0; m < 32; ++m) {
                double y[36] = {};
                if (type == 2) {
                    for (int w = 0; w < 3; ++w)
                        for (int k = 0; k < 12; ++k) {
                            double acc = 0.0;
                            for (int j = 0; j < 6; ++j)
                                acc += xr[18 * m + 3 * j + w] *
                                       std::cos(test::kPi / 24 * (2 * k + 7) * (2 * j + 1));
                            y[6 + 6 * w + k] += acc * std::sin(test::kPi / 12 * (k + 0.5));
                        }
                } else {
                    for (int k = 0; k < 36; ++k) {
                        double acc = 0.0;
                        for (int i = 0; i < 18; ++i)
                            acc += xr[18 * m + i] *
                                   std::cos(test::kPi / 72 * (2 * k + 19) * (2 * i + 1));
                        y[k] = acc * test::reference_window(type, k);
                    }
                }
                for (int k = 0; k < 18; ++k) {
                    double v = y[k] + overlap[m][k];
                    overlap[m][k] = y[18 + k];
                    if ((m & 1) && (k & 1)) v = -v;
                    if (g == 0) continue;  // the first half-window overlaps silence
                    const double want = s.at(0, 18 * (g - 1) + k, m);
                    worst = std::max(worst, std::fabs(v - want));
                }
            }
        }
    }
    EXPECT_LT(worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(All, MdctVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MdctTables, MatchTheirFormulas) {
    const MdctTables& t = mdct_tables();
    for (int type : {0, 1, 3})
        for (int k = 0; k < 36; ++k)
            EXPECT_NEAR(t.window[type][k], test::reference_window(type, k), 1e-7)
                << type << " " << k;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(double(t.alias_cs[i]) * t.alias_cs[i] + double(t.alias_ca[i]) * t.alias_ca[i],
                    1.0, 1e-6);
        EXPECT_LT(t.alias_ca[i], 0.0f);
    }
    EXPECT_NEAR(t.alias_cs[0], 1.0 / std::sqrt(1.36), 1e-7);
    EXPECT_NEAR(t.alias_ca[0], -0.6 / std::sqrt(1.36), 1e-7);
}

}  // namespace
}  // namespace vantrel

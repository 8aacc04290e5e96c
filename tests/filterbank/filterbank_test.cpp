// Polyphase analysis filterbank: window table, standard's direct formula,
// band selectivity, reconstruction through the standard's synthesis.
#include "filterbank/filterbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "filterbank/reference.h"
#include "input/shiftin.h"

namespace vantrel {
namespace {

using test::kPi;

// Every second block of 64 coefficients is negated, so C[64..127] flips and C[128..191] stays. The
// result is symmetric about index 256.
double prototype(int i) {  // the lowpass behind the window: C[i] with the phase signs removed
    return analysis_window_printed[i] * ((i / 64) % 2 ? -1.0 : 1.0);
}

// Sums the 512-term Fourier series directly at w radians per sample. At w = 0 this is the plain
// coefficient sum, the DC gain the callers divide by.
double prototype_gain(double w) {
    std::complex<double> acc = 0.0;
    for (int i = 0; i < 512; ++i) acc += prototype(i) * std::polar(1.0, -w * i);
    return std::abs(acc);
}

TEST(AnalysisWindow, PrintedTableProperties) {
    EXPECT_EQ(analysis_window_printed[0], 0.0f);
    EXPECT_EQ(analysis_window_printed[256], 0.035780907f);
    // Starts at 1 because the mirror of index 0 would be 512, one past the table.
    for (int i = 1; i < 512; ++i) {
        // Mirroring i to 512 - i changes the parity of the 64-block unless i is a multiple of 64,
        // hence the sign. C[412] is -C[100], while C[384] equals C[128].
        const float sign = i % 64 == 0 ? 1.0f : -1.0f;
        EXPECT_EQ(analysis_window_printed[512 - i], sign * analysis_window_printed[i]) << i;
        // The bool adds 1 to the limit at i = 256 alone, so the peak passes the strict comparison
        // and every other coefficient must stay below it.
        EXPECT_LT(std::fabs(analysis_window_printed[i]), 0.035780907f + (i == 256)) << i;
    }
}

// A wrong coefficient shows up as a broken lowpass: the prototype must pass
// DC, be 3 dB down at the band edge pi/64 and reject everything beyond
// 2.2 pi/64 by more than 95 dB.
TEST(AnalysisWindow, PrototypeIsThePowerComplementaryLowpass) {
    const double dc = prototype_gain(0.0);
    EXPECT_NEAR(dc, 2.0, 1e-3);
    EXPECT_NEAR(20 * std::log10(prototype_gain(kPi / 64) / dc), -3.0103, 0.01);
    for (int s = 0; s <= 16; ++s) {
        // w runs from 0 to pi/32 and is paired with its mirror about pi/64. At s = 8 both terms
        // are the same half-power point, and elsewhere one makes up what the other lacks.
        const double w = kPi / 32 * s / 16;
        const double pc =
            (std::pow(prototype_gain(w), 2) + std::pow(prototype_gain(kPi / 32 - w), 2)) /
            (dc * dc);
        EXPECT_NEAR(pc, 1.0, 1e-3) << "w " << w;
    }
    double worst = -1000.0;
    for (int s = 0; s <= 600; ++s) {
        // Covers 2.2 pi/64 up to pi, since 2.2 + 61.8 = 64.
        const double w = kPi / 64 * (2.2 + s * (61.8 / 600));
        worst = std::max(worst, 20 * std::log10(prototype_gain(w) / dc));
    }
    EXPECT_LT(worst, -95.0);
}

TEST(AnalysisWindow, RowLayoutScaledExactly) {
    // Row r collects four coefficients from each of the eight 64-blocks: r = 1, g = 2, m = 3 puts
    // printed index 135 at 43. The factor is 2^-15, which changes only the exponent, so exact
    // equality is a fair demand.
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 8; ++g)
            for (int m = 0; m < 4; ++m)
                ASSERT_EQ(analysis_window[32 * r + 4 * g + m],
                          analysis_window_printed[64 * g + 4 * r + m] * 3.0517578125e-5f)
                    << r << " " << g << " " << m;
}

// The eight-lane form reads two four-coefficient rows side by side.
TEST(AnalysisWindow, PairTablesHoldTheirRows) {
    // Lanes 0-3 come from the even row r and lanes 4-7 from row r + 1. For r = 2, g = 1, l = 5,
    // pair index 77 must equal index 101 of the single-row table.
    for (int r = 0; r < 16; r += 2)
        for (int g = 0; g < 8; ++g)
            for (int l = 0; l < 8; ++l)
                ASSERT_EQ(analysis_window_pairs[64 * (r / 2) + 8 * g + l],
                          analysis_window[32 * (r + l / 4) + 4 * g + l % 4])
                    << r << " " << g << " " << l;
    // Here the paired rows lie four apart, within the same half h. For h = 1, r = 2, k = 4, l = 6,
    // index 398 must equal matrix_cos[454], which is in row 14.
    for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 32; k += 4)
                for (int l = 0; l < 8; ++l)
                    ASSERT_EQ(matrix_cos_pairs[256 * h + 64 * r + 2 * k + l],
                              matrix_cos[32 * (8 * h + r + 4 * (l / 4)) + k + l % 4])
                        << h << " " << r << " " << k << " " << l;
}

// Sixteen rows are enough for 32 subbands: the cosines of subband 31 - m are those of m, negated
// at odd positions.
TEST(MatrixCos, RowsHoldEvenOddCosinePairs) {
    for (int m = 0; m < 16; ++m)
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(matrix_cos[32 * m + 2 * i], std::cos((2 * m + 1) * 2 * i * kPi / 64), 1e-7);
            EXPECT_NEAR(matrix_cos[32 * m + 2 * i + 1],
                        std::cos((2 * m + 1) * (2 * i + 1) * kPi / 64), 1e-7);
        }
}

// Plain layout to split layout: positions 17..31 of each block reversed.
std::vector<float> to_split(const std::vector<float>& plain) {
    std::vector<float> s = plain;
    // Position 17 takes plain 31 and 31 takes plain 17, while 0..16 stay. A tail shorter than 32
    // keeps its plain order.
    for (size_t b = 0; b + 32 <= plain.size(); b += 32)
        for (int q = 17; q < 32; ++q) s[b + q] = plain[b + 48 - q];
    return s;
}

struct Variant {
    const char* name;
    window_filter_subband_fn fn;
    bool split;
    double tolerance;  // absolute, for outputs of magnitude up to about 1
};

// GoogleTest finds this overload by argument type and prints the name instead of the bytes of the
// struct.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

const Variant kVariants[] = {
    {"FPU", window_filter_subband_FPU, false, 3e-7},
    {"SSE", window_filter_subband_SSE, true, 3e-6},
    {"3DN", window_filter_subband_3DN, true, 3e-6},
};

class FilterbankVariant : public ::testing::TestWithParam<Variant> {
  protected:
    // Runs the variant on a plain-layout buffer of one channel.
    std::vector<float> run(const std::vector<float>& plain, int granules) {
        const Variant& v = GetParam();
        std::vector<float> in = v.split ? to_split(plain) : plain;
        // The 999 fill is far outside the output range, so it serves twice: a slot the variant
        // skips fails the caller's comparison, and a changed value behind the frame reveals an
        // overrun.
        std::vector<float> out(576 * granules + 32, 999.0f);
        v.fn(in.data(), out.data(), granules);
        EXPECT_EQ(out[576 * granules], 999.0f) << "wrote past the frame";
        out.resize(576 * granules);
        return out;
    }
};

// Inputs of one channel's float buffer (plain layout), 16-bit valued.
struct InputCase {
    const char* name;
    float (*sample)(int index, std::mt19937& rng);
};

// The impulse at 1300 lies in the windows of slots 0 to 11, at offset 148 + 32 * t, so it reads
// out single window coefficients; later slots must be zero.
const InputCase kInputs[] = {
    {"random",
     [](int, std::mt19937& rng) {
         return std::round(std::uniform_real_distribution<float>(-32768.0f, 32767.0f)(rng));
     }},
    {"negative_full_scale", [](int, std::mt19937&) { return -32768.0f; }},
    {"alternating_extremes", [](int i, std::mt19937&) { return i % 2 ? 32767.0f : -32768.0f; }},
    {"impulse", [](int i, std::mt19937&) { return i == 1300 ? 32767.0f : 0.0f; }},
    {"small", [](int i, std::mt19937&) { return static_cast<float>(i % 3 - 1); }},
};

TEST_P(FilterbankVariant, MatchesDirectFormula) {
    std::mt19937 rng(11);
    for (const InputCase& c : kInputs)
        for (int granules : {1, 2}) {
            std::vector<float> in(kSubbandInputLength);
            for (int i = 0; i < kSubbandInputLength; ++i) in[i] = c.sample(i, rng);
            const auto out = run(in, granules);
            for (int t = 0; t < 18 * granules; ++t) {
                std::vector<double> x(512);
                // Each later slot starts 32 positions lower. Slot 0 reads 1152..1663 and slot 35
                // reads 32..543; one granule uses just the first 18 of these windows.
                for (int i = 0; i < 512; ++i) x[i] = in[1152 - 32 * t + i];
                const auto s = test::reference_subbands(x.data());
                for (int m = 0; m < 32; ++m)
                    ASSERT_NEAR(out[32 * t + m], s[m], GetParam().tolerance)
                        << c.name << " granules " << granules << " t " << t << " m " << m;
            }
        }
}

TEST_P(FilterbankVariant, SilenceGivesZeros) {
    const auto out = run(std::vector<float>(kSubbandInputLength, 0.0f), 2);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(All, FilterbankVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole analysis path of one channel: shift-in and filterbank per frame.
std::vector<float> analyse(const std::vector<int16_t>& pcm, int granules, sbd_shiftin_fn sbd,
                           window_filter_subband_fn filter) {
    auto buf = std::make_unique<SampleBuffers>();
    // History and subband input carry over from frame to frame, so they are cleared once here and
    // never inside the loop.
    buf->history.data.fill(0);
    sbd_clear(*buf);
    const int n = 576 * granules;
    std::vector<float> out;
    std::vector<float> frame(576 * granules);
    // Samples that don't fill a whole frame at the end are dropped.
    for (size_t pos = 0; pos + n <= pcm.size(); pos += n) {
        frame_shiftin_NONE(buf->history.data.data(), pcm.data() + pos, n, 1);
        sbd(buf->history.data.data(), buf->subband_input.data.data(), 1, granules);
        filter(buf->subband_input.data.data(), frame.data(), granules);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::vector<int16_t> tone(int samples, double cycles_per_sample, double amplitude) {
    std::vector<int16_t> pcm(samples);
    for (int i = 0; i < samples; ++i)
        pcm[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * kPi * cycles_per_sample * i)));
    return pcm;
}

// The two functions must agree on the buffer layout: the SSE and 3DN filters read the split
// layout, the FPU one the plain layout, so entries can't be mixed freely.
struct Pipeline {
    const char* name;
    sbd_shiftin_fn sbd;
    window_filter_subband_fn filter;
};

const Pipeline kPipelines[] = {
    {"C_FPU", sbd_shiftin_C, window_filter_subband_FPU},
    {"SSE_SSE", sbd_shiftin_SSE, window_filter_subband_SSE},
    {"3DN_3DN", sbd_shiftin_3DN, window_filter_subband_3DN},
};

void PrintTo(const Pipeline& p, std::ostream* os) {
    *os << p.name;
}

class CentreTone : public ::testing::TestWithParam<std::tuple<Pipeline, int>> {};

// A full-scale sine at the centre of subband m comes out of subband m at the
// input's level and nowhere else.
TEST_P(CentreTone, LandsInItsSubband) {
    const auto [pipe, band] = GetParam();
    const double amplitude = 32767.0;
    // Subbands are 1/64 cycle per sample wide, so the centres run from 1/128 for band 0 to 63/128
    // for band 31.
    const auto pcm = tone(1152 * 6, (2 * band + 1) / 128.0, amplitude);
    const auto out = analyse(pcm, 2, pipe.sbd, pipe.filter);
    std::vector<double> energy(32, 0.0);
    // Integer division gives 35 + 2 = 37. Of the 216 slots, 179 are measured, free of the onset
    // from silence.
    const int first = (632 + 512) / 32 + 2;  // slots after the window has filled
    const int slots = static_cast<int>(out.size() / 32);
    for (int t = first; t < slots; ++t)
        for (int m = 0; m < 32; ++m) energy[m] += double(out[32 * t + m]) * out[32 * t + m];
    const double rms = std::sqrt(energy[band] / (slots - first));
    // The expected level is the RMS of a sine, amplitude over root two, after the 2^-15 scale of
    // the window.
    EXPECT_NEAR(20 * std::log10(rms / (amplitude / 32768.0 / std::sqrt(2.0))), 0.0, 0.1);
    for (int m = 0; m < 32; ++m) {
        if (m != band) {
            // The small addend keeps the logarithm finite when a band holds no energy at all.
            EXPECT_LT(10 * std::log10(energy[m] / energy[band] + 1e-30), -90.0) << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, CentreTone,
                         ::testing::Combine(::testing::ValuesIn(kPipelines),
                                            ::testing::Values(0, 1, 5, 15, 16, 30, 31)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_band" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Analysis followed by the standard's synthesis gives back the input, delayed
// by the 632 samples of the shift-in and the 481 of the filterbank pair.
class Reconstruction : public ::testing::TestWithParam<Pipeline> {};

TEST_P(Reconstruction, StandardSynthesisReconstructsInput) {
    std::mt19937 rng(5);
    std::normal_distribution<double> dist(0.0, 6000.0);
    std::vector<int16_t> pcm(1152 * 8);
    // Full scale is about 5.5 standard deviations, so a rare outlier is clamped before the cast
    // could wrap it.
    for (auto& s : pcm)
        s = static_cast<int16_t>(std::clamp(std::lround(dist(rng)), -32768L, 32767L));
    const auto sub = analyse(pcm, 2, GetParam().sbd, GetParam().filter);
    // One synthesis object takes all slots in order, because its output depends on earlier slots
    // too.
    test::ReferenceSynthesis syn;
    std::vector<double> rec;
    for (size_t t = 0; t < sub.size() / 32; ++t) {
        const auto o = syn.run(sub.data() + 32 * t);
        rec.insert(rec.end(), o.begin(), o.end());
    }
    const int delay = 632 + 481;
    double sig = 0.0;
    double err = 0.0;
    // Comparison starts at i = 1625, which is pcm[512], leaving out the run-in. The delay keeps i
    // - delay inside pcm.
    for (size_t i = delay + 512; i < rec.size(); ++i) {
        const double ref = pcm[i - delay];
        sig += ref * ref;
        err += (rec[i] * 32768.0 - ref) * (rec[i] * 32768.0 - ref);
    }
    // 80 dB means an error energy below 1e-8 of the signal's. The factor 32768 above undoes the
    // window's scale first.
    EXPECT_GT(10 * std::log10(sig / err), 80.0);
}

INSTANTIATE_TEST_SUITE_P(All, Reconstruction, ::testing::ValuesIn(kPipelines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel

// The libsoxr resampler: levels kept, aliases gone, lengths exact, timing
// aligned, whatever the block sizes it is fed with.
#include "input/soxr_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "support/signals.h"

namespace vantrel {
namespace {

// Amplitude of one frequency in a mono signal (Goertzel over whole periods).
double tone_amplitude(const std::vector<int16_t>& x, int rate, double freq, size_t from) {
    // Goertzel recursion: s1 and s2 hold the last two states, and their final values give the
    // squared magnitude at freq. A sine of amplitude A over n samples has magnitude A * n / 2,
    // hence the factor 2 / n at the end. from must lie below x.size(), or n would be 0.
    const double w = 2 * M_PI * freq / rate;
    double s1 = 0, s2 = 0;
    const size_t n = x.size() - from;
    for (size_t i = from; i < x.size(); ++i) {
        const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // Rounding can push the power of an absent tone just below zero, which sqrt must not see.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

std::vector<int16_t> convert(const std::vector<int16_t>& in, int in_rate, int out_rate,
                             int channels, size_t block, int lowpass_hz = 0) {
    SoxrResampler r;
    EXPECT_TRUE(soxr_resampler_start(r, in_rate, out_rate, channels, lowpass_hz));
    std::vector<int16_t> out;
    std::vector<int16_t> buf(4096 * 2);
    const size_t frames = in.size() / size_t(channels);
    for (size_t f = 0; f < frames; f += block) {
        const size_t n = std::min(block, frames - f);
        soxr_resampler_feed(r, in.data() + f * size_t(channels), n);
        while (size_t got = soxr_resampler_take(r, buf.data(), 4096))
            out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(got) * channels);
    }
    soxr_resampler_feed(r, nullptr, 0);
    while (size_t got = soxr_resampler_take(r, buf.data(), 4096))
        out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(got) * channels);
    return out;
}

struct RateCase {
    int in_rate, out_rate;
    int lowpass_hz = 0;
};

class SoxrRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SoxrRates, OneKilohertzKeepsItsLevelAndTheLengthIsExact) {
    const auto [in_rate, out_rate, lowpass_hz] = GetParam();
    const std::vector<int16_t> in = test::sine(in_rate, 1, 1.0, 1000.0, 16384.0);
    for (size_t block : {size_t(1), size_t(1152), size_t(4000), size_t(9000)}) {
        const std::vector<int16_t> out = convert(in, in_rate, out_rate, 1, block, lowpass_hz);
        EXPECT_EQ(int64_t(out.size()), resampled_length(int64_t(in.size()), in_rate, out_rate))
            << block;
        const double level = tone_amplitude(out, out_rate, 1000.0, out.size() / 4);
        EXPECT_NEAR(20 * std::log10(level / 16384.0), 0.0, 0.5) << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SoxrRates,
                         ::testing::Values(RateCase{44100, 32000}, RateCase{48000, 22050},
                                           RateCase{44100, 16000}, RateCase{16000, 22050},
                                           RateCase{8000, 48000}, RateCase{96000, 44100},
                                           // The encoder's low-pass as the band's edge.
                                           RateCase{44100, 32000, 8000},
                                           RateCase{48000, 22050, 7700},
                                           RateCase{11025, 16000, 3000}));

TEST(SoxrBand, TheLowPassIsTheEdgeOnlyWhereItIsBelowTheFullBand) {
    struct Case {
        int in_rate, out_rate, lowpass_hz;
        double pass, stop;
    };
    constexpr double kHalf = 0.5;  // the lowest pass band end libsoxr takes
    for (const Case c :
         {Case{44100, 32000, 0, 0.90, 0.995},  // the whole band
          Case{44100, 32000, 8000, 0.5, 0.995}, Case{48000, 32000, 11200, 0.7, 0.995},
          Case{44100, 32000, 14400, 0.90, 0.995},  // at the full band's edge
          Case{44100, 32000, 16000, 0.90, 0.995}, Case{44100, 32000, -5, 0.90, 0.995},
          Case{44100, 22050, 4500, kHalf, 0.995}, Case{44100, 8000, 1000, kHalf, 0.995},
          // Upward, the input's Nyquist frequency is the band's.
          Case{11025, 16000, 3307, 0.6, 0.995}, Case{11025, 16000, 2205, kHalf, 0.995},
          Case{11025, 16000, 7000, 0.90, 0.995}}) {
        const SoxrBand b = soxr_band_for(c.in_rate, c.out_rate, c.lowpass_hz);
        EXPECT_NEAR(b.pass, c.pass, 1e-4) << c.in_rate << " " << c.out_rate << " " << c.lowpass_hz;
        EXPECT_DOUBLE_EQ(b.stop, c.stop) << c.in_rate << " " << c.out_rate << " " << c.lowpass_hz;
    }
}

// Whatever the low-pass, the band given to libsoxr is one it takes: a
// refused filter would end the input with a read error.
TEST(SoxrBand, LibsoxrTakesTheBandOfEveryLowPass) {
    for (const auto& [in_rate, out_rate] :
         {std::pair{48000, 44100}, std::pair{44100, 32000}, std::pair{48000, 32000},
          std::pair{32000, 44100}, std::pair{44100, 22050}, std::pair{11025, 16000}}) {
        const int nyquist = std::min(in_rate, out_rate) / 2;
        for (int edge = 0; edge <= nyquist; edge += 250) {
            SoxrResampler r;
            EXPECT_TRUE(soxr_resampler_start(r, in_rate, out_rate, 2, edge))
                << in_rate << " to " << out_rate << ", low-pass at " << edge << " Hz";
        }
    }
}

TEST(SoxrResampler, ContentAboveTheLowPassEdgeIsNotKept) {
    // 12 kHz lies inside the full band at 32 kHz but far above an 8 kHz edge.
    const std::vector<int16_t> in = test::sine(44100, 1, 1.0, 12000.0, 16384.0);
    const double full = tone_amplitude(convert(in, 44100, 32000, 1, 1152), 32000, 12000.0, 8000);
    const double cut =
        tone_amplitude(convert(in, 44100, 32000, 1, 1152, 8000), 32000, 12000.0, 8000);
    EXPECT_NEAR(20 * std::log10(full / 16384.0), 0.0, 0.5);
    EXPECT_LT(cut, full * 0.5);
}

TEST(SoxrResampler, OvershootBeyondFullScaleClipsInsteadOfWrapping) {
    // A full-scale square wave rings past full scale after the filter.
    std::vector<int16_t> in(2 * 20000);
    for (size_t f = 0; f < in.size() / 2; ++f) {
        in[2 * f] = (f / 50) % 2 ? int16_t(-32768) : int16_t(32767);
        in[2 * f + 1] = int16_t(-int(in[2 * f]) - 1);
    }
    const std::vector<int16_t> out = convert(in, 44100, 32000, 2, 1152);
    ASSERT_EQ(int64_t(out.size()), 2 * resampled_length(20000, 44100, 32000));
    int at_top = 0, at_bottom = 0;
    for (size_t f = 1000; f < out.size() / 2 - 1000; ++f) {
        // The two channels are mirror images: a wrapped sample breaks that.
        const int l = out[2 * f], r = out[2 * f + 1];
        EXPECT_LE(std::abs(l + r + 1), 1) << f;
        at_top += l == 32767;
        at_bottom += l == -32768;
    }
    EXPECT_GT(at_top, 0);
    EXPECT_GT(at_bottom, 0);
}

TEST(SoxrResampler, ContentAboveTheNewNyquistDoesNotFoldBack) {
    // 18 kHz at 44.1 kHz taken to 22.05 kHz would alias to 4050 Hz.
    const std::vector<int16_t> in = test::sine(44100, 1, 1.0, 18000.0, 32000.0);
    const std::vector<int16_t> out = convert(in, 44100, 22050, 1, 1152);
    const double alias = tone_amplitude(out, 22050, 4050.0, 0);
    // The limit of -90 dB is about one 16-bit step, as 32768 * 10^-4.5 is 1.04. The added 1e-12
    // keeps the logarithm finite when nothing is left at all.
    EXPECT_LT(20 * std::log10(alias / 32768.0 + 1e-12), -90.0);
}

// RMS of what is left of a mono signal once its best-fitting sine at freq is
// taken out, over the middle half (the filter's start and end left out).
double residual_rms(const std::vector<int16_t>& x, int rate, double freq) {
    const size_t from = x.size() / 4, to = 3 * x.size() / 4;
    const double w = 2 * M_PI * freq / rate;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double e = 0;
    for (size_t i = from; i < to; ++i) {
        const double d = x[i] - a * std::sin(w * double(i)) - b * std::cos(w * double(i));
        e += d * d;
    }
    return std::sqrt(e / double(to - from));
}

TEST(SoxrResampler, NoNoiseFloorUnderALoudLowTone) {
    // Fed 16-bit samples, libsoxr's 20-bit quality left a floor across the
    // band some 78 dB under a loud 50 Hz tone from 44.1 to 24 kHz (about four
    // units; a swept tone coded at 24 kHz scored -3.6 instead of -0.9). Only
    // the output's rounding may remain (0.29 units), at every ratio.
    for (const RateCase c :
         {RateCase{44100, 24000}, RateCase{44100, 32000}, RateCase{48000, 22050},
          RateCase{44100, 16000}, RateCase{48000, 24000}, RateCase{44100, 24000, 9500}}) {
        const std::vector<int16_t> in = test::sine(c.in_rate, 1, 2.0, 50.0, 30000.0);
        const std::vector<int16_t> out = convert(in, c.in_rate, c.out_rate, 1, 1152, c.lowpass_hz);
        EXPECT_LT(residual_rms(out, c.out_rate, 50.0), 0.5) << c.in_rate << " to " << c.out_rate;
    }
}

TEST(SoxrResampler, AnImpulseArrivesAtItsOwnTimeInBothChannels) {
    std::vector<int16_t> in(2 * 44100, 0);
    const int at = 20000;
    // Opposite signs make swapped or mixed channels visible.
    in[2 * at] = 30000;
    in[2 * at + 1] = -30000;
    const std::vector<int16_t> out = convert(in, 44100, 48000, 2, 777);
    size_t peak = 0;
    for (size_t f = 0; f < out.size() / 2; ++f)
        if (std::abs(out[2 * f]) > std::abs(out[2 * peak])) peak = f;
    // Frame 20000 maps to 21768.7 at 48 kHz, between two output frames, so the peak may be off by
    // a fraction and the right channel is held only to a loose bound at the same frame.
    EXPECT_NEAR(double(peak), at * 48000.0 / 44100.0, 1.0);
    EXPECT_LT(out[2 * peak + 1], -10000);
}

TEST(SoxrResampler, RefusesUnusableSettingsAndEmptyInputGivesNothing) {
    SoxrResampler r;
    EXPECT_FALSE(soxr_resampler_start(r, 0, 44100, 2));
    EXPECT_FALSE(soxr_resampler_start(r, 44100, -1, 2));
    EXPECT_FALSE(soxr_resampler_start(r, 44100, 32000, 3));
    ASSERT_TRUE(soxr_resampler_start(r, 44100, 32000, 2));
    // Ending a stream that was never fed must not push out filter silence.
    soxr_resampler_feed(r, nullptr, 0);
    EXPECT_EQ(soxr_resampler_available(r), 0u);
}

}  // namespace
}  // namespace vantrel

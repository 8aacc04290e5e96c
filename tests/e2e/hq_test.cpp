// The -hq mode: it changes the stream, every stream it writes decodes clean at
// the input's level, across mono, stereo, MPEG-2 rates and VBR, it keeps
// joint stereo where the default goes to plain stereo, a wider band at the
// low-pass rates and in VBR, the coarse scalefactor scale in constant
// bitrate only, and a VBR scale that falls in bitrate at every quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "support/spectrum.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

struct Case {
    const char* name;
    int rate, channels, kbps, vbr, psy;
};

constexpr Case kCases[] = {
    {"stereo128", 44100, 2, 128, -1, 1},       {"stereo64", 44100, 2, 64, -1, 1},
    {"stereo192_48k", 48000, 2, 192, -1, 1},   {"mono96", 44100, 1, 96, -1, 1},
    {"mpeg2_stereo64", 22050, 2, 64, -1, 1},   {"mpeg2_mono32", 16000, 1, 32, -1, 1},
    {"mpeg2_24k_stereo", 24000, 2, 96, -1, 1}, {"vbr4", 44100, 2, 128, 4, 1},
    {"vbr2_mono", 48000, 1, 64, 2, 1},         {"nopsy128", 44100, 2, 128, -1, 0},
};

std::vector<int16_t> music(int rate, int channels, double seconds) {
    return chord_noise_clicks(rate, channels, seconds, 1200, 5, 0.4, 3);
}

EncodeResult encode(const std::vector<int16_t>& pcm, const Case& c, bool hq) {
    // VBR streams take their header frame from the sink's last call.
    return encode_pcm(
        pcm, c.rate, c.channels,
        [&] {
            encoder_set(CFG_BITRATE, c.kbps, nullptr);
            if (c.vbr >= 0) encoder_set(CFG_VBR, c.vbr, nullptr);
            if (!c.psy) encoder_set(CFG_PSYCHO, 0, nullptr);
            if (hq) {
                ASSERT_EQ(encoder_set(CFG_QUALITY_MODE, 1, nullptr), ST_OK);
            }
        },
        c.vbr >= 0);
}

class HqVariants : public ::testing::TestWithParam<Case> {};

TEST_P(HqVariants, ChangesTheStreamAndDecodesCleanAtTheInputLevel) {
    const Case& c = GetParam();
    const auto pcm = music(c.rate, c.channels, 2.0);
    const EncodeResult plain = encode(pcm, c, false);
    const EncodeResult hq = encode(pcm, c, true);
    ASSERT_EQ(hq.start_status, ST_OK);
    ASSERT_EQ(plain.start_status, ST_OK);
    if (c.psy) {
        EXPECT_NE(hq.bytes, plain.bytes) << "-hq left the stream as it was";
    }

    const DecodeResult d = decode_mp3_bytes(hq.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, hq.output_rate);
    const WalkResult w = walk_frames(hq.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    for (const WalkedFrame& f : w.frames)
        for (int g = 0; g < f.granules; ++g)
            for (int ch = 0; ch < f.channels; ++ch) EXPECT_LE(f.gr[g][ch].part2_3_length, 4095);

    // Same level and a sound waveform: the resampled cases are compared at
    // the output rate only when the rate stayed.
    if (hq.output_rate == c.rate) {
        const auto in = take_channel(pcm, c.channels, 0);
        const auto out = take_channel(d.pcm, d.channels, 0);
        const size_t from = c.rate / 4, count = c.rate;
        const int delay = find_delay(in, out, 3000);
        EXPECT_NEAR(20 * std::log10(rms(out, from + delay, count) / rms(in, from, count)), 0.0,
                    1.0);
        EXPECT_GT(snr_db(in, out, delay, from, count), 6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HqVariants, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts of frames by mode_extension in a joint-stereo stream.
struct StereoUse {
    int mode = -1;
    int mid_side = 0, left_right = 0;
};
StereoUse stereo_use(const std::vector<uint8_t>& bytes) {
    StereoUse u;
    const WalkResult w = walk_frames(bytes);
    EXPECT_TRUE(w.ok) << w.error;
    for (const WalkedFrame& f : w.frames) {
        if (f.is_xing) continue;
        u.mode = f.mode;
        (f.mode_extension & 2 ? u.mid_side : u.left_right) += 1;
    }
    return u;
}

TEST(HqStereo, ChoosesMidSideForAlikeChannelsAndLeftRightForUnrelatedOnes) {
    const int rate = 44100;
    // Both channels the same music, then two unrelated noises.
    auto alike = music(rate, 2, 2.0);
    for (size_t i = 0; i + 1 < alike.size(); i += 2) alike[i + 1] = alike[i];
    auto apart = noise(rate, 2, 2.0, 4000, 11);
    const auto other = noise(rate, 1, 2.0, 4000, 12);
    for (size_t i = 0; i < other.size(); ++i) apart[2 * i + 1] = other[i];
    // At 192 kbit/s the default codes plain stereo; -hq stays joint.
    const Case c{"", rate, 2, 192, -1, 1};
    EXPECT_EQ(stereo_use(encode(alike, c, false).bytes).mode, 0);

    const StereoUse a = stereo_use(encode(alike, c, true).bytes);
    EXPECT_EQ(a.mode, 1);
    EXPECT_GT(a.mid_side, 9 * a.left_right) << a.mid_side << " mid/side, " << a.left_right;
    const StereoUse b = stereo_use(encode(apart, c, true).bytes);
    EXPECT_EQ(b.mode, 1);
    EXPECT_GT(b.left_right, 9 * b.mid_side) << b.mid_side << " mid/side, " << b.left_right;
}

TEST(HqStereo, CodesEachFrameMidSideOrLeftRightWhereTheDefaultForcesMidSide) {
    // 96 kbit/s stereo is coded at 32 kHz, where the default forces mid/side
    // on every frame. Two seconds of alike channels, then two of a chord
    // over noise in the left channel alone: -hq codes the first part
    // mid/side and the second left/right, and the right channel decodes
    // silent there.
    const int rate = 44100;
    const double part = 2.0;
    auto mono = chord(rate, 1, part);
    const auto hiss = noise(rate, 1, part, 3000, 7);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(mono[i] + hiss[i]);
    std::vector<int16_t> pcm(4 * mono.size(), 0);
    for (size_t i = 0; i < mono.size(); ++i) {
        pcm[2 * i] = pcm[2 * i + 1] = mono[i];  // alike
        pcm[2 * (mono.size() + i)] = mono[i];   // left only
    }
    const Case c{"", rate, 2, 96, -1, 1};
    const EncodeResult hq = encode(pcm, c, true);
    ASSERT_EQ(hq.start_status, ST_OK);
    EXPECT_EQ(hq.output_rate, 32000);

    // Frame by frame, away from the change (the few frames after it, where
    // the analysis still holds the alike part, may go either way):
    // mid/side, then left/right.
    const WalkResult w = walk_frames(hq.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    std::vector<const WalkedFrame*> frames;
    for (const WalkedFrame& f : w.frames)
        if (!f.is_xing) frames.push_back(&f);
    const size_t half = static_cast<size_t>(part * 32000 / 1152);
    ASSERT_GT(frames.size(), 2 * half - 2);
    int first_ms = 0, second_lr = 0;
    for (size_t k = 8; k + 2 < half; ++k) {
        EXPECT_EQ(frames[k]->mode, 1);
        first_ms += (frames[k]->mode_extension & 2) != 0;
        second_lr += (frames[half + k]->mode_extension & 2) == 0;
    }
    const int checked = static_cast<int>(half) - 10;
    EXPECT_GE(first_ms, checked - 2) << "of " << checked << " alike frames";
    EXPECT_GE(second_lr, checked - 2) << "of " << checked << " left-only frames";
    // The default codes every frame mid/side.
    const WalkResult plain = walk_frames(encode(pcm, c, false).bytes);
    ASSERT_TRUE(plain.ok) << plain.error;
    for (const WalkedFrame& f : plain.frames) {
        if (!f.is_xing) {
            EXPECT_EQ(f.mode_extension & 2, 2);
        }
    }

    // Decoded: both channels at the input's level in the first part; in
    // the second the left at its level, the right 40 dB under it.
    const DecodeResult d = decode_mp3_bytes(hq.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    ASSERT_EQ(d.channels, 2);
    const auto left = take_channel(d.pcm, 2, 0), right = take_channel(d.pcm, 2, 1);
    const size_t n = d.rate / 2, first = d.rate / 2, second = first + d.rate * part;
    ASSERT_GT(left.size(), second + n + 2000);
    const double in_db = 20 * std::log10(rms(mono, rate / 2, rate / 2));
    auto db = [](const std::vector<int16_t>& x, size_t from, size_t count) {
        return 20 * std::log10(rms(x, from, count) + 1e-9);
    };
    EXPECT_NEAR(db(left, first, n), in_db, 1.5);
    EXPECT_NEAR(db(right, first, n), in_db, 1.5);
    EXPECT_NEAR(db(left, second, n), in_db, 1.5);
    EXPECT_LT(db(right, second, n), in_db - 40.0);
}

// Mean bits per granule of the second channel (the side under mid/side).
double side_bits(const std::vector<uint8_t>& bytes) {
    const WalkResult w = walk_frames(bytes);
    EXPECT_TRUE(w.ok) << w.error;
    double bits = 0.0;
    int granules = 0;
    for (const WalkedFrame& f : w.frames) {
        if (f.is_xing || f.channels != 2) continue;
        for (int g = 0; g < f.granules; ++g, ++granules) bits += f.gr[g][1].part2_3_length;
    }
    return granules > 0 ? bits / granules : -1.0;
}

TEST(HqStereo, ForcedMidSideGivesASideOfDitherNextToNothing) {
    // 96 kbit/s codes at 32 kHz, where -hq codes these frames mid/side.
    // Right is left plus a unit of noise: the side is dither under what
    // masks the mid, and the fixed share of the bits forced mid/side gives
    // it (over a fifth, as the default still does) is the mid's.
    const int rate = 44100;
    auto pcm = music(rate, 2, 2.0);
    const auto dither = noise(rate, 1, 2.0, 1.0, 21);
    for (size_t i = 0; i < dither.size(); ++i)
        pcm[2 * i + 1] = static_cast<int16_t>(std::clamp(pcm[2 * i] + dither[i], -32768, 32767));
    const Case c{"", rate, 2, 96, -1, 1};
    const EncodeResult hq = encode(pcm, c, true);
    const DecodeResult d = decode_mp3_bytes(hq.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, 32000);
    const double side = side_bits(hq.bytes);
    EXPECT_GE(side, 0.0);
    EXPECT_LT(side, 200.0);
    EXPECT_GT(side_bits(encode(pcm, c, false).bytes), 2.0 * side);
}

TEST(HqStereo, LeavesForcedMidSideAndMonoAsAsked) {
    const auto pcm = music(44100, 2, 1.0);
    const EncodeResult forced = encode_pcm(pcm, 44100, 2, [] {
        encoder_set(CFG_BITRATE, 128, nullptr);
        encoder_set(CFG_MODE, 3, nullptr);
        encoder_set(CFG_QUALITY_MODE, 1, nullptr);
    });
    const StereoUse f = stereo_use(forced.bytes);
    EXPECT_EQ(f.left_right, 0);
    EXPECT_GT(f.mid_side, 0);
    // Without the analysis, whose masking the choice of each frame weighs,
    // the rates of forced mid/side keep it.
    const StereoUse nopsy = stereo_use(encode(pcm, Case{"", 44100, 2, 96, -1, 0}, true).bytes);
    EXPECT_EQ(nopsy.left_right, 0);
    EXPECT_GT(nopsy.mid_side, 0);
    const EncodeResult mono = encode_pcm(pcm, 44100, 2, [] {
        encoder_set(CFG_MODE, 0, nullptr);
        encoder_set(CFG_QUALITY_MODE, 1, nullptr);
    });
    const DecodeResult d = decode_mp3_bytes(mono.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.channels, 1);
}

// Level in dB of the decoded first channel against the input's, over a
// second well inside the stream.
double level_db(const std::vector<int16_t>& pcm, const EncodeResult& e, int rate, int channels) {
    const DecodeResult d = decode_mp3_bytes(e.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    const auto in = take_channel(pcm, channels, 0);
    const auto out = take_channel(d.pcm, d.channels, 0);
    const size_t from = rate / 2, count = rate;
    if (out.size() < from + count + 2000) return -999.0;
    return 20 * std::log10((rms(out, from, count) + 1e-9) / rms(in, from, count));
}

TEST(HqBandwidth, KeepsSeventeenKilohertzWhereTheDefaultCutsAtSixteen) {
    const int rate = 44100;
    auto pcm = sine(rate, 2, 2.0, 17000.0, 6000.0);
    const Case c{"", rate, 2, 128, -1, 1};
    EXPECT_GT(level_db(pcm, encode(pcm, c, true), rate, 2), -3.0);
    EXPECT_LT(level_db(pcm, encode(pcm, c, false), rate, 2), -30.0);
    // Two channels at 128 keep the whole band; one channel at 64, which keeps
    // the 17.5 kHz top, cuts above it where the default cuts at 16.
    pcm = sine(rate, 2, 2.0, 19000.0, 6000.0);
    EXPECT_GT(level_db(pcm, encode(pcm, c, true), rate, 2), -3.0);
    EXPECT_LT(level_db(pcm, encode(pcm, c, false), rate, 2), -30.0);
    const Case mono{"", rate, 1, 64, -1, 1};
    auto one = sine(rate, 1, 2.0, 17000.0, 6000.0);
    EXPECT_GT(level_db(one, encode(one, mono, true), rate, 1), -3.0);
    EXPECT_LT(level_db(one, encode(one, mono, false), rate, 1), -30.0);
    one = sine(rate, 1, 2.0, 19000.0, 6000.0);
    EXPECT_LT(level_db(one, encode(one, mono, true), rate, 1), -30.0);
    // 192 kbit/s had no low-pass and still has none.
    EXPECT_GT(level_db(pcm, encode(pcm, Case{"", rate, 2, 192, -1, 1}, true), rate, 2), -3.0);
}

// -hq constant bitrate from 128 kbit/s weighs its allowed noise by the ear's
// transfer: on white noise, whose every band wants bits, the decoded noise
// moves from 2.7-3.2 kHz (the ear's most sensitive band) to 100-200 Hz. The
// signal-to-noise ratio of the bass over that of the upper band: about 10 dB
// at 128 and 192, 14.8 at both with the own floor alone.
TEST(HqNoiseShape, LessNoiseWhereTheEarIsMostSensitive) {
    const int rate = 44100;
    const auto pcm = noise(rate, 2, 4.0, 9000.0, 3);
    const auto in = take_channel(pcm, 2, 0);
    // The bass's ratio minus the upper band's, in dB.
    auto gap = [&](int kbps) {
        const EncodeResult e = encode(pcm, Case{"", rate, 2, kbps, -1, 1}, true);
        const DecodeResult d = decode_mp3_bytes(e.bytes);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        const auto out = take_channel(d.pcm, d.channels, 0);
        const int delay = find_delay(in, out, 3000);
        std::vector<int16_t> error(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const int o = i + delay < out.size() ? out[i + delay] : 0;
            error[i] = static_cast<int16_t>(std::clamp(o - in[i], -32768, 32767));
        }
        const Psd s = psd(in, 1, rate, 4096), n = psd(error, 1, rate, 4096);
        auto snr = [&](double lo, double hi) { return s.band_db(lo, hi) - n.band_db(lo, hi); };
        return snr(100.0, 200.0) - snr(2700.0, 3200.0);
    };
    for (int kbps : {128, 192}) {
        SCOPED_TRACE(kbps);
        EXPECT_LT(gap(kbps), 12.5);
    }
}

TEST(HqBandwidth, WiderThanTheDefaultAtTheLowRatesAndWholeInVbr) {
    struct Band {
        const char* name;
        int rate, channels, kbps, vbr;
        double kept_hz;  // -hq keeps it, the default cuts it
        double cut_hz;   // both cut it (0: none checked)
    };
    constexpr Band kBands[] = {
        {"stereo64_to_32k", 44100, 2, 64, -1, 10000.0, 12500.0},
        {"mono32_16k", 16000, 1, 32, -1, 7000.0, 0.0},
        {"stereo64_24k", 24000, 2, 64, -1, 8400.0, 10500.0},
        {"stereo64_16k", 16000, 2, 64, -1, 7500.0, 0.0},  // the whole band
        {"vbr6", 44100, 2, 128, 6, 19000.0, 0.0},
    };
    for (const Band& b : kBands) {
        SCOPED_TRACE(b.name);
        const Case c{"", b.rate, b.channels, b.kbps, b.vbr, 1};
        auto pcm = sine(b.rate, b.channels, 3.0, b.kept_hz, 6000.0);
        EXPECT_GT(level_db(pcm, encode(pcm, c, true), b.rate, b.channels), -3.0);
        EXPECT_LT(level_db(pcm, encode(pcm, c, false), b.rate, b.channels), -30.0);
        if (b.cut_hz > 0.0) {
            pcm = sine(b.rate, b.channels, 3.0, b.cut_hz, 6000.0);
            EXPECT_LT(level_db(pcm, encode(pcm, c, true), b.rate, b.channels), -30.0);
        }
    }
}

// A softer mix than music(): the chord over a faint noise floor whose
// spectrum falls with frequency (white noise through a one-pole low-pass), as
// a recording's does; music()'s white hiss and clicks fill every band at
// every quality, so its bitrate stays at the top of the range.
std::vector<int16_t> soft_music(int rate, int channels, double seconds, double hiss_level) {
    constexpr double kPole = 0.9;
    auto out = chord(rate, channels, seconds);
    const auto hiss = noise(rate, channels, seconds, hiss_level, 5);
    double y[2] = {0.0, 0.0};
    for (size_t i = 0; i < out.size(); ++i) {
        double& s = y[i % channels];
        s = kPole * s + (1.0 - kPole) * hiss[i];
        out[i] = static_cast<int16_t>(std::clamp(out[i] + s, -32768.0, 32767.0));
    }
    return out;
}

// The -hq VBR scale on a music-like input: every step from -v 0 to -v 9 a
// lower mean bitrate, every stream clean for the decoder at the input's
// level. MPEG-1 inputs go to 32 kHz at -v 7 and 22.05 kHz at -v 8 and 9;
// an MPEG-2 input keeps its rate throughout (the best MPEG-2 qualities share
// the largest granule budget on loud material: none higher than the last).
TEST(HqVbrScale, EveryQualityBelowTheLastInBitrateAndClean) {
    struct Input {
        const char* name;
        int rate, channels;
        double hiss;
        int low_rates[3];  // output rate at -v 7, 8 and 9
        bool strict;       // every step lower (else none higher)
    };
    constexpr Input kInputs[] = {
        {"stereo44", 44100, 2, 30, {32000, 22050, 22050}, true},
        {"stereo48", 48000, 2, 30, {32000, 22050, 22050}, true},
        {"mpeg2_mono22", 22050, 1, 800, {22050, 22050, 22050}, false},
    };
    constexpr double kSeconds = 4.0;
    for (const Input& in : kInputs) {
        SCOPED_TRACE(in.name);
        const auto pcm = soft_music(in.rate, in.channels, kSeconds, in.hiss);
        double first_kbps = 0.0, last_kbps = 1e9;
        for (int q = 0; q <= 9; ++q) {
            SCOPED_TRACE("-v " + std::to_string(q));
            const EncodeResult e = encode_pcm(
                pcm, in.rate, in.channels,
                [q] {
                    encoder_set(CFG_VBR, q, nullptr);
                    encoder_set(CFG_QUALITY_MODE, 1, nullptr);
                },
                true);
            ASSERT_EQ(e.start_status, ST_OK);
            EXPECT_EQ(e.output_rate, q < 7 ? in.rate : in.low_rates[q - 7]);
            const double kbps = 8.0 * static_cast<double>(e.bytes.size()) / kSeconds / 1000.0;
            if (in.strict)
                EXPECT_LT(kbps, last_kbps) << "no lower than the quality before";
            else
                EXPECT_LE(kbps, last_kbps + 1.0) << "higher than the quality before";
            if (q == 0) first_kbps = kbps;
            last_kbps = kbps;

            const DecodeResult d = decode_mp3_bytes(e.bytes);
            ASSERT_TRUE(d.ok) << d.diagnostics;
            EXPECT_EQ(d.rate, e.output_rate);
            EXPECT_EQ(d.channels, in.channels);
            const auto a = take_channel(pcm, in.channels, 0);
            const auto b = take_channel(d.pcm, d.channels, 0);
            const size_t from_in = in.rate / 2, from_out = d.rate / 2;
            ASSERT_GT(b.size(), from_out + d.rate + 2000u);
            EXPECT_NEAR(20 * std::log10(rms(b, from_out, d.rate) / rms(a, from_in, in.rate)), 0.0,
                        1.5);
        }
        // The scale spans more than a factor of two.
        EXPECT_LT(2.0 * last_kbps, first_kbps);
    }
}

TEST(HqScalefactors, CoarseScaleOnlyWithHqAndOnlyInConstantBitrate) {
    // A chord over noise with clicks at 128 kbit/s outgrows the fine scalefactors.
    const int rate = 44100;
    const auto pcm = music(rate, 2, 2.0);
    auto coarse_granules = [](const std::vector<uint8_t>& bytes) {
        const WalkResult w = walk_frames(bytes);
        EXPECT_TRUE(w.ok) << w.error;
        int n = 0;
        for (const WalkedFrame& f : w.frames)
            for (int g = 0; g < f.granules; ++g)
                for (int ch = 0; ch < f.channels; ++ch) n += f.gr[g][ch].scalefac_scale;
        return n;
    };
    const Case cbr{"", rate, 2, 128, -1, 1};
    const EncodeResult hq = encode(pcm, cbr, true);
    EXPECT_GT(coarse_granules(hq.bytes), 0);
    EXPECT_EQ(coarse_granules(encode(pcm, cbr, false).bytes), 0);
    EXPECT_EQ(coarse_granules(encode(pcm, Case{"", rate, 2, 128, 4, 1}, true).bytes), 0);
    // The coarse granules decode at the input's level.
    EXPECT_NEAR(level_db(pcm, hq, rate, 2), 0.0, 1.0);
}

// Energy in dB of x[from, from + count) between lo and hi Hz: a Hann-windowed
// transform summed over its bins in the band (each bin's phase turned by a
// rotation per sample).
double band_energy_db(const std::vector<double>& x, size_t from, size_t count, int rate, double lo,
                      double hi) {
    const double pi = std::acos(-1.0);
    const double bin = static_cast<double>(rate) / static_cast<double>(count);
    std::vector<double> windowed(count);
    for (size_t i = 0; i < count; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / count)) * x[from + i];
    double sum = 0.0;
    for (int k = static_cast<int>(std::ceil(lo / bin)); k * bin < hi; ++k) {
        const double step = -2 * pi * k / static_cast<double>(count);
        const double cs = std::cos(step), sn = std::sin(step);
        double re = 0.0, im = 0.0, c = 1.0, s = 0.0;
        for (size_t i = 0; i < count; ++i) {
            re += windowed[i] * c;
            im += windowed[i] * s;
            const double t = c * cs - s * sn;
            s = c * sn + s * cs;
            c = t;
        }
        sum += re * re + im * im;
    }
    return 10 * std::log10(sum + 1e-30);
}

TEST(HqTonal, NoiseNextToASustainedChordStaysNearTheSourceFloor) {
    // Two sustained tones a channel (261 and 330 Hz, 392 and 523 Hz) over a
    // faint white noise 40 dB under them. The analysis counts the bands
    // above each pair as masked by the tones 20-30 dB over what they hold;
    // the coded noise there must stay near the source's own floor all the
    // same (it was 10-25 dB over it).
    const int rate = 44100;
    const double seconds = 2.0;
    const size_t frames = static_cast<size_t>(rate * seconds);
    const auto hiss = noise(rate, 2, seconds, 100.0, 3);
    const double pi = std::acos(-1.0);
    const double freq[2][2] = {{261.63, 329.63}, {392.0, 523.25}};
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            const double t = static_cast<double>(i) / rate;
            const double v =
                8192.0 * (std::sin(2 * pi * freq[c][0] * t) + std::sin(2 * pi * freq[c][1] * t)) +
                hiss[2 * i + c];
            pcm[2 * i + c] = static_cast<int16_t>(std::lround(v));
        }
    struct Band {
        int channel;
        double lo, hi;
    };
    for (int kbps : {128, 192}) {
        SCOPED_TRACE(kbps);
        const EncodeResult hq = encode(pcm, Case{"", rate, 2, kbps, -1, 1}, true);
        const DecodeResult d = decode_mp3_bytes(hq.bytes);
        ASSERT_TRUE(d.ok) << d.diagnostics;
        const size_t from = rate / 2, count = rate / 2;
        for (const Band& b : {Band{1, 766, 1148}, Band{0, 620, 1000}}) {
            SCOPED_TRACE(b.lo);
            const auto in = take_channel(pcm, 2, b.channel);
            const auto out = take_channel(d.pcm, 2, b.channel);
            const int delay = find_delay(in, out, 3000);
            ASSERT_GE(out.size(), from + count + delay);
            std::vector<double> source(in.begin(), in.end()), error(in.size());
            for (size_t i = from; i < from + count; ++i) error[i] = out[i + delay] - source[i];
            const double floor = band_energy_db(source, from, count, rate, b.lo, b.hi);
            const double coded = band_energy_db(error, from, count, rate, b.lo, b.hi);
            EXPECT_LT(coded, floor + 5.0);
        }
    }
}

TEST(HqProgram, OptionWordSelectsTheMode) {
    const std::string dir = temp_dir("hq_program");
    write_wav(dir + "/in.wav", music(44100, 2, 1.0), 44100, 2);
    const CliResult plain =
        run_vantrel({dir + "/in.wav", dir + "/plain.mp3", "-silent", "-b", "192"});
    const CliResult hq =
        run_vantrel({dir + "/in.wav", dir + "/hq.mp3", "-silent", "-b", "192", "-hq"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_EQ(hq.exit_status, 0) << hq.err;
    const auto bytes = read_file(dir + "/hq.mp3");
    EXPECT_NE(bytes, read_file(dir + "/plain.mp3"));
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(stereo_use(bytes).mode, 1);
}

}  // namespace
}  // namespace vantrel::test

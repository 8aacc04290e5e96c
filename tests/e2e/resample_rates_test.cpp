// Rate conversion and the choices that depend on the stream's version, seen
// through an independent decoder: aliases gone, levels and sample counts
// kept, low bitrates served, and the VBR range of the stream's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

struct ToneCase {
    const char* name;
    int rate, channels, output_rate, kbps;  // output_rate -1: automatic
    double freq;
    int expected_rate;
    bool removed;  // above the output's Nyquist frequency
};

class ResampledTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ResampledTone, DecodesWithoutAliasesAtItsLevelAndLength) {
    const ToneCase c = GetParam();
    const double amplitude = 0.5 * kFullScale;
    const std::vector<int16_t> pcm = sine(c.rate, c.channels, 1.5, c.freq, amplitude);
    const EncodeResult r = encode_pcm(pcm, c.rate, c.channels, [&] {
        if (c.output_rate > 0) encoder_set(CFG_OUTPUT_RATE, c.output_rate, nullptr);
        encoder_set(CFG_BITRATE, c.kbps, nullptr);
    });
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_EQ(r.output_rate, c.expected_rate);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    ASSERT_EQ(d.rate, c.expected_rate);

    // Every input sample and no more: round(n * out / in) after the delay.
    const int64_t n = int64_t(pcm.size()) / c.channels;
    EXPECT_EQ(r.samples_encoded, (n * c.expected_rate * 2 + c.rate) / (2 * int64_t(c.rate)));
    EXPECT_EQ(int64_t(d.samples_per_channel()),
              r.encoder_delay + r.samples_encoded + r.end_padding);

    const std::vector<int16_t> out = d.channel(0);
    const size_t from = size_t(r.encoder_delay) + size_t(c.expected_rate / 10);
    const size_t count = size_t(c.expected_rate);  // one second inside the tone
    ASSERT_LE(from + count, out.size());
    if (c.removed) {
        // Where linear interpolation's images fold to, and everywhere else.
        const double image = c.expected_rate - std::fmod(double(c.rate) - c.freq, c.expected_rate);
        EXPECT_LT(tone_dbfs(out, from, count, c.expected_rate, c.expected_rate - c.freq), -90.0);
        EXPECT_LT(tone_dbfs(out, from, count, c.expected_rate, std::fabs(image)), -90.0);
        EXPECT_LT(20 * std::log10(std::max(rms(out, from, count), 1e-9) / kFullScale), -90.0);
    } else {
        const double level = tone_dbfs(out, from, count, c.expected_rate, c.freq);
        EXPECT_NEAR(level, 20 * std::log10(amplitude / kFullScale), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ResampledTone,
    ::testing::Values(
        // -b 64 on 44.1 kHz stereo goes to 32 kHz: an 18 kHz tone is beyond it.
        ToneCase{"alias_18k_at_b64", 44100, 2, -1, 64, 18000.0, 32000, true},
        ToneCase{"alias_15k_48_to_22", 48000, 1, 22050, 64, 15000.0, 22050, true},
        ToneCase{"level_44_to_32", 44100, 2, -1, 64, 1000.0, 32000, false},
        ToneCase{"level_44_to_16", 44100, 1, 16000, 32, 1000.0, 16000, false},
        ToneCase{"level_11_to_16", 11025, 1, -1, 128, 1000.0, 16000, false},
        ToneCase{"level_11_kept", 11025, 1, -1, 64, 1000.0, 11025, false},
        ToneCase{"level_22_to_48", 22050, 2, 48000, 128, 1000.0, 48000, false}),
    [](const auto& info) { return std::string(info.param.name); });

class CliFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir(std::string("rates_") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    CliResult run(const std::string& wav, const std::vector<std::string>& options,
                  const std::string& name) {
        std::vector<std::string> args = {dir_ + "/" + wav, dir_ + "/" + name};
        args.insert(args.end(), options.begin(), options.end());
        return run_vantrel(args);
    }
    std::string dir_;
};

// Low bitrates on 44.1 kHz input: served by an MPEG-2 stream that decodes
// cleanly, keeps a 1 kHz tone and says what it chose.
TEST_F(CliFixture, LowBitratesAreServedOnMpeg1Rates) {
    const double amplitude = 0.3 * kFullScale;
    write_wav(dir_ + "/tone.wav", sine(44100, 2, 2.0, 1000.0, amplitude), 44100, 2);
    struct Case {
        int kbps, rate;
        const char* line;
    } cases[] = {{8, 16000, "-b 8: resampled to 16 kHz stereo, low-pass 4.5 kHz\n"},
                 {16, 22050, "-b 16: resampled to 22.05 kHz stereo, low-pass 4.5 kHz\n"},
                 {24, 24000, "-b 24: resampled to 24 kHz stereo, low-pass 5.5 kHz\n"}};
    for (const Case& c : cases) {
        std::string name = std::to_string(c.kbps);
        name += "kbps.mp3";
        const CliResult r = run("tone.wav", {"-b", std::to_string(c.kbps)}, name);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        const std::vector<uint8_t> bytes = read_file(dir_ + "/" + name);
        const WalkResult w = walk_frames(bytes);
        ASSERT_TRUE(w.ok) << w.error;
        for (const WalkedFrame& f : w.frames) {
            ASSERT_EQ(f.version, 0) << c.kbps;
            ASSERT_EQ(f.sample_rate, c.rate) << c.kbps;
            // The header frame takes the smallest bitrate its fields fit in.
            if (!f.is_xing) {
                ASSERT_EQ(f.bitrate_kbps, c.kbps);
            }
        }
        ASSERT_TRUE(w.has_xing);
        const DecodeResult d = decode_mp3_bytes(bytes);
        ASSERT_TRUE(d.ok) << d.diagnostics;
        const std::vector<int16_t> out = d.channel(0);
        const double level = tone_dbfs(out, 4000, size_t(c.rate), c.rate, 1000.0);
        EXPECT_NEAR(level, 20 * std::log10(amplitude / kFullScale), 1.5) << c.kbps;
    }
}

// Notes with harmonics and decaying envelopes over quiet low-passed noise:
// the spectrum of music rather than of a test tone.
std::vector<int16_t> music_like(int rate, double seconds) {
    const double notes[] = {196.0, 261.63, 329.63, 392.0, 293.66, 246.94, 440.0, 349.23};
    const size_t frames = size_t(rate * seconds);
    std::vector<int16_t> out(frames * 2);
    uint32_t seed = 7;
    double lp[2] = {0, 0};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const int k = int(t / 0.25);
        const double since = t - 0.25 * k;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int voice = 0; voice < 2; ++voice) {
                const double f = notes[(k + 3 * voice + c) % 8] * (voice + 1);
                for (int h = 1; h <= 8; ++h)
                    v += std::sin(2 * M_PI * f * h * t) / (h * h) * std::exp(-since * (3.0 + h));
            }
            seed = seed * 1664525u + 1013904223u;
            lp[c] += 0.2 * ((double(seed >> 8) / double(1u << 24) * 2 - 1) - lp[c]);
            out[i * 2 + size_t(c)] =
                int16_t(std::clamp(v * 6000 + lp[c] * 3000, -32768.0, 32767.0));
        }
    }
    return out;
}

// Without -b the VBR floor is the version's lowest bitrate: the bitrate falls
// with every step of -v, and -v 9 ends well below 80 kbit/s.
TEST_F(CliFixture, VbrBitrateFallsOverEveryQuality) {
    write_wav(dir_ + "/music.wav", music_like(44100, 4.0), 44100, 2);
    double previous = 1e9;
    for (int q = 0; q <= 9; ++q) {
        const std::string digit(1, char('0' + q));
        const CliResult r = run("music.wav", {"-v", digit, "-silent"}, "q" + digit + ".mp3");
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::vector<uint8_t> bytes = read_file(dir_ + "/q" + digit + ".mp3");
        const DecodeResult d = decode_mp3_bytes(bytes);
        ASSERT_TRUE(d.ok) << q << ": " << d.diagnostics;
        const WalkResult w = walk_frames(bytes);
        ASSERT_TRUE(w.ok) << w.error;
        double bits = 0;
        int frames = 0;
        for (const WalkedFrame& f : w.frames) {
            if (f.is_xing) continue;
            bits += f.bitrate_kbps;
            ++frames;
        }
        const double kbps = bits / frames;
        EXPECT_LT(kbps, previous) << "quality " << q;
        previous = kbps;
        if (q == 9) {
            EXPECT_LT(kbps, 80.0);
        }
    }
}

TEST_F(CliFixture, VbrRangeIsLookedUpInTheStreamsTable) {
    write_wav(dir_ + "/music.wav", music_like(44100, 3.0), 44100, 2);
    const CliResult r =
        run("music.wav", {"-v", "8", "-vb", "32", "64", "-d", "22.05", "-silent"}, "range.mp3");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(dir_ + "/range.mp3");
    ASSERT_TRUE(decode_mp3_bytes(bytes).ok);
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    std::set<int> rates;
    for (const WalkedFrame& f : w.frames) {
        ASSERT_EQ(f.version, 0);
        ASSERT_GE(f.bitrate_kbps, 32);
        ASSERT_LE(f.bitrate_kbps, 64);
        rates.insert(f.bitrate_kbps);
    }
    EXPECT_GT(rates.size(), 1u);
    // 64 is index 8 of MPEG-2; the MPEG-1 index of 64 would stop at 40.
    EXPECT_GT(*rates.rbegin(), 40);
    // A bound the stream's table lacks is refused before anything is written.
    const CliResult bad = run("music.wav", {"-v", "2", "-vb", "8", "64", "-silent"}, "bad.mp3");
    EXPECT_NE(bad.exit_status, 0);
    EXPECT_NE(bad.err.find("BitrateIndex: 8 (layer 3) is not a legal bitrate"), std::string::npos)
        << bad.err;
}

}  // namespace
}  // namespace vantrel::test

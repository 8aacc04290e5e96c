// The end of the audio: every input sample reaches the decoded stream, the
// encoder's counts (delay, samples, padding, frames) agree with what a
// decoder sees, and an input that ends before its declared length is encoded
// to its real end with honest counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// The lag libmpg123 shows between input and decoded output (measured by
// correlation; ReportedDelayIsTheDecodedLag checks the encoder agrees).
constexpr int kDelay = 1689;
constexpr int kBurst = 1500;
constexpr double kBurstAmplitude = 32000.0;

// Silence, then a full-scale 1 kHz tone in the last kBurst samples.
std::vector<int16_t> silence_then_burst(int rate, int channels, int samples) {
    std::vector<int16_t> pcm(size_t(samples) * channels, 0);
    for (int i = samples - kBurst; i < samples; ++i) {
        const double v =
            kBurstAmplitude * std::sin(2.0 * M_PI * 1000.0 * (i - (samples - kBurst)) / rate);
        for (int c = 0; c < channels; ++c) pcm[size_t(i) * channels + c] = int16_t(std::lrint(v));
    }
    return pcm;
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct BurstCase {
    const char* name;
    int rate;
    int channels;
    int mode;         // CFG_MODE, -1 automatic
    int output_rate;  // -1: the input rate
    int kbps;
    bool vbr;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.name;
}

class BurstAtTheEnd : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstAtTheEnd, DecodesAtFullLevel) {
    const BurstCase c = GetParam();
    // Not a whole number of frames, so the last frame of input is partial.
    const int samples = c.rate / 2 + 777;
    const std::vector<int16_t> pcm = silence_then_burst(c.rate, c.channels, samples);
    const EncodeResult r = encode_pcm(
        pcm, c.rate, c.channels,
        [&] {
            if (c.mode >= 0) encoder_set(CFG_MODE, c.mode, nullptr);
            if (c.output_rate > 0) encoder_set(CFG_OUTPUT_RATE, c.output_rate, nullptr);
            encoder_set(CFG_BITRATE, c.kbps, nullptr);
            if (c.vbr) encoder_set(CFG_VBR, 4, nullptr);
        },
        c.vbr);
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_EQ(r.end_status, ST_END);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;

    // Counts: the decoder's samples are delay + input + padding, and the
    // padding is less than a frame (no frame more than needed).
    const int out_rate = c.output_rate > 0 ? c.output_rate : c.rate;
    ASSERT_EQ(r.output_rate, out_rate);
    const double expected_samples = double(samples) * out_rate / c.rate;
    EXPECT_EQ(r.encoder_delay, kDelay);
    EXPECT_GE(double(r.samples_encoded), expected_samples - 0.001);
    EXPECT_LE(double(r.samples_encoded), expected_samples + 1.0);
    EXPECT_GE(r.end_padding, 0);
    EXPECT_LT(r.end_padding, r.frame_samples);
    EXPECT_EQ(int64_t(d.samples_per_channel()), kDelay + r.samples_encoded + r.end_padding);
    EXPECT_EQ(d.frames, size_t(r.frames_encoded));
    EXPECT_EQ(r.total_frames, r.frames_encoded);  // the estimate of start includes the flush
    EXPECT_EQ(r.final_total_frames, r.frames_encoded);
    EXPECT_EQ(r.input_complete, 1);

    // Level: the whole burst and its last 200 samples decode at the input's level.
    const std::vector<int16_t> out = d.channel(0);
    const size_t end = size_t(kDelay + r.samples_encoded);
    const size_t begin = end - size_t(std::lrint(kBurst * double(out_rate) / c.rate));
    const double level = kBurstAmplitude / std::sqrt(2.0);
    EXPECT_NEAR(db(rms(out, begin + 100, end - begin - 120) / level), 0.0, 0.5);
    EXPECT_NEAR(db(rms(out, end - 220, 200) / level), 0.0, 1.0);
    // ... and the silence before it stays silent.
    EXPECT_LT(rms(out, kDelay, begin - kDelay - 600), 100.0);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, BurstAtTheEnd,
    ::testing::Values(BurstCase{"cbr_stereo_44k", 44100, 2, -1, -1, 128, false},
                      BurstCase{"vbr_stereo_44k", 44100, 2, -1, -1, 128, true},
                      BurstCase{"mono_44k", 44100, 1, -1, -1, 64, false},
                      BurstCase{"downmix_44k", 44100, 2, 0, -1, 64, false},
                      BurstCase{"mpeg2_stereo_22k", 22050, 2, -1, -1, 64, false},
                      BurstCase{"mpeg2_mono_16k", 16000, 1, -1, -1, 32, false},
                      BurstCase{"resampled_44k_to_32k", 44100, 2, -1, 32000, 128, false},
                      BurstCase{"resampled_16k_to_22k", 16000, 1, -1, 22050, 64, false},
                      BurstCase{"resampled_48k_to_44k_vbr", 48000, 2, -1, 44100, 128, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LagCase {
    const char* name;
    int rate;
    int channels;
};

class DelayOf : public ::testing::TestWithParam<LagCase> {};

TEST_P(DelayOf, ReportedDelayIsTheDecodedLag) {
    const LagCase c = GetParam();
    const std::vector<int16_t> pcm = noise(c.rate, c.channels, 0.4, 8000.0, 11);
    const EncodeResult r =
        encode_pcm(pcm, c.rate, c.channels, [] { encoder_set(CFG_BITRATE, 160, nullptr); });
    ASSERT_EQ(r.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    const std::vector<int16_t> in = take_channel(pcm, c.channels, 0);
    const std::vector<int16_t> out = d.channel(0);
    const int lag = find_delay(in, out, 3000);
    EXPECT_EQ(lag, r.encoder_delay);
    EXPECT_EQ(lag, kDelay);
    // A clear optimum, not a near tie with a neighbour.
    EXPECT_GT(snr_db(in, out, lag, 0, in.size()), snr_db(in, out, lag + 1, 0, in.size()) + 6.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, DelayOf,
                         ::testing::Values(LagCase{"stereo_44k", 44100, 2},
                                           LagCase{"mono_48k", 48000, 1},
                                           LagCase{"stereo_22k", 22050, 2},
                                           LagCase{"mono_16k", 16000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Input lengths around the frame boundaries: the stream always ends within a
// frame after the last input sample has passed the delay.
TEST(StreamLength, FewestFramesThatHoldTheInput) {
    for (int fs : {1152, 576}) {
        const int rate = fs == 1152 ? 44100 : 22050;
        for (int n : {1, fs, 5 * fs, 5 * fs + 1, 6 * fs - kDelay, 6 * fs - kDelay + 1}) {
            const std::vector<int16_t> pcm = noise(rate, 1, double(n) / rate + 1.0, 5000.0, 4);
            const std::vector<int16_t> cut(pcm.begin(), pcm.begin() + n);
            const EncodeResult r =
                encode_pcm(cut, rate, 1, [] { encoder_set(CFG_BITRATE, 64, nullptr); });
            ASSERT_EQ(r.end_status, ST_END) << n;
            const DecodeResult d = decode_mp3_bytes(r.bytes);
            ASSERT_TRUE(d.ok) << d.diagnostics;
            EXPECT_EQ(r.samples_encoded, n);
            const int64_t decoded = int64_t(r.frames_encoded) * fs;
            EXPECT_GE(decoded, kDelay + n) << n;
            EXPECT_LT(decoded - fs, kDelay + n) << n;
            EXPECT_EQ(r.end_padding, decoded - kDelay - n) << n;
            EXPECT_EQ(int64_t(d.samples_per_channel()), decoded) << n;
        }
    }
}

TEST(StreamLength, EmptyInputGivesNoFrames) {
    const EncodeResult r = encode_pcm({}, 44100, 2, nullptr);
    ASSERT_EQ(r.start_status, ST_OK);
    EXPECT_EQ(r.end_status, ST_END);
    EXPECT_EQ(r.frames_encoded, 0);
    EXPECT_EQ(r.samples_encoded, 0);
    EXPECT_EQ(r.end_padding, 0);
    EXPECT_EQ(r.final_total_frames, 0);
    EXPECT_TRUE(r.bytes.empty());
}

// ---- Caller sources: declared length and completeness -------------------------

struct Source {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool strict = false;  // refuses a request beyond its data instead of padding
    int oversized_requests = 0;
};
Source g_source;

int test_source(void* buffer, int bytes) {
    if (!buffer) return 0;
    Source& s = g_source;
    if (s.at >= s.bytes.size()) return 1;
    const size_t left = s.bytes.size() - s.at;
    if (size_t(bytes) > left) {
        ++s.oversized_requests;
        if (s.strict) return 1;
    }
    const size_t n = std::min(left, size_t(bytes));
    std::memcpy(buffer, s.bytes.data() + s.at, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    s.at += n;
    return 0;
}

std::vector<uint8_t> g_out;
int collect(const void* bytes, int count) {
    if (bytes)
        g_out.insert(g_out.end(), static_cast<const uint8_t*>(bytes),
                     static_cast<const uint8_t*>(bytes) + count);
    return 0;
}

struct SourceCase {
    const char* name;
    int64_t declared;  // bytes; -1 unknown; relative cases below
    bool strict;
    int64_t expected_samples;
    int expected_complete;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kSourceSamples = 10000;  // stereo 16-bit: 40000 bytes

class CallerSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CallerSource, CountsWhatItDelivered) {
    const SourceCase c = GetParam();
    std::vector<int16_t> pcm = noise(44100, 2, 0.25, 6000.0, 8);
    pcm.resize(size_t(kSourceSamples) * 2);
    g_source = Source{};
    g_source.bytes.assign(
        reinterpret_cast<const uint8_t*>(pcm.data()),
        reinterpret_cast<const uint8_t*>(pcm.data()) + size_t(kSourceSamples) * 4);
    g_source.strict = c.strict;
    g_out.clear();
    ASSERT_EQ(encoder_init(), ST_OK);
    PcmSourceDesc src{test_source, int32_t(c.declared), 16, 44100, 2};
    encoder_set(CFG_INPUT, 2, &src);
    encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&collect));
    ASSERT_EQ(encoder_start(), ST_OK);
    int delay = 0;
    EXPECT_EQ(encoder_get(INFO_ENCODER_DELAY, &delay), ST_OK);
    EXPECT_EQ(delay, kDelay);
    int frames = 0;
    EXPECT_EQ(encoder_encode_all(&frames), ST_END);
    int64_t samples = -1;
    int complete = -1, padding = -1;
    EXPECT_EQ(encoder_get(INFO_SAMPLES_ENCODED, &samples), ST_OK);
    EXPECT_EQ(encoder_get(INFO_INPUT_COMPLETE, &complete), ST_OK);
    EXPECT_EQ(encoder_get(INFO_END_PADDING, &padding), ST_OK);
    encoder_end();
    EXPECT_EQ(samples, c.expected_samples);
    EXPECT_EQ(complete, c.expected_complete);
    EXPECT_EQ(int64_t(frames) * 1152, kDelay + samples + padding);
    if (c.strict) {
        EXPECT_EQ(g_source.oversized_requests, 0);
    }
    const DecodeResult d = decode_mp3_bytes(g_out);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    // The last delivered sample is in the decoded stream.
    const size_t last = size_t(std::min<int64_t>(c.expected_samples, kSourceSamples)) - 1;
    const std::vector<int16_t> out = d.channel(0);
    ASSERT_GT(out.size(), kDelay + last);
    EXPECT_LT(std::abs(out[kDelay + last] - pcm[2 * last]), 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, CallerSource,
    ::testing::Values(SourceCase{"exact", kSourceSamples * 4, false, kSourceSamples, 1},
                      // Asked only for what is left, a source that cannot pad loses nothing.
                      SourceCase{"exact_strict", kSourceSamples * 4, true, kSourceSamples, 1},
                      // Without a length the padded last call counts whole: a frame's worth a call.
                      SourceCase{"unknown", -1, false, (kSourceSamples + 1151) / 1152 * 1152, 1},
                      SourceCase{"claims_more", kSourceSamples * 8, false,
                                 (kSourceSamples + 1151) / 1152 * 1152, 0},
                      // The declared length ends the audio, as a WAVE data size does.
                      SourceCase{"claims_less", 4 * 3001, false, 3001, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndCounts, RefusedWhileTheStreamRuns) {
    const std::vector<int16_t> pcm = noise(44100, 2, 0.2, 6000.0, 8);
    g_source = Source{};
    g_source.bytes.assign(reinterpret_cast<const uint8_t*>(pcm.data()),
                          reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
    g_out.clear();
    ASSERT_EQ(encoder_init(), ST_OK);
    PcmSourceDesc src{test_source, int32_t(pcm.size() * 2), 16, 44100, 2};
    encoder_set(CFG_INPUT, 2, &src);
    encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&collect));
    int v = 0;
    int64_t n = 0;
    EXPECT_EQ(encoder_get(INFO_ENCODER_DELAY, &v), ST_BAD_PARAM);  // not started
    ASSERT_EQ(encoder_start(), ST_OK);
    ASSERT_EQ(encoder_encode_frame(), ST_OK);
    EXPECT_EQ(encoder_get(INFO_END_PADDING, &v), ST_BAD_PARAM);
    EXPECT_EQ(encoder_get(INFO_SAMPLES_ENCODED, &n), ST_BAD_PARAM);
    EXPECT_EQ(encoder_get(INFO_INPUT_COMPLETE, &v), ST_BAD_PARAM);
    while (encoder_encode_frame() == ST_OK) {
    }
    EXPECT_EQ(encoder_get(INFO_SAMPLES_ENCODED, &n), ST_OK);
    EXPECT_EQ(n, int64_t(pcm.size() / 2));
    EXPECT_EQ(encoder_get(INFO_MODE, &v), ST_BAD_PARAM);  // the rest needs a running encoder
    encoder_end();
    ASSERT_EQ(encoder_init(), ST_OK);
    EXPECT_EQ(encoder_get(INFO_SAMPLES_ENCODED, &n), ST_BAD_PARAM);  // a new encoding forgets
}

}  // namespace
}  // namespace vantrel::test

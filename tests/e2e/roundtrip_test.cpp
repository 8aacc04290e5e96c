// Whole-encoder round trips: encode in-process, decode with libmpg123, compare.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// A short signal is encoded at every combination of the listed rates, modes and bitrates, with and
// without the psychoacoustic model. Each stream is then checked three ways: the counts the encoder
// reports, what the decoder makes of the bytes, and a walk over the raw frames. The expected
// values all follow from the frame size, the input length and the fixed delay, so a change to the
// encoder's delay must be matched in the constant here.
struct ModeCase {
    const char* name;
    int cfg_mode;        // CFG_MODE value
    int input_channels;  // channels of the PCM fed in
    int output_channels;
};

// "mono" and "downmix" share mode value 0 and differ only in the channels fed in; both must decode
// to one channel.
constexpr ModeCase kModes[] = {
    {"mono", 0, 1, 1},      {"stereo", 1, 2, 2}, {"joint", 2, 2, 2},
    {"forced_ms", 3, 2, 2}, {"dual", 4, 2, 2},   {"downmix", 0, 2, 1},
};

// Lag of the decoded output behind the input, measured with libmpg123.
constexpr int kDelay = 1689;

// The bitrate list follows the rate: 32000 Hz and up take the MPEG-1 list, lower rates the MPEG-2
// one.
constexpr int kRates[] = {16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// A tone plus some noise so that every region of the spectrum is exercised.
std::vector<int16_t> test_signal(int rate, int channels, int frames, int frame_samples) {
    const double seconds = double(frames) * frame_samples / rate;
    auto a = chord(rate, channels, seconds);
    const auto n = noise(rate, channels, seconds, 800, 3);
    for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(std::clamp(a[i] + n[i], -32768, 32767));
    // The length went through a floating-point duration, which may round to a sample more or less;
    // resizing makes it an exact number of frames, as the padding arithmetic in the test requires.
    a.resize(size_t(frames) * frame_samples * channels);
    return a;
}

struct MatrixCase {
    int rate;
    ModeCase mode;
    int kbps;
    bool psy;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatrixCase.
void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.rate << " Hz " << c.mode.name << " " << c.kbps << " kbit/s"
        << (c.psy ? "" : " -nopsy");
}

// Test names must be unique and may hold only letters, digits and underscores; using every varying
// field keeps them distinct.
std::string case_name(const ::testing::TestParamInfo<MatrixCase>& info) {
    const MatrixCase& c = info.param;
    return std::to_string(c.rate) + "_" + c.mode.name + "_" + std::to_string(c.kbps) +
           (c.psy ? "_psy" : "_nopsy");
}

// Six rates, six modes, 14 bitrates and two model settings give 1008 cases.
std::vector<MatrixCase> matrix() {
    std::vector<MatrixCase> out;
    for (int rate : kRates)
        for (const ModeCase& m : kModes) {
            const bool mpeg1 = rate >= 32000;
            for (int kbps : mpeg1 ? std::vector<int>(std::begin(kMpeg1Kbps), std::end(kMpeg1Kbps))
                                  : std::vector<int>(std::begin(kMpeg2Kbps), std::end(kMpeg2Kbps)))
                for (bool psy : {true, false}) out.push_back({rate, m, kbps, psy});
        }
    return out;
}

class EncodeMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(EncodeMatrix, DecodesCleanlyWithTheEstimatedFrameCount) {
    const MatrixCase c = GetParam();
    // An MPEG-1 Layer III frame carries 1152 samples per channel, a lower-rate one 576.
    const int frame_samples = c.rate >= 32000 ? 1152 : 576;
    const int frames = 12;
    const auto pcm = test_signal(c.rate, c.mode.input_channels, frames, frame_samples);
    const EncodeResult r = encode_pcm(pcm, c.rate, c.mode.input_channels, [&] {
        encoder_set(CFG_MODE, c.mode.cfg_mode, nullptr);
        encoder_set(CFG_BITRATE, c.kbps, nullptr);
        encoder_set(CFG_OUTPUT_RATE, c.rate, nullptr);
        encoder_set(CFG_PSYCHO, c.psy ? 1 : 0, nullptr);
    });
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_EQ(r.end_status, ST_END);
    EXPECT_EQ(r.output_rate, c.rate);
    // The input's frames, then as many as carry its last sample out of the delay.
    const int input_samples = frames * frame_samples;
    // Division rounded up. With 1152-sample frames, 13824 + 1689 = 15513 samples need 14 frames;
    // with 576-sample frames, 6912 + 1689 = 8601 need 15.
    const int stream_frames = (input_samples + kDelay + frame_samples - 1) / frame_samples;
    EXPECT_EQ(r.frames_encoded, stream_frames);
    EXPECT_EQ(r.total_frames, stream_frames);
    EXPECT_EQ(r.encoder_delay, kDelay);
    EXPECT_EQ(r.samples_encoded, input_samples);
    // What is left of the last frame: 16128 - 15513 = 615 samples in the first case, 8640 - 8601 =
    // 39 in the second.
    EXPECT_EQ(r.end_padding, stream_frames * frame_samples - kDelay - input_samples);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.mode.output_channels);
    EXPECT_EQ(d.frames, size_t(stream_frames));

    // The stream holds only frames, their main-data chain is consistent, and
    // padding keeps the mean frame length at its exact value.
    const WalkResult w = walk_frames(r.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.audio_frames(), size_t(stream_frames));
    EXPECT_EQ(w.trailing_bytes, 0u);
    // Bytes per frame, as kbps * 1000 / 8 bytes per second times the frame's duration. At 44100 Hz
    // and 128 kbit/s it is about 417.96, so some frames need a padding byte; at 48000 Hz it is
    // 384.
    const double mean = double(frame_samples) * c.kbps / (c.rate * 0.008);
    // The bound covers the whole stream, not each frame, so rounding errors must not build up from
    // frame to frame.
    EXPECT_LE(std::fabs(double(r.bytes.size()) - stream_frames * mean), 1.0);
    if (mean == std::floor(mean)) {
        for (const WalkedFrame& f : w.frames) EXPECT_EQ(f.padding, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllRatesModesBitrates, EncodeMatrix, ::testing::ValuesIn(matrix()),
                         case_name);

}  // namespace
}  // namespace vantrel::test

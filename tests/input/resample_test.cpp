// Frame reads through the rate conversion: the same samples as one whole
// conversion, exact lengths at every kind of end, zero padding, and the
// frame reads without conversion (padding, counts, stereo-to-mono averaging).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "input/input_helpers.h"
#include "input/pcm_input.h"

namespace vantrel::test {
namespace {

// Compares frame reads with results worked out separately. A PcmInput is opened on a temporary
// file of raw 16-bit samples, its rs is started with resampler_init, pcm_input_set_frame fixes the
// frame shape, and read_frame_pcm is called until it returns 0. A low-pass, where used, goes
// between the start and the first read. The collected frames are then checked against one_shot,
// which drives a SoxrResampler directly, or against values derived from the source samples. The
// tests without a file check only the state and the lengths that resampler_init and
// resampled_length give.
TEST(ResamplerInit, RefusesRatesOfZeroOrLessAndStaysIdleForEqualRates) {
    ResamplerState rs;
    EXPECT_EQ(resampler_init(rs, 0, 44100, 2), 0);
    EXPECT_EQ(rs.active, 0);
    EXPECT_EQ(resampler_init(rs, 44100, -1, 2), 0);
    EXPECT_EQ(rs.active, 0);
    // Equal rates succeed with 1 but leave active at 0, so the return value alone does not tell
    // whether a conversion is running.
    ASSERT_EQ(resampler_init(rs, 44100, 44100, 2), 1);
    EXPECT_EQ(rs.active, 0);
    ASSERT_EQ(resampler_init(rs, 44100, 16000, 1), 1);
    EXPECT_EQ(rs.active, 1);
    // A second start replaces the first.
    ASSERT_EQ(resampler_init(rs, 8000, 48000, 2), 1);
    EXPECT_EQ(rs.channels, 2);
    EXPECT_EQ(rs.input_rate, 8000);
}

// The whole input converted in one call.
std::vector<int16_t> one_shot(const std::vector<int16_t>& x, int c, int in_rate, int out_rate,
                              int lowpass_hz = 0) {
    SoxrResampler r;
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which a function returning a
    // vector cannot do.
    EXPECT_TRUE(soxr_resampler_start(r, in_rate, out_rate, c, lowpass_hz));
    // Counts are sample frames, so 14000 stereo values are fed as 7000.
    soxr_resampler_feed(r, x.data(), x.size() / size_t(c));
    // The null feed marks the end of input. It must precede the count below, or the tail still
    // held by the filter would be missing from the buffer.
    soxr_resampler_feed(r, nullptr, 0);
    std::vector<int16_t> y(soxr_resampler_available(r) * size_t(c));
    soxr_resampler_take(r, y.data(), y.size() / size_t(c));
    return y;
}

struct ResampleCase {
    int in_rate, out_rate, channels;
    // Per channel: 1152 stereo frames are 2304 values in the file.
    size_t input_frames;
    // Samples per channel in one frame read, counted after the conversion.
    int frame_samples;
};

// Carries only the parameter. The plain TEST cases under the same suite name do not use this
// class.
class Resampled : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resampled, FramesHoldTheWholeConversionThenEnd) {
    const ResampleCase& c = GetParam();
    const std::vector<int16_t> x = noise(int(c.input_frames), c.channels, 1.0, 20000.0, 9);
    // All lengths below build on this count, so a wrong one stops the test here.
    ASSERT_EQ(x.size(), c.input_frames * size_t(c.channels));
    PcmInput in;
    open_bytes(in, pcm16_bytes(x), "resample");
    ASSERT_EQ(resampler_init(in.rs, c.in_rate, c.out_rate, c.channels), 1);
    pcm_input_set_frame(in, c.frame_samples, c.channels, 0);

    const size_t per_frame = size_t(c.frame_samples) * size_t(c.channels);
    std::vector<int16_t> got;
    std::vector<int16_t> frame(per_frame);
    int frames = 0;
    while (read_frame_pcm(in, frame.data()) != 0) {
        // Whole frames are kept, padding included, so got ends on a multiple of per_frame.
        got.insert(got.end(), frame.begin(), frame.end());
        // Stops a read that never reports the end. The longest case needs 28 frames: 16000 samples
        // in frames of 576.
        ASSERT_LT(++frames, 10000);
    }
    // For 100 samples from 16000 to 22050 Hz this is 137.8, rounded to 138: one frame of 576 with
    // 438 zeros behind the audio.
    const int64_t length = resampled_length(int64_t(c.input_frames), c.in_rate, c.out_rate);
    EXPECT_EQ(pcm_input_output_samples(in), length);
    // The overload that takes its rates from the started state has to agree with the one given
    // them directly.
    EXPECT_EQ(resampled_length(in.rs, int64_t(c.input_frames)), length);
    // No frame of nothing but padding, whatever block the input ends in.
    EXPECT_EQ(int64_t(frames), (length + c.frame_samples - 1) / c.frame_samples);
    std::vector<int16_t> want = one_shot(x, c.channels, c.in_rate, c.out_rate);
    // Checked before the resize, which would otherwise hide a reference of the wrong length.
    ASSERT_EQ(int64_t(want.size()), length * c.channels);
    want.resize(got.size(), 0);  // the last frame is padded with silence
    EXPECT_EQ(got, want);
}

// In the last case 6912 samples are three blocks of 2304, and a third of them, 2304, fills exactly
// four frames of 576. The read after that must return 0 rather than a frame of silence.
INSTANTIATE_TEST_SUITE_P(
    Rates, Resampled,
    ::testing::Values(ResampleCase{16000, 22050, 1, 100, 576},       // shorter than one block
                      ResampleCase{16000, 22050, 1, 2304, 576},      // exactly one block
                      ResampleCase{16000, 22050, 1, 3 * 2304, 576},  // a multiple of the block
                      ResampleCase{16000, 22050, 1, 5000, 576},
                      ResampleCase{44100, 32000, 2, 1152, 1152},  // 2304 samples: one block
                      ResampleCase{44100, 32000, 2, 7000, 1152},
                      ResampleCase{44100, 16000, 2, 44100, 576},
                      ResampleCase{11025, 16000, 2, 3001, 576},
                      ResampleCase{48000, 16000, 1, 9000, 576},
                      ResampleCase{8000, 48000, 2, 4000, 1152},  // one block gives many frames
                      // The input ends at a block boundary exactly where a frame ends.
                      ResampleCase{48000, 16000, 1, 6912, 576}),
    [](const auto& info) {
        // Test names must be unique, and frame_samples is not part of them: two cases differing
        // only there would collide.
        const ResampleCase& c = info.param;
        return std::to_string(c.in_rate) + "to" + std::to_string(c.out_rate) + "_ch" +
               std::to_string(c.channels) + "_n" + std::to_string(c.input_frames);
    });

TEST(Resampled, TheLowPassSetBeforeTheFirstReadShapesTheFilter) {
    const std::vector<int16_t> x = noise(9000, 2, 1.0, 20000.0, 5);
    const auto frames_of = [&x](int lowpass_hz) {
        PcmInput in;
        open_bytes(in, pcm16_bytes(x), "lowpass");
        EXPECT_EQ(resampler_init(in.rs, 44100, 32000, 2), 1);
        // Set after the start, which fixes the rates, and before the first read.
        resampler_set_lowpass(in.rs, lowpass_hz);
        pcm_input_set_frame(in, 1152, 2, 0);
        std::vector<int16_t> got, frame(2304);
        while (read_frame_pcm(in, frame.data()) != 0)
            got.insert(got.end(), frame.begin(), frame.end());
        return got;
    };
    const std::vector<int16_t> cut = frames_of(8000);
    std::vector<int16_t> want = one_shot(x, 2, 44100, 32000, 8000);
    // The resize may only add padding. Here 6531 converted sample frames fill six frames of 1152,
    // leaving 381 of silence per channel.
    ASSERT_LE(want.size(), cut.size());
    want.resize(cut.size(), 0);
    EXPECT_EQ(cut, want);
    // The noise reaches 22 kHz: a filter that keeps less gives other samples.
    EXPECT_NE(cut, frames_of(0));
}

TEST(Resampled, DownmixAveragesTheConvertedChannels) {
    const std::vector<int16_t> x = noise(5000, 2, 1.0, 20000.0, 4);
    PcmInput in;
    open_bytes(in, pcm16_bytes(x), "downmix_resampled");
    ASSERT_EQ(resampler_init(in.rs, 44100, 22050, 2), 1);
    // The file and the converter stay stereo; only the frame handed out is mono. The reference is
    // therefore averaged after its conversion as well.
    pcm_input_set_frame(in, 576, 1, 1);
    std::vector<int16_t> got, frame(576);
    while (read_frame_pcm(in, frame.data()) != 0) got.insert(got.end(), frame.begin(), frame.end());
    const std::vector<int16_t> pairs = one_shot(x, 2, 44100, 22050);
    ASSERT_EQ(pairs.size(), 2u * 2500u);
    // 2500 samples need five frames of 576, so the last 380 values are padding.
    ASSERT_EQ(got.size(), 5u * 576u);
    for (size_t i = 0; i < got.size(); ++i) {
        // Summed as int, since two 16-bit samples can exceed 16 bits; the division drops the
        // fraction toward zero.
        const int want = i < 2500 ? (int(pairs[2 * i]) + int(pairs[2 * i + 1])) / 2 : 0;
        ASSERT_EQ(got[i], want) << i;
    }
    EXPECT_EQ(pcm_input_output_samples(in), 2500);
}

// Lengths of inputs beyond 2^32 sample frames must not wrap.
TEST(ResampledLength, LongInputsAndTheUnconvertedCase) {
    ResamplerState rs;
    // About 12.9 billion, which no 32-bit count can hold.
    const int64_t n = int64_t(3) << 32;
    ASSERT_EQ(resampler_init(rs, 8000, 48000, 1), 1);
    EXPECT_EQ(resampled_length(rs, n), 6 * n);
    ASSERT_EQ(resampler_init(rs, 44100, 16000, 1), 1);
    EXPECT_EQ(resampled_length(rs, 441), 160);
    EXPECT_EQ(resampled_length(rs, 3), 1);  // 1.088 rounds down
    EXPECT_EQ(resampled_length(rs, 7), 3);  // 2.54 rounds up
    ASSERT_EQ(resampler_init(rs, 44100, 44100, 1), 1);
    EXPECT_EQ(resampled_length(rs, n), n);
    EXPECT_EQ(resampled_length(rs, 0), 0);
}

TEST(FrameRead, PadsTheLastFrameThenEnds) {
    const std::vector<int16_t> x = noise(1202, 2, 1.0, 20000.0, 3);
    PcmInput in;
    open_bytes(in, pcm16_bytes(x), "pad");
    ASSERT_EQ(resampler_init(in.rs, 44100, 44100, 2), 1);
    pcm_input_set_frame(in, 1152, 2, 0);
    std::vector<int16_t> frame(2304);
    // The return value counts 16-bit values over both channels, not sample frames.
    ASSERT_EQ(read_frame_pcm(in, frame.data()), 2304);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), x.begin()));
    // 1202 stereo frames are 2404 values, so 100 remain after the first 2304.
    ASSERT_EQ(read_frame_pcm(in, frame.data()), 100);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 100, x.begin() + 2304));
    EXPECT_TRUE(std::all_of(frame.begin() + 100, frame.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(read_frame_pcm(in, frame.data()), 0);
    EXPECT_EQ(pcm_input_output_samples(in), 1202);  // the padding is not counted
}

TEST(FrameRead, CountsSampleFramesOfTheChannelsRead) {
    struct Case {
        // Channels handed out per frame; with downmix set, each output sample uses up two values
        // of the file.
        int channels, downmix;
        size_t samples;  // 16-bit values in the file
        int64_t frames;
    };
    for (const Case c : {Case{1, 0, 1001, 1001}, Case{2, 0, 1001, 501}, Case{1, 1, 1001, 501},
                         Case{2, 0, 1000, 500}}) {
        PcmInput in;
        // Generated as one channel so that the number of values can be odd.
        open_bytes(in, pcm16_bytes(noise(int(c.samples), 1, 1.0, 1000.0, 2)), "count");
        ASSERT_EQ(resampler_init(in.rs, 44100, 44100, 2), 1);
        pcm_input_set_frame(in, 1152, c.channels, c.downmix);
        std::vector<int16_t> frame(2304);
        while (read_frame_pcm(in, frame.data()) != 0) {
        }
        // A left sample without its right one still makes a sample frame.
        EXPECT_EQ(pcm_input_output_samples(in), c.frames) << c.channels << c.downmix << c.samples;
    }
}

TEST(FrameRead, DownmixRoundsTowardZero) {
    // The pair 1, -2 averages to -0.5 and must give 0, where rounding down would give -1. The
    // pairs at both limits overflow if summed in 16 bits.
    const std::vector<int16_t> pairs = {1,      -2, -3, 0,  32767, 32767, -32768,
                                        -32768, 5,  -6, -5, -6,    7,     8};
    PcmInput in;
    open_bytes(in, pcm16_bytes(pairs), "downmix");
    ASSERT_EQ(resampler_init(in.rs, 44100, 44100, 2), 1);
    pcm_input_set_frame(in, 1152, 1, 1);
    // Filled with 99 so that the zeros checked below must come from the read.
    std::vector<int16_t> frame(1152, 99);
    // Returns the 14 values taken from the file, though only seven averages are written.
    EXPECT_EQ(read_frame_pcm(in, frame.data()), int(pairs.size()));
    for (size_t i = 0; i < pairs.size() / 2; ++i)
        EXPECT_EQ(frame[i], int16_t(std::trunc((double(pairs[2 * i]) + pairs[2 * i + 1]) / 2.0)))
            << i;
    EXPECT_TRUE(std::all_of(frame.begin() + long(pairs.size() / 2), frame.end(),
                            [](int16_t v) { return v == 0; }));
    EXPECT_EQ(read_frame_pcm(in, frame.data()), 0);
}

}  // namespace
}  // namespace vantrel::test

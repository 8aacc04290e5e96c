// Resampler steps, output against a direct reference, end-of-input rules,
// frame reads with zero padding and stereo-to-mono averaging.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input/input_helpers.h"
#include "input/pcm_input.h"

namespace vantrel::test {
namespace {

constexpr uint64_t kOne = uint64_t(1) << 32;

TEST(ResamplerInit, StepsOfTheExamples) {
    ResamplerState rs;
    ASSERT_EQ(resampler_init(rs, 44100, 32000), 1);
    EXPECT_EQ(rs.step_int, 1);
    EXPECT_EQ(rs.step_frac, uint32_t(12100 * kOne / 32000));
    ASSERT_EQ(resampler_init(rs, 16000, 22050), 1);
    EXPECT_EQ(rs.step_int, 0);
    EXPECT_EQ(rs.step_frac, uint32_t(16000 * kOne / 22050));
    ASSERT_EQ(resampler_init(rs, 48000, 16000), 1);
    EXPECT_EQ(rs.step_int, 3);
    EXPECT_EQ(rs.step_frac, 0u);
    ASSERT_EQ(resampler_init(rs, 44100, 44100), 1);
    EXPECT_EQ(rs.active, 0);
    EXPECT_EQ(resampler_init(rs, 0, 44100), 0);
    EXPECT_EQ(resampler_init(rs, -1, 44100), 0);
}

// Output frame j reads input position j * (in / out) in 32.32 fixed point,
// computed by multiplication instead of the running sum.
std::vector<int16_t> reference(const std::vector<int16_t>& x, int c, int in_rate, int out_rate,
                               size_t out_frames) {
    const uint64_t step = (uint64_t(in_rate) << 32) / uint64_t(out_rate);
    auto at = [&](uint64_t k) -> int32_t { return k < x.size() ? x[k] : 0; };
    std::vector<int16_t> y;
    for (uint64_t j = 0; j < out_frames; ++j) {
        const uint64_t t = j * step;
        const uint64_t pos = t >> 32;
        const uint32_t phase = uint32_t(t);
        for (int ch = 0; ch < c; ++ch) {
            int32_t s = at(pos * c + ch);
            if (phase) {
                const int32_t w = int32_t(phase >> 17);
                s = (at((pos + 1) * c + ch) * w + s * (32768 - w)) >> 15;
            }
            y.push_back(int16_t(s));
        }
    }
    return y;
}

// Output frames whose read position lies inside the input.
size_t frames_inside(size_t input_frames, int in_rate, int out_rate) {
    const uint64_t step = (uint64_t(in_rate) << 32) / uint64_t(out_rate);
    size_t j = 0;
    while (((j * step) >> 32) < input_frames) ++j;
    return j;
}

struct ResampleCase {
    int in_rate, out_rate, channels;
    size_t input_frames;
    int frame_samples;
};

class Resampled : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resampled, MatchesReferenceAndEndsAfterLastSample) {
    const ResampleCase& c = GetParam();
    const std::vector<int16_t> x = noise(int(c.input_frames), c.channels, 1.0, 30000.0, 9);
    ASSERT_EQ(x.size(), c.input_frames * size_t(c.channels));
    PcmInput in;
    open_bytes(in, pcm16_bytes(x), "resample");
    ASSERT_EQ(resampler_init(in.rs, c.in_rate, c.out_rate), 1);
    pcm_input_set_frame(in, c.frame_samples, c.channels, 0);

    const size_t per_frame = size_t(c.frame_samples) * size_t(c.channels);
    std::vector<int16_t> got;
    std::vector<int16_t> frame(per_frame);
    int frames = 0;
    while (read_frame_pcm(in, frame.data()) != 0) {
        got.insert(got.end(), frame.begin(), frame.end());
        ASSERT_LT(++frames, 10000);
    }
    const size_t inside = frames_inside(c.input_frames, c.in_rate, c.out_rate);
    EXPECT_EQ(size_t(frames), (inside + size_t(c.frame_samples) - 1) / size_t(c.frame_samples));
    // The count of output samples taken from the input, interpolated tail included.
    EXPECT_EQ(pcm_input_output_samples(in), int64_t(inside));
    EXPECT_EQ(resampled_length(in.rs, int64_t(c.input_frames)), int64_t(inside));
    EXPECT_EQ(got, reference(x, c.channels, c.in_rate, c.out_rate, size_t(frames) * size_t(c.frame_samples)));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Resampled,
    ::testing::Values(
        ResampleCase{16000, 22050, 1, 100, 576},      // shorter than one block
        ResampleCase{16000, 22050, 1, 2304, 576},     // exactly one block
        ResampleCase{16000, 22050, 1, 3 * 2304, 576}, // a multiple of the block
        ResampleCase{16000, 22050, 1, 5000, 576},
        ResampleCase{44100, 32000, 2, 1152, 1152},    // 2304 samples: one block
        ResampleCase{44100, 32000, 2, 7000, 1152},
        ResampleCase{11025, 16000, 2, 3001, 576},
        ResampleCase{48000, 16000, 1, 9000, 576},
        // The input ends at a block boundary exactly where a frame ends.
        ResampleCase{48000, 16000, 1, 6912, 576}),
    [](const auto& info) {
        const ResampleCase& c = info.param;
        return std::to_string(c.in_rate) + "to" + std::to_string(c.out_rate) + "_ch" + std::to_string(c.channels) +
               "_n" + std::to_string(c.input_frames);
    });

// Inputs beyond 2^32 sample frames: the count must not wrap.
TEST(ResampledLength, LongInputs) {
    ResamplerState rs;
    ASSERT_EQ(resampler_init(rs, 8000, 48000), 1);
    const int64_t n = int64_t(3) << 32;
    const int64_t got = resampled_length(rs, n);
    // The first output whose read position is at or past the end.
    __extension__ typedef unsigned __int128 u128;
    const auto position = [&](int64_t j) { return int64_t((u128(j) * rs.step_frac) >> 32); };
    EXPECT_GE(position(got), n);
    EXPECT_LT(position(got - 1), n);
    EXPECT_NEAR(double(got), double(n) * 6.0, double(n) * 1e-8);
    ASSERT_EQ(resampler_init(rs, 44100, 44100), 1);
    EXPECT_EQ(resampled_length(rs, n), n);
    EXPECT_EQ(resampled_length(rs, 0), 0);
}

TEST(FrameRead, PadsTheLastFrameThenEnds) {
    const std::vector<int16_t> x = noise(1202, 2, 1.0, 20000.0, 3);
    PcmInput in;
    open_bytes(in, pcm16_bytes(x), "pad");
    ASSERT_EQ(resampler_init(in.rs, 44100, 44100), 1);
    pcm_input_set_frame(in, 1152, 2, 0);
    std::vector<int16_t> frame(2304);
    ASSERT_EQ(read_frame_pcm(in, frame.data()), 2304);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), x.begin()));
    ASSERT_EQ(read_frame_pcm(in, frame.data()), 100);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 100, x.begin() + 2304));
    EXPECT_TRUE(std::all_of(frame.begin() + 100, frame.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(read_frame_pcm(in, frame.data()), 0);
    EXPECT_EQ(pcm_input_output_samples(in), 1202);  // the padding is not counted
}

TEST(FrameRead, CountsSampleFramesOfTheChannelsRead) {
    struct Case {
        int channels, downmix;
        size_t samples;  // 16-bit values in the file
        int64_t frames;
    };
    for (const Case c : {Case{1, 0, 1001, 1001}, Case{2, 0, 1001, 501}, Case{1, 1, 1001, 501},
                         Case{2, 0, 1000, 500}}) {
        PcmInput in;
        open_bytes(in, pcm16_bytes(noise(int(c.samples), 1, 1.0, 1000.0, 2)), "count");
        ASSERT_EQ(resampler_init(in.rs, 44100, 44100), 1);
        pcm_input_set_frame(in, 1152, c.channels, c.downmix);
        std::vector<int16_t> frame(2304);
        while (read_frame_pcm(in, frame.data()) != 0) {
        }
        // A left sample without its right one still makes a sample frame.
        EXPECT_EQ(pcm_input_output_samples(in), c.frames) << c.channels << c.downmix << c.samples;
    }
}

TEST(FrameRead, DownmixRoundsTowardZero) {
    const std::vector<int16_t> pairs = {1, -2, -3, 0, 32767, 32767, -32768, -32768, 5, -6, -5, -6, 7, 8};
    PcmInput in;
    open_bytes(in, pcm16_bytes(pairs), "downmix");
    ASSERT_EQ(resampler_init(in.rs, 44100, 44100), 1);
    pcm_input_set_frame(in, 1152, 1, 1);
    std::vector<int16_t> frame(1152, 99);
    EXPECT_EQ(read_frame_pcm(in, frame.data()), int(pairs.size()));
    for (size_t i = 0; i < pairs.size() / 2; ++i)
        EXPECT_EQ(frame[i], int16_t(std::trunc((double(pairs[2 * i]) + pairs[2 * i + 1]) / 2.0))) << i;
    EXPECT_TRUE(std::all_of(frame.begin() + long(pairs.size() / 2), frame.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(read_frame_pcm(in, frame.data()), 0);
}

}  // namespace
}  // namespace vantrel::test

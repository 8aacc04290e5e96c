// Shift-in of PCM frames into the integer history and the filterbank input.
#include "input/shiftin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Interleaved random PCM including both extremes.
std::vector<int16_t> random_pcm(size_t samples, uint32_t seed) {
    // The fixed seed gives the same samples from run to run. Positions 0 and 3 then pin the
    // extremes, which in stereo puts -32768 in the left channel of frame 0 and 32767 in the right
    // channel of frame 1. At least one sample is required, as position 0 is written without a
    // check.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> pcm(samples);
    for (auto& s : pcm) s = static_cast<int16_t>(dist(rng));
    pcm[0] = -32768;
    if (samples > 3) pcm[3] = 32767;
    return pcm;
}

// Channel ch of the whole input so far, oldest first, with `lead` zeros in front.
std::vector<int32_t> channel_stream(const std::vector<int16_t>& pcm, int channels, int ch,
                                    size_t upto, int lead) {
    std::vector<int32_t> s(lead, 0);
    for (size_t k = 0; k < upto; ++k) s.push_back(pcm[k * channels + ch]);
    return s;
}

// Sample k (0 oldest) of a block in either layout.
float block_sample(const float* blk, int k, bool split) {
    // In both layouts floats 0 to 16 hold samples 31 down to 15. The split one then stores samples
    // 0 to 14 ascending in floats 17 to 31, so sample 0 moves from float 31 to float 17.
    if (!split || k >= 15) return blk[31 - k];
    return blk[17 + k];
}

// The float input and the raw history start out poisoned, so a test sees zeros there only if
// sbd_clear wrote them. The integer history is zeroed by hand, because the tests count on silence
// before the first frame.
struct Fixture {
    std::unique_ptr<SampleBuffers> buf = std::make_unique<SampleBuffers>();
    Fixture() {
        buf->history.data.fill(0);
        buf->subband_input.data.fill(12345.0f);  // sbd_clear must overwrite
        buf->raw_history.fill(77);
        sbd_clear(*buf);
    }
};

TEST(FrameShiftin, StereoDeinterleavesAndSignExtends) {
    Fixture f;
    std::vector<int16_t> pcm(2 * 1152);
    // Left samples count down and right ones count up from 1000, so a swapped channel or a lost
    // sign shows. The index is unsigned, and the cast to 16 bits turns its negation back into a
    // negative value: position 2302 becomes -2302.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i % 2 ? 1000 + i : -i);
    pcm[0] = -32768;
    pcm[1] = 32767;
    frame_shiftin_NONE(f.buf->history.data.data(), pcm.data(), 1152, 2);
    const int32_t* h0 = f.buf->history.data.data();
    const int32_t* h1 = h0 + kHistoryLength;
    EXPECT_EQ(h0[632], -32768);
    EXPECT_EQ(h1[632], 32767);
    EXPECT_EQ(h0[633], -2);
    EXPECT_EQ(h1[633], 1003);
    EXPECT_EQ(h0[632 + 1151], -2302);
    for (int i = 0; i < 632; ++i) ASSERT_EQ(h0[i], 0);
}

TEST(SbdClear, ZeroesFloatInputAndRawHistory) {
    Fixture f;
    for (float v : f.buf->subband_input.data) ASSERT_EQ(v, 0.0f);
    for (int16_t v : f.buf->raw_history) ASSERT_EQ(v, 0);
}

// Pairs a frame shift-in with a filterbank shift-in. The split flag must match the layout that sbd
// writes, since the check uses it to find each sample inside a block.
struct StreamCase {
    const char* name;
    int granules;
    int channels;
    frame_shiftin_fn frame;
    sbd_shiftin_fn sbd;
    bool split;
};

class ShiftinStream : public ::testing::TestWithParam<StreamCase> {};

// Over several frames, both buffers must hold exactly the delayed input the
// analysis stages expect: the history the last 632 + n samples, the float
// buffer at block t the standard's X vector of the 632-sample delayed input.
TEST_P(ShiftinStream, BuffersHoldDelayedInput) {
    const StreamCase c = GetParam();
    const int n = 576 * c.granules;
    // A frame of 576 is shorter than the 632 samples kept, so with one granule the history reaches
    // back over two earlier frames; five frames let that carry-over show.
    const int frames = 5;
    Fixture f;
    const auto pcm = random_pcm(static_cast<size_t>(n) * c.channels * frames, 7 + n + c.channels);
    for (int fr = 0; fr < frames; ++fr) {
        const int16_t* in = pcm.data() + static_cast<size_t>(fr) * n * c.channels;
        // The order matters: the filterbank shift-in reads the history that the frame shift-in has
        // just filled. Both reuse the same buffers from frame to frame, so a mistake in moving old
        // data can surface in a later one.
        c.frame(f.buf->history.data.data(), in, n, c.channels);
        c.sbd(f.buf->history.data.data(), f.buf->subband_input.data.data(), c.channels, c.granules);
        const size_t done = static_cast<size_t>(fr + 1) * n;
        for (int ch = 0; ch < c.channels; ++ch) {
            // Integer history: 632 older samples then the frame, zeros before the input.
            const auto s = channel_stream(pcm, c.channels, ch, done, 632);
            const int32_t* h = f.buf->history.data.data() + ch * kHistoryLength;
            for (int i = 0; i < 632 + n; ++i)
                ASSERT_EQ(h[i], s[s.size() - (632 + n) + i]) << "frame " << fr << " i " << i;
            // Filterbank input: the stream delayed by 632, with 480 more zeros of
            // filterbank history in front.
            const auto d = channel_stream(pcm, c.channels, ch, done, 632 + 480);
            // After a first frame of 1152, d holds 1112 + 1152 = 2264 samples and newest_end is
            // 1632, so the newest sample the filterbank sees is d[1631], which is input sample
            // 519.
            const size_t newest_end = d.size() - 632;  // one past the frame's newest sample
            const float* b = f.buf->subband_input.data.data() + ch * kSubbandInputLength;
            for (int t = 0; t < 18 * c.granules; ++t) {
                // Slot 0 is the oldest block of the frame, at 1152, and each later slot lies 32
                // floats lower; with two granules slot 35 is at 32. Going up from x leads to older
                // blocks, 16 of them for the 512-sample window.
                const float* x = b + 1152 - 32 * t;
                // For slot 0 of the first frame this is 480 + 32 = 512, so the window's oldest
                // sample is d[0]. That is why 480 extra zeros are enough.
                const size_t slot_end = newest_end - n + 32 * (t + 1);
                for (int i = 0; i < 512; ++i) {
                    const int blk = i / 32;
                    const int pos = i % 32;
                    // Position pos of a block is sample 31 - pos in the plain layout.
                    const float got = block_sample(x + 32 * blk, 31 - pos, c.split);
                    const float want = static_cast<float>(d[slot_end - 1 - i]);
                    ASSERT_EQ(got, want)
                        << "frame " << fr << " ch " << ch << " t " << t << " i " << i;
                }
            }
        }
    }
}

// Columns two and three are granules and channels. The SSE and 3DN rows alternate between the two
// frame shift-ins, so each split variant runs on a history filled by either one.
const StreamCase kStreamCases[] = {
    {"C_mpeg1_stereo", 2, 2, frame_shiftin_NONE, sbd_shiftin_C, false},
    {"C_mpeg1_mono", 2, 1, frame_shiftin_NONE, sbd_shiftin_C, false},
    {"C_mpeg2_stereo", 1, 2, frame_shiftin_NONE, sbd_shiftin_C, false},
    {"C_mpeg2_mono", 1, 1, frame_shiftin_NONE, sbd_shiftin_C, false},
    {"MMX_mpeg1_stereo", 2, 2, frame_shiftin_MMX, sbd_shiftin_C, false},
    {"MMX_mpeg1_mono", 2, 1, frame_shiftin_MMX, sbd_shiftin_C, false},
    {"MMX_mpeg2_stereo", 1, 2, frame_shiftin_MMX, sbd_shiftin_C, false},
    {"MMX_mpeg2_mono", 1, 1, frame_shiftin_MMX, sbd_shiftin_C, false},
    {"SSE_mpeg1_stereo", 2, 2, frame_shiftin_MMX, sbd_shiftin_SSE, true},
    {"SSE_mpeg1_mono", 2, 1, frame_shiftin_NONE, sbd_shiftin_SSE, true},
    {"SSE_mpeg2_stereo", 1, 2, frame_shiftin_NONE, sbd_shiftin_SSE, true},
    {"SSE_mpeg2_mono", 1, 1, frame_shiftin_MMX, sbd_shiftin_SSE, true},
    {"3DN_mpeg1_stereo", 2, 2, frame_shiftin_MMX, sbd_shiftin_3DN, true},
    {"3DN_mpeg1_mono", 2, 1, frame_shiftin_NONE, sbd_shiftin_3DN, true},
    {"3DN_mpeg2_stereo", 1, 2, frame_shiftin_NONE, sbd_shiftin_3DN, true},
    {"3DN_mpeg2_mono", 1, 1, frame_shiftin_MMX, sbd_shiftin_3DN, true},
};

INSTANTIATE_TEST_SUITE_P(Variants, ShiftinStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SbdShiftin, FirstFrameIsDelayedBy632Samples) {
    Fixture f;
    std::vector<int16_t> pcm(1152);
    // Each sample is its index plus one, so a zero in the output can only be delay, and any other
    // value tells which sample landed there.
    for (int i = 0; i < 1152; ++i) pcm[i] = static_cast<int16_t>(i + 1);
    frame_shiftin_NONE(f.buf->history.data.data(), pcm.data(), 1152, 1);
    sbd_shiftin_C(f.buf->history.data.data(), f.buf->subband_input.data.data(), 1, 2);
    const float* b = f.buf->subband_input.data.data();
    // Oldest block: 32 zeros of delay. Block 19 (samples 608..639): 24 zeros, then 1..8.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(b[1152 + 31 - k], 0.0f);
    const float* blk19 = b + 1152 - 32 * 19;
    for (int k = 0; k < 24; ++k) EXPECT_EQ(blk19[31 - k], 0.0f);
    for (int k = 24; k < 32; ++k) EXPECT_EQ(blk19[31 - k], static_cast<float>(k - 23));
    // Newest block ends with input sample 520.
    EXPECT_EQ(b[1152 - 32 * 35], 520.0f);
    for (int i = 1184; i < 1664; ++i) ASSERT_EQ(b[i], 0.0f);
}

struct LayoutCase {
    const char* name;
    sbd_shiftin_fn sbd;
    std::vector<float> expected;  // floats 0..31 of a block holding samples 0..31
};

class BlockLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BlockLayout, AscendingBlock) {
    const LayoutCase& c = GetParam();
    Fixture f;
    // The history is written directly, without a frame shift-in. Its first 32 samples are the
    // oldest and go to the block at 1152 whatever the number of granules.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 32; ++k) f.buf->history.data[ch * kHistoryLength + k] = k;
    c.sbd(f.buf->history.data.data(), f.buf->subband_input.data.data(), 2, 1);
    for (int ch = 0; ch < 2; ++ch) {
        const float* blk = f.buf->subband_input.data.data() + ch * kSubbandInputLength + 1152;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(blk[i], c.expected[i]) << "ch " << ch << " i " << i;
    }
}

std::vector<float> plain_expected() {
    std::vector<float> v;
    for (int i = 31; i >= 0; --i) v.push_back(static_cast<float>(i));
    return v;
}

// Seventeen descending values, then fifteen ascending: float 16 holds sample 15 and float 17 holds
// sample 0. This must agree with block_sample, which reads the same layout.
std::vector<float> split_expected() {
    std::vector<float> v;
    for (int i = 31; i >= 15; --i) v.push_back(static_cast<float>(i));
    for (int i = 0; i <= 14; ++i) v.push_back(static_cast<float>(i));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockLayout,
    ::testing::Values(LayoutCase{"plain_C", sbd_shiftin_C, plain_expected()},
                      LayoutCase{"split_SSE", sbd_shiftin_SSE, split_expected()},
                      LayoutCase{"split_3DN", sbd_shiftin_3DN, split_expected()}),
    [](const auto& info) { return std::string(info.param.name); });

struct FusedCase {
    int granules;
    int channels;
};

std::string fused_name(const FusedCase& c) {
    std::string name = c.granules == 2 ? "mpeg1_" : "mpeg2_";
    name += c.channels == 2 ? "stereo" : "mono";
    return name;
}

class FusedShiftin : public ::testing::TestWithParam<FusedCase> {};

// The fused form, given fresh scratch buffers every frame, must produce what
// frame_shiftin followed by the split-layout sbd_shiftin produces.
TEST_P(FusedShiftin, EqualsTwoStepShiftin) {
    const FusedCase c = GetParam();
    const int n = 576 * c.granules;
    const int frames = 5;
    const auto pcm = random_pcm(static_cast<size_t>(n) * c.channels * frames, 99 + n * c.channels);
    // The two-step side keeps both its buffers between frames. On the fused side only raw_history
    // is carried over, so it has to hold all that the next frame needs from the past.
    Fixture two_step;
    Fixture fused;
    for (int fr = 0; fr < frames; ++fr) {
        const int16_t* in = pcm.data() + static_cast<size_t>(fr) * n * c.channels;
        frame_shiftin_NONE(two_step.buf->history.data.data(), in, n, c.channels);
        sbd_shiftin_SSE(two_step.buf->history.data.data(), two_step.buf->subband_input.data.data(),
                        c.channels, c.granules);
        auto hist = std::make_unique<PcmHistory>();
        auto sbd = std::make_unique<SubbandInput>();
        // The scratch buffers get a pattern, so a result that relied on old contents would differ.
        // The .5 in the float fill keeps it from matching any converted sample.
        hist->data.fill(-7777);
        sbd->data.fill(-7777.5f);
        // Only this call gets raw_history; the next one has just hist and sbd to work with, so it
        // must come second. Mind the arguments: granules come before channels here and after them
        // there.
        frame_shiftin_multi_SSE(hist->data.data(), in, sbd->data.data(),
                                fused.buf->raw_history.data(), c.granules, c.channels);
        sbd_shiftin_FUSED(hist->data.data(), sbd->data.data(), c.channels, c.granules);
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int i = 0; i < 632 + n; ++i)
                ASSERT_EQ(hist->data[ch * kHistoryLength + i],
                          two_step.buf->history.data[ch * kHistoryLength + i])
                    << "frame " << fr << " ch " << ch << " i " << i;
            // Everything the filterbank reads: from the newest block to the end.
            for (int i = 1184 - 576 * c.granules; i < kSubbandInputLength; ++i)
                ASSERT_EQ(sbd->data[ch * kSubbandInputLength + i],
                          two_step.buf->subband_input.data[ch * kSubbandInputLength + i])
                    << "frame " << fr << " ch " << ch << " i " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FusedShiftin,
                         ::testing::Values(FusedCase{2, 2}, FusedCase{2, 1}, FusedCase{1, 2},
                                           FusedCase{1, 1}),
                         [](const auto& info) { return fused_name(info.param); });

}  // namespace
}  // namespace vantrel

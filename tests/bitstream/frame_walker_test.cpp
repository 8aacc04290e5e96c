// The frame walker other suites rely on: it must accept our streams with a
// leading Xing frame and trailing tag bytes, and flag broken ones.
#include "support/frame_walker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/stream_harness.h"

namespace vantrel::test {
namespace {

void set_bits(std::vector<uint8_t>& b, size_t byte, int bit, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) {
        const size_t pos = byte * 8 + bit + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (pos % 8));
        if ((v >> (n - 1 - i)) & 1) {
            b[pos / 8] |= mask;
        } else {
            b[pos / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

std::vector<uint8_t> sample_stream(int frames) {
    StreamHarness h(1, 0, 2, 9);
    for (int i = 0; i < frames; ++i) {
        FrameSpec f;
        for (auto& gch : f.gr)
            for (auto& g : gch) {
                g.q[0] = 1 + i;
                g.q[40] = 2;
            }
        h.add(f);
    }
    return h.finish();
}

TEST(FrameWalker, XingFrameAndTrailingTag) {
    auto bytes = sample_stream(5);
    const WalkResult plain = walk_frames(bytes);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_EQ(plain.frames.size(), 5u);
    // A Xing frame: the first frame's header, empty side information, the tag.
    std::vector<uint8_t> xing(plain.frames[0].frame_bytes, 0);
    std::memcpy(xing.data(), bytes.data(), 4);
    std::memcpy(xing.data() + 4 + 32, "Xing", 4);
    std::vector<uint8_t> stream = xing;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    const char tag[4] = {'T', 'A', 'G', '!'};
    stream.insert(stream.end(), tag, tag + 4);
    stream.resize(stream.size() + 124, 0);
    const WalkResult walk = walk_frames(stream);
    ASSERT_TRUE(walk.ok) << walk.error;
    EXPECT_TRUE(walk.has_xing);
    EXPECT_TRUE(walk.frames[0].is_xing);
    EXPECT_EQ(walk.audio_frames(), 5u);
    EXPECT_EQ(walk.trailing_bytes, 128u);
    EXPECT_EQ(walk.end_offset, stream.size() - 128);
    EXPECT_EQ(walk.main_data, plain.main_data);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(walk.frames[i + 1].main_data_begin, plain.frames[i].main_data_begin);
        EXPECT_EQ(walk.frames[i + 1].gr[1][1].part2_3_length,
                  plain.frames[i].gr[1][1].part2_3_length);
        EXPECT_EQ(walk.frames[i + 1].bitrate_kbps, 128);
        EXPECT_EQ(walk.frames[i + 1].sample_rate, 44100);
        EXPECT_EQ(walk.frames[i + 1].frame_bytes, 417);
    }
}

TEST(FrameWalker, FlagsBrokenStreams) {
    const auto good = sample_stream(4);
    const WalkResult ok = walk_frames(good);
    ASSERT_TRUE(ok.ok) << ok.error;
    ASSERT_GT(ok.frames[2].main_data_begin, 0);

    auto truncated = good;
    truncated.resize(truncated.size() - 10);
    EXPECT_FALSE(walk_frames(truncated).ok);

    // main_data_begin of frame 1 raised to 511: more than frame 0 holds.
    auto early = good;
    set_bits(early, ok.frames[1].offset + 4, 0, 9, 511);
    const WalkResult e = walk_frames(early);
    EXPECT_FALSE(e.ok);
    EXPECT_NE(e.error.find("main_data_begin"), std::string::npos) << e.error;

    // part2_3_length 4095 in every granule of the last frame: its main data
    // runs past the end of its slot.
    auto overrun = good;
    for (int k = 0; k < 4; ++k) set_bits(overrun, ok.frames[3].offset + 4, 20 + 59 * k, 12, 4095);
    const WalkResult o = walk_frames(overrun);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("past the end"), std::string::npos) << o.error;

    auto bad_layer = good;
    bad_layer[1] = 0xFD;  // layer II
    EXPECT_FALSE(walk_frames(bad_layer).ok);
    EXPECT_FALSE(walk_frames(std::vector<uint8_t>{}).ok);
}

}  // namespace
}  // namespace vantrel::test

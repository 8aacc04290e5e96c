// Long inputs, scaled down: the counters that pass 32 bits on a real run of
// several GiB (bit and byte positions of the output, frame estimates from a
// large input) are driven there directly. bench/long_input.sh runs the full
// size through standard input and a caller source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bitstream/bitwriter.h"
#include "control/driver.h"
#include "control/encoder.h"
#include "control/finish.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

std::vector<uint8_t> g_out;
std::vector<uint8_t> g_header;
int g_ends = 0;
std::vector<int16_t> g_pcm;
size_t g_pcm_read = 0;

int collect(const void* bytes, int count) {
    if (!bytes) return ++g_ends == 2 ? int(g_out.size()) : 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (g_ends >= 2)
        g_header.assign(p, p + count);
    else
        g_out.insert(g_out.end(), p, p + count);
    return 0;
}

int memory_source(void* buffer, int bytes) {
    if (!buffer) return 0;
    const size_t total = g_pcm.size() * 2;
    if (g_pcm_read >= total) return 1;
    const size_t n = std::min(size_t(bytes), total - g_pcm_read);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(g_pcm.data()) + g_pcm_read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    g_pcm_read += n;
    return 0;
}

// ---- Bit writer across 2^32 bits --------------------------------------------

TEST(LongOutput, BitWriterCountsPastFourGibibits) {
    BitWriter w;
    g_out.clear();
    g_ends = 0;
    ASSERT_TRUE(bitwriter_open_sink(w, collect, 64));
    // As if 512 MiB less two bytes had already gone out.
    const uint64_t start = (uint64_t(1) << 32) - 16;
    w.total_bits = w.flushed_bits = start;
    for (int i = 0; i < 40; ++i) putbits(w, 0xA5u ^ uint32_t(i), 8);
    putbits(w, 0x5, 3);
    EXPECT_EQ(bitwriter_total_bits(w), start + 323);
    bitwriter_close(w, nullptr, 0);
    ASSERT_EQ(g_out.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(g_out[size_t(i)], uint8_t(0xA5 ^ i)) << i;
    EXPECT_EQ(g_out[40], 0xA0);
}

// ---- Frame positions of the VBR header past 512 MiB -------------------------

struct Positions {
    std::vector<uint64_t> xing;  // as recorded after each frame
    std::vector<uint8_t> stream;
    uint64_t total_bits = 0;
};

// Encodes 3 s of noise in VBR through a caller source, with the bit writer's
// counters advanced by `offset_bits` first (as after that much output).
Positions encode_with_offset(uint64_t offset_bits) {
    Positions r;
    g_out.clear();
    g_header.clear();
    g_ends = 0;
    g_pcm = noise(44100, 2, 3.0, 12000.0, 5);
    g_pcm_read = 0;
    encoder_init();
    PcmSourceDesc src{memory_source, int32_t(g_pcm.size() * 2), 16, 44100, 2};
    encoder_set(CFG_INPUT, 2, &src);
    // Type 3: positions are kept only for an output that takes the header.
    encoder_set(CFG_OUTPUT, 3, reinterpret_cast<const void*>(&collect));
    encoder_set(CFG_VBR, 2, nullptr);
    if (encoder_start() != ST_OK) return r;
    Encoder& e = the_encoder();
    e.writer.total_bits += offset_bits;
    e.writer.flushed_bits += offset_bits;
    while (encode_one_frame(e) == 0) {
    }
    r.xing = e.xing.positions.to_vector();
    r.total_bits = bitwriter_total_bits(e.writer);
    encoder_finish(e);
    encoder_end();
    r.stream = g_out;
    return r;
}

class LongVbrOutput : public ::testing::TestWithParam<uint64_t> {};

TEST_P(LongVbrOutput, PositionsCarryTheWholeOffset) {
    const uint64_t offset = GetParam();
    const Positions base = encode_with_offset(0);
    const Positions far = encode_with_offset(offset);
    ASSERT_FALSE(base.xing.empty());
    // Positions count from the header frame's start by the frames' own
    // lengths: however far the writer has gone, they are each frame's end.
    EXPECT_EQ(far.xing, base.xing);
    EXPECT_EQ(far.total_bits, base.total_bits + offset);
    EXPECT_EQ(far.stream, base.stream);                  // the bytes themselves do not move
    const WalkResult w = walk_frames(base.stream, 208);  // after the header placeholder
    ASSERT_TRUE(w.ok) << w.error;
    ASSERT_EQ(w.audio_frames(), base.xing.size());
    for (size_t i = 0; i < base.xing.size(); ++i)
        ASSERT_EQ(base.xing[i], w.frames[i].offset + size_t(w.frames[i].frame_bytes)) << i;
}

INSTANTIATE_TEST_SUITE_P(Offsets, LongVbrOutput,
                         ::testing::Values(uint64_t(1) << 32,              // 512 MiB
                                           (uint64_t(1) << 32) + 8 * 417,  // not a frame boundary
                                           uint64_t(1) << 35,              // 4 GiB
                                           uint64_t(1) << 43));            // 1 TiB

// The header frame of a stream larger than 4 GiB: the byte field saturates,
// the seek table stays monotonic and reaches the end.
TEST(LongVbrOutput, HeaderOfAStreamBeyondFourGibibytes) {
    XingState x;
    BitWriter w;
    g_out.clear();
    ASSERT_TRUE(bitwriter_open_sink(w, collect, 1024));
    xing_reserve(x, w, 1, 0, 0);
    bitwriter_close(w, nullptr, 0);
    const uint64_t frame = 1045;  // 320 kbit/s at 44.1 kHz, padded
    const uint64_t n = (uint64_t(5) << 30) / frame;
    for (uint64_t i = 1; i <= n; ++i) xing_add_frame(x, 208 + i * frame);
    const uint64_t total = 208 + n * frame;
    uint8_t buf[kXingMaxFrameBytes];
    ASSERT_EQ(xing_build_frame(x, buf, 0, total, 0), 208);
    const uint8_t* f = buf + x.offset;
    ASSERT_EQ(std::memcmp(f, "Xing", 4), 0);
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(be32(f + 8), uint32_t(n));
    EXPECT_EQ(be32(f + 12), 0xFFFFFFFFu);
    for (int i = 1; i < 100; ++i) EXPECT_GE(f[16 + i], f[15 + i]) << i;
    EXPECT_LE(f[16], 3);
    EXPECT_GE(f[16 + 98], 250);
    EXPECT_NEAR(f[16 + 50], 255.0 * 51 / 99, 2.0);  // the last frame of entry 50
}

// ---- Frame estimate of an input beyond 4 GiB --------------------------------

// A sparse WAVE file of 5 GiB with a streamed header: start reads its length
// and estimates the frames; nothing is encoded.
TEST(LongInput, FrameEstimateOfAFileBeyondFourGibibytes) {
    const std::string dir = temp_dir("long_sparse");
    const std::string path = dir + "/big.wav";
    std::vector<uint8_t> head = wav_bytes({}, 44100, 2, 16);
    for (int i = 40; i < 44; ++i) head[size_t(i)] = 0xFF;  // size never filled in
    write_file(path, head);
    const uint64_t size = uint64_t(5) << 30;
    if (truncate(path.c_str(), off_t(size)) != 0) GTEST_SKIP() << "no sparse files here";

    encoder_init();
    encoder_set(CFG_INPUT, 0, path.c_str());
    encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&collect));
    ASSERT_EQ(encoder_start(), ST_OK);
    int frames = 0;
    EXPECT_EQ(encoder_get(INFO_TOTAL_FRAMES, &frames), ST_OK);
    encoder_finish(the_encoder());
    encoder_end();
    std::filesystem::remove(path);
    // Stereo 16-bit samples and the 1689 of the encoder delay, 1152 a frame.
    const double expected = (double(size - 44) / 4.0 + 1689.0) / 1152.0;
    EXPECT_NEAR(frames, expected, 1.0);
}

// A caller source claiming the largest length it can state, at a rate that
// is converted upward: the estimate must not wrap.
TEST(LongInput, FrameEstimateOfTheLargestCallerSource) {
    encoder_init();
    PcmSourceDesc src{memory_source, INT32_MAX, 8, 8000, 1};
    g_pcm.clear();
    g_pcm_read = 0;
    encoder_set(CFG_INPUT, 2, &src);
    encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&collect));
    encoder_set(CFG_OUTPUT_RATE, 48000, nullptr);
    encoder_set(CFG_BITRATE, 64, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    int frames = 0, rate = 0, frame_samples = 0;
    encoder_get(INFO_TOTAL_FRAMES, &frames);
    encoder_get(INFO_OUTPUT_RATE, &rate);
    encoder_get(INFO_FRAME_SAMPLES, &frame_samples);
    encoder_finish(the_encoder());
    encoder_end();
    ASSERT_EQ(rate, 48000);
    // 8-bit mono: one byte a sample, six output samples for each, and the
    // 1689 of the encoder delay.
    const double expected = (double(INT32_MAX) * 6.0 + 1689.0) / frame_samples;
    EXPECT_NEAR(frames, expected, 2.0);
}

}  // namespace
}  // namespace vantrel::test

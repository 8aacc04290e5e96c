/*
 * Checks the seek information frame and the RIFF headers byte by byte against hand-computed
 * values. Cumulative byte counts, one per audio frame, go into a position list; the list is
 * reduced to a 100-entry seek table, and the frame builder uses up the positions it was given. The
 * RIFF tests fill in a field struct, build the header and read it back at fixed offsets. Numbers
 * are big-endian in the seek frame and little-endian in RIFF, hence the two families of read
 * helpers.
 */
#include "bitstream/xing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/riff.h"

namespace vantrel {
namespace {

// The top byte is widened to unsigned before the shift, since a value such as 0xFF << 24 does not
// fit the int a byte promotes to.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

FramePositions positions(std::initializer_list<uint64_t> counts) {
    FramePositions p;
    for (uint64_t c : counts) p.add(c);
    return p;
}

TEST(FramePositionList, KeepsEveryCountIncludingHugeSteps) {
    // The counts include a zero step (1043 twice), a step just over 16 bits (1043 to 70000), one
    // of 65534, just under the 16-bit limit, and steps wider than 32 bits.
    const std::vector<uint64_t> counts = {208,
                                          625,
                                          1043,
                                          1043,
                                          70000,
                                          70417,
                                          uint64_t(5) << 32,
                                          (uint64_t(5) << 32) + 65534,
                                          (uint64_t(1) << 43)};
    FramePositions p;
    for (uint64_t c : counts) p.add(c);
    EXPECT_EQ(p.size(), counts.size());
    EXPECT_EQ(p.to_vector(), counts);
    p.clear();
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(p.to_vector().empty());
}

TEST(XingSeekTable, ThreeFramesFillTheirThirds) {
    uint8_t t[100];
    xing_seek_table(positions({100, 200, 300}), 300, t);
    // Frame i of 3 starts at entry 99 * i / 3, so at 0, 33 and 66, and its value holds until the
    // next frame's entry. The values are 255 * 100 / 300 = 85, then 170 and 255.
    EXPECT_EQ(t[0], 85);
    EXPECT_EQ(t[33], 170);
    EXPECT_EQ(t[66], 255);
    for (int j = 1; j < 33; ++j) EXPECT_EQ(t[j], t[0]) << j;
    for (int j = 34; j < 66; ++j) EXPECT_EQ(t[j], t[33]) << j;
    for (int j = 67; j < 100; ++j) EXPECT_EQ(t[j], t[66]) << j;
}

TEST(XingSeekTable, CountsBeyondTheTotalSaturate) {
    uint8_t t[100];
    xing_seek_table(positions({10, 5000}), 1000, t);
    // The second of two frames lands on entry 99 * 1 / 2 = 49. Its scaled value, 255 * 5000 / 1000
    // = 1275, does not fit a byte and must be capped, not wrapped.
    EXPECT_EQ(t[49], 255);
}

TEST(XingSeekTable, PositionsPastFourGibibytesStayMonotonic) {
    FramePositions p;
    const uint64_t total = 6ull << 30;
    // From frame 667 on the count exceeds 32 bits, so a truncated count would make the table drop
    // back there.
    for (int i = 1; i <= 1000; ++i) p.add(total / 1000 * i);
    uint8_t t[100];
    xing_seek_table(p, total, t);
    for (int j = 1; j < 100; ++j) EXPECT_GE(t[j], t[j - 1]) << j;
    // Entry 50 holds the last frame whose index (99 i / n) is 50: i = 515,
    // the stream's 516/1000 point.
    EXPECT_EQ(t[50], int(255 * 0.516));
}

// The sizes are those of 64 kbps MPEG-1 frames, such as 144000 * 64 / 44100 = 208. The offset is
// the 4-byte header plus 32 bytes of side information, or 17 for mono.
struct FrameCase {
    int mono, sfreq, bytes, offset;
};

class XingFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(XingFrame, LayoutAndFields) {
    const FrameCase c = GetParam();
    XingState x;
    x.offset = (c.mono ? 17 : 32) + 4;
    x.frame_bytes = c.bytes;
    x.first_header_byte3 = 0x64;
    for (int i = 1; i <= 10; ++i) xing_add_frame(x, uint64_t(i) * 400);
    uint8_t buf[kXingMaxFrameBytes];
    ASSERT_EQ(xing_build_frame(x, buf, 44, 4000, c.sfreq), c.bytes);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFB);
    // Bitrate index 5, 64 kbps, sits in the high four bits and the sampling rate index in bits 2
    // and 3, so 48000 Hz gives 0x54.
    EXPECT_EQ(buf[2], 0x50 | (c.sfreq << 2));
    EXPECT_EQ(buf[3], 0x64);
    ASSERT_EQ(std::memcmp(buf + c.offset, "Xing", 4), 0);
    // All four flag bits are set: frame count, byte count, seek table and quality. The table takes
    // 100 bytes from offset 16, which puts the quality at 116.
    EXPECT_EQ(be32(buf + c.offset + 4), 15u);
    EXPECT_EQ(be32(buf + c.offset + 8), 10u);
    EXPECT_EQ(be32(buf + c.offset + 12), 4000u);
    EXPECT_EQ(be32(buf + c.offset + 116), 44u);
    EXPECT_EQ(std::memcmp(buf + c.offset + 120, "VEDO", 4), 0);
    for (int i = c.offset + 124; i < c.bytes; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_TRUE(x.positions.empty());
    // The first build emptied the position list, and with no frames recorded a second build
    // reports -1.
    EXPECT_EQ(xing_build_frame(x, buf, 44, 4000, c.sfreq), -1);
}

INSTANTIATE_TEST_SUITE_P(Rates, XingFrame,
                         ::testing::Values(FrameCase{0, 0, 208, 36}, FrameCase{1, 1, 192, 21},
                                           FrameCase{0, 2, 288, 36}));

TEST(RiffHeader, WaveConstantBitrateFields) {
    RiffFields f;
    f.file_length = 70 + 10000;
    f.data_length = 10000;
    f.channels = 2;
    f.output_rate = 44100;
    f.bitrate_kbps = 128;
    f.sample_frames = 38 * 1152;
    const auto b = build_riff_header(f);
    ASSERT_EQ(b.size(), size_t(kRiffWaveHeaderBytes));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF length leaves out its own 8 bytes of tag and length.
    EXPECT_EQ(le32(b, 4), 70u + 10000 - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 30u);
    EXPECT_EQ(le16(b, 20), 0x55);
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le32(b, 24), 44100u);
    // 128 kbps is 128000 / 8 = 16000 bytes per second; the 417 below is the unpadded frame size,
    // 144000 * 128 / 44100.
    EXPECT_EQ(le32(b, 28), 16000u);
    EXPECT_EQ(le16(b, 44), 417);
    EXPECT_EQ(le16(b, 48), 1393);
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "fact");
    EXPECT_EQ(le32(b, 58), 38u * 1152);
    EXPECT_EQ(std::string(b.begin() + 62, b.begin() + 66), "data");
    EXPECT_EQ(le32(b, 66), 10000u);
}

TEST(RiffHeader, VariableBitrateAverageFromDataAndDuration) {
    RiffFields f;
    f.vbr = 1;
    f.file_length = 70 + 441000;
    f.data_length = 441000;
    f.output_rate = 44100;
    f.sample_frames = 44100 * 10;  // ten seconds
    const auto b = build_riff_header(f);
    // 441000 bytes over ten seconds. The block size below does not follow this average: 46080000
    // is 144000 * 320, so it is that of a 320 kbps frame, 1044 bytes.
    EXPECT_EQ(le32(b, 28), 44100u);
    EXPECT_EQ(le16(b, 44), 46080000 / 44100);
}

TEST(RiffHeader, Rmp3LengthCountsInfoChunk) {
    // Two entries of 10 bytes each. The second declares length 1, and its trailing zero is padding
    // to an even size that the length does not count.
    const std::vector<uint8_t> entries = {'I', 'N', 'A', 'M', 2, 0, 0, 0, 'a', 'b',
                                          'I', 'A', 'R', 'T', 1, 0, 0, 0, 'c', 0};
    RiffFields f;
    f.riff_type = 2;
    f.file_length = 20 + 1000;
    f.data_length = 1000;
    f.info_length = entries.size();
    const auto b = build_riff_header(f);
    ASSERT_EQ(b.size(), size_t(kRiffRmp3HeaderBytes));
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "RMP3data");
    // info_length covers the bare entries, so the header adds 12 for the LIST tag, its length and
    // the INFO tag: 1012 + 20 + 12 = 1044.
    EXPECT_EQ(le32(b, 4), 1020u - 8 + entries.size() + 12);
    const auto list = build_list_info(entries);
    EXPECT_EQ(std::string(list.begin(), list.begin() + 4), "LIST");
    // The LIST length counts the INFO tag but not its own first 8 bytes: 24 here, in a chunk of 32
    // bytes.
    EXPECT_EQ(le32(list, 4), entries.size() + 4);
    EXPECT_EQ(std::string(list.begin() + 8, list.begin() + 12), "INFO");
    EXPECT_EQ(list.size(), entries.size() + 12);
}

}  // namespace
}  // namespace vantrel

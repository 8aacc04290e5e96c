// The header frame: its size and bitrate for every version and rate, field
// positions as readers find them, both checksums, and the seek table.
#include "bitstream/header_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vantrel {
namespace {

uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

TEST(HeaderFrame, Crc16MatchesTheStandardCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(crc16_update(0, reinterpret_cast<const uint8_t*>(text), 9), 0xBB3D);
    // Chunked updates give the same result as one pass.
    uint16_t c = crc16_update(0, reinterpret_cast<const uint8_t*>(text), 4);
    EXPECT_EQ(crc16_update(c, reinterpret_cast<const uint8_t*>(text) + 4, 5), 0xBB3D);
}

struct SizeCase {
    int version, sfreq, mono, preferred, want_index, want_length;
};

TEST(HeaderFrame, BitrateIsTheStreamsWhereTheFieldsFitElseTheSmallestThatDoes) {
    const SizeCase cases[] = {
        {1, 0, 0, 9, 9, 417},    // 128 kbit/s at 44.1 kHz holds the fields
        {1, 0, 0, 1, 5, 208},    // 32 kbit/s is too small: 64 kbit/s
        {1, 1, 0, 1, 5, 192},    // 48 kHz stereo: 192 bytes are exactly enough
        {1, 2, 1, 1, 2, 180},    // 32 kHz mono: 40 kbit/s
        {2, 0, 0, 1, 7, 182},    // 22.05 kHz stereo at 8 kbit/s: 56 kbit/s
        {2, 2, 1, 3, 5, 180},    // 16 kHz mono: 40 kbit/s
        {2, 1, 0, 14, 14, 480},  // 24 kHz at 160 kbit/s
    };
    for (const SizeCase& c : cases) {
        const int index = header_frame_bitrate_index(c.version, c.sfreq, c.mono, c.preferred);
        EXPECT_EQ(index, c.want_index) << c.version << "/" << c.sfreq << "/" << c.mono;
        EXPECT_EQ(header_frame_length(c.version, c.sfreq, index), c.want_length);
        EXPECT_GE(header_frame_length(c.version, c.sfreq, index),
                  header_frame_used_bytes(c.version, c.mono));
    }
}

TEST(HeaderFrame, FieldsSitWhereReadersLookAndTheTagChecksumCoversThem) {
    HeaderFrameFields f;
    f.version = 2;
    f.sfreq_index = 0;
    f.mono = 0;
    f.preferred_bitrate_index = 8;
    f.header_byte3 = 0x44;
    f.vbr = false;
    f.frames = 1234;
    f.bytes = 250000;
    for (int i = 0; i < 100; ++i) f.toc[size_t(i)] = uint8_t(i * 2);
    f.quality = 44;
    f.vbr_method = 1;
    f.lowpass_hz = 11025;
    f.min_bitrate_kbps = 64;
    f.encoder_delay = 576;
    f.end_padding = 1801;
    f.stereo_mode = 3;
    f.source_rate_code = 1;
    f.music_length = 250000;
    f.music_crc = 0xBEEF;
    std::vector<uint8_t> out(kHeaderFrameMaxBytes);
    const int n = build_header_frame(f, out.data());
    ASSERT_EQ(n, 208);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xF3);
    EXPECT_EQ(out[2], 8 << 4);
    EXPECT_EQ(out[3], 0x44);
    const uint8_t* p = out.data() + 4 + 17;
    EXPECT_EQ(std::memcmp(p, "Info", 4), 0);
    EXPECT_EQ(be(p + 4, 4), 15u);
    EXPECT_EQ(be(p + 8, 4), 1234u);
    EXPECT_EQ(be(p + 12, 4), 250000u);
    EXPECT_EQ(p[16 + 50], 100);
    EXPECT_EQ(be(p + 116, 4), 44u);
    const uint8_t* x = p + 120;
    EXPECT_EQ(std::memcmp(x, "Vantrel", 7), 0);
    EXPECT_EQ(x[9], 0x11);
    EXPECT_EQ(x[10], 110);
    EXPECT_EQ(x[20], 64);
    EXPECT_EQ(be(x + 21, 3) >> 12, 576u);
    EXPECT_EQ(be(x + 21, 3) & 0xFFF, 1801u);
    EXPECT_EQ(x[24], (3 << 2) | (1 << 6));
    EXPECT_EQ(be(x + 28, 4), 250000u);
    EXPECT_EQ(be(x + 32, 2), 0xBEEFu);
    EXPECT_EQ(be(x + 34, 2), crc16_update(0, out.data(), size_t(x + 34 - out.data())));
    // Everything after the fields is silence.
    for (int i = int(x + 36 - out.data()); i < n; ++i) EXPECT_EQ(out[size_t(i)], 0) << i;

    f.vbr = true;
    build_header_frame(f, out.data());
    EXPECT_EQ(std::memcmp(p, "Xing", 4), 0);
}

TEST(HeaderFrame, SeekTableEntriesAreTheFractionOfTheStatedBytesBeforeEachPercent) {
    // 1000 audio frames of 400 bytes behind a 417-byte header frame.
    const uint64_t frames = 1000, header = 417, size = 400;
    const uint64_t total = header + frames * size;
    uint8_t toc[100];
    build_seek_table(
        frames, total, [&](uint64_t j) { return header + j * size; }, toc);
    for (int k = 0; k < 100; ++k) {
        const uint64_t j = uint64_t(k) * frames / 100;
        EXPECT_EQ(toc[k], 256 * (header + j * size) / total) << k;
    }
    // Uneven frames: never decreasing, never above 255.
    std::vector<uint64_t> start(50);
    uint64_t at = 208;
    for (size_t j = 0; j < start.size(); ++j) {
        start[j] = at;
        at += (j % 7 == 0) ? 1440 : 104;
    }
    build_seek_table(
        start.size(), at, [&](uint64_t j) { return start[j]; }, toc);
    for (int k = 1; k < 100; ++k) EXPECT_GE(toc[k], toc[k - 1]);
    EXPECT_LE(toc[99], 255);
    EXPECT_EQ(toc[0], 256 * 208 / at);
    // No frames: all zeros.
    build_seek_table(
        0, 0, [&](uint64_t) { return uint64_t(0); }, toc);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(toc[k], 0);
}

}  // namespace
}  // namespace vantrel

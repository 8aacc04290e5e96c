// The header frame: its size and bitrate for every version and rate, field
// positions as readers find them, both checksums, and the seek table.
#include "bitstream/header_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/header_frame_reader.h"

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

// The eight-byte steps give the bit-at-a-time checksum for every length
// around their multiples, from any start value, at any alignment, and in
// pieces that split a step.
TEST(HeaderFrame, Crc16InStepsOfEightMatchesBitAtATime) {
    std::mt19937 rng(28);
    std::vector<uint8_t> data(4096 + 16);
    for (uint8_t& b : data) b = uint8_t(rng());
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096}) {
        for (size_t offset : {0, 1, 3, 8}) {
            for (uint16_t start : {0x0000, 0xFFFF, 0x1234}) {
                const uint8_t* p = data.data() + offset;
                const uint16_t want = test::crc16_lsb_first(p, n, start);
                EXPECT_EQ(crc16_update(start, p, n), want) << n << " at " << offset;
                const size_t cut = n / 3;
                EXPECT_EQ(crc16_update(crc16_update(start, p, cut), p + cut, n - cut), want)
                    << n << " at " << offset << " cut " << cut;
            }
        }
    }
}

struct LayoutCase {
    int version, sfreq, mono, preferred;
    bool exact;
    int want_index, want_length;
    uint32_t want_flags;
    bool want_extension;
};

TEST(HeaderFrame, ConstantBitrateKeepsItsOwnBitrateAndHoldsWhatFits) {
    constexpr uint32_t kAll = kXingFrames | kXingBytes | kXingSeekTable | kXingQuality;
    constexpr uint32_t kCounts = kXingFrames | kXingBytes;
    const LayoutCase cases[] = {
        // Constant bitrate: the stream's own index whatever it holds.
        {1, 0, 0, 9, true, 9, 417, kAll, true},         // 128 kbit/s, 44.1 kHz
        {1, 1, 0, 5, true, 5, 192, kAll, true},         // 48 kHz stereo: exactly enough
        {1, 0, 0, 1, true, 1, 104, kCounts, true},      // 32 kbit/s: no seek table
        {1, 2, 1, 2, true, 2, 180, kAll, true},         // 32 kHz mono at 40 kbit/s
        {2, 1, 1, 7, true, 7, 168, kCounts, true},      // 24 kHz mono 56: one byte short
        {2, 1, 0, 3, true, 3, 72, kCounts, false},      // 24 kHz stereo 24: one byte short
        {2, 1, 1, 3, true, 3, 72, kCounts, true},       // 24 kHz mono 24
        {2, 0, 0, 2, true, 2, 52, kCounts, false},      // 22.05 kHz stereo 16: counts only
        {2, 2, 0, 1, true, 1, 36, kXingFrames, false},  // 16 kHz stereo 8: frames only
        {2, 0, 1, 1, true, 1, 26, kXingFrames, false},  // 22.05 kHz mono 8: frames only
        {2, 1, 1, 1, true, -1, 0, 0u, false},           // 24 kHz mono 8: none fits
        {2, 1, 0, 1, true, -1, 0, 0u, false},           // 24 kHz stereo 8: none
        {2, 0, 0, 1, true, -1, 0, 0u, false},           // 22.05 kHz stereo 8: none
        {2, 1, 0, 14, true, 14, 480, kAll, true},       // 24 kHz at 160 kbit/s
        // Variable bitrate: every field, at the preferred bitrate or above.
        {1, 0, 0, 5, false, 5, 208, kAll, true},
        {1, 0, 0, 1, false, 5, 208, kAll, true},
        {2, 0, 0, 8, false, 8, 208, kAll, true},
        {2, 2, 1, 1, false, 5, 180, kAll, true},
    };
    for (const LayoutCase& c : cases) {
        const HeaderFrameLayout l =
            header_frame_layout(c.version, c.sfreq, c.mono, c.preferred, c.exact);
        SCOPED_TRACE(testing::Message() << "MPEG-" << c.version << " rate " << c.sfreq << " mono "
                                        << c.mono << " index " << c.preferred);
        EXPECT_EQ(l.bitrate_index, c.want_index);
        EXPECT_EQ(l.length, c.want_length);
        if (l.bitrate_index < 0) continue;
        EXPECT_EQ(l.flags, c.want_flags);
        EXPECT_EQ(l.extension, c.want_extension);
        EXPECT_EQ(l.length, header_frame_length(c.version, c.sfreq, l.bitrate_index));
        EXPECT_LE(l.used, l.length);
    }
}

// Every constant bitrate of every rate keeps its bitrate and holds its
// fields; every field wherever they all fit; none only where not even the
// frame count fits.
TEST(HeaderFrame, EveryConstantBitrateFrameHoldsItsFieldsAndNoRicherSet) {
    for (int version = 1; version <= 2; ++version)
        for (int sfreq = 0; sfreq < 3; ++sfreq)
            for (int mono = 0; mono < 2; ++mono)
                for (int index = 1; index <= 14; ++index) {
                    const HeaderFrameLayout l =
                        header_frame_layout(version, sfreq, mono, index, true);
                    const int length = header_frame_length(version, sfreq, index);
                    const int full = header_frame_used_bytes(version, mono);
                    if (length >= full) {
                        EXPECT_TRUE(l.flags == 15u && l.extension) << version << sfreq << index;
                    }
                    if (l.bitrate_index < 0) {
                        EXPECT_LT(length, header_fields_offset(version, mono) + 12);
                        continue;
                    }
                    EXPECT_EQ(l.bitrate_index, index);
                    EXPECT_LE(l.used, l.length);
                    EXPECT_EQ(l.length, length);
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

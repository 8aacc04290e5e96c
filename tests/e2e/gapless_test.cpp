// Gapless playback: a player that honours the header frame's delay and
// padding (libmpg123 with gapless trimming on, as mpg123 plays by default)
// gets back exactly the input's samples, resampled ones rounded, for every
// rate, channel count, mode and bitrate mode; the header frame itself is
// read back field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/header_frame_reader.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

struct GaplessCase {
    const char* name;
    int rate;
    int channels;
    int samples;  // per channel; never a whole number of frames
    std::vector<std::string> options;
    int output_rate;  // what the options give
};

void PrintTo(const GaplessCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int16_t> tone(int rate, int channels, int samples) {
    std::vector<int16_t> pcm = chord(rate, channels, double(samples) / rate + 0.1);
    pcm.resize(size_t(samples) * size_t(channels));
    return pcm;
}

int64_t resampled(int64_t n, int in_rate, int out_rate) {
    return std::llround(double(n) * out_rate / in_rate);
}

class Gapless : public ::testing::TestWithParam<GaplessCase> {};

TEST_P(Gapless, DecodedLengthIsTheInputLength) {
    const GaplessCase& c = GetParam();
    const std::string dir = temp_dir(std::string("gapless_") + c.name);
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    write_wav(in, tone(c.rate, c.channels, c.samples), c.rate, c.channels);
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    const int64_t expected = resampled(c.samples, c.rate, c.output_rate);

    EXPECT_EQ(header_frame_fault(bytes, expected), "");
    const DecodeResult whole = decode_mp3_bytes(bytes);
    ASSERT_TRUE(whole.ok) << whole.diagnostics;
    const DecodeResult d = decode_mp3_gapless(bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.output_rate);
    EXPECT_EQ(d.channels, c.options.size() >= 2 && c.options[1] == "m" ? 1 : c.channels);
    EXPECT_EQ(int64_t(d.samples_per_channel()), expected);
    // Trimming removes exactly the lag at the start: what is left lines up
    // with the input (checked where no resampling changes the samples).
    if (c.rate == c.output_rate && d.channels == c.channels) {
        const std::vector<int16_t> ref =
            take_channel(tone(c.rate, c.channels, c.samples), c.channels, 0);
        EXPECT_EQ(find_delay(ref, d.channel(0), 64), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gapless,
    ::testing::Values(
        GaplessCase{"cbr16_mono", 16000, 1, 16001, {"-b", "32"}, 16000},
        GaplessCase{"vbr16_stereo", 16000, 2, 12345, {"-v", "4"}, 16000},
        GaplessCase{"cbr22_stereo", 22050, 2, 22051, {"-b", "64"}, 22050},
        GaplessCase{"vbr22_mono", 22050, 1, 9999, {"-v", "6"}, 22050},
        GaplessCase{"cbr24_joint", 24000, 2, 30001, {"-b", "96", "-m", "j"}, 24000},
        GaplessCase{"vbr24_mono", 24000, 1, 24577, {"-v", "1"}, 24000},
        GaplessCase{"cbr32_stereo", 32000, 2, 33333, {"-b", "128", "-m", "s"}, 32000},
        GaplessCase{"vbr32_mono", 32000, 1, 32769, {"-v", "2"}, 32000},
        GaplessCase{"cbr44_default", 44100, 2, 44101, {}, 44100},
        GaplessCase{"cbr44_dual", 44100, 2, 40000 + 3, {"-b", "192", "-m", "d"}, 44100},
        GaplessCase{"cbr44_forced_ms", 44100, 2, 50001, {"-b", "128", "-m", "f"}, 44100},
        GaplessCase{"cbr44_downmix", 44100, 2, 20001, {"-m", "m", "-b", "64"}, 44100},
        GaplessCase{"vbr44_stereo", 44100, 2, 66667, {"-v", "4"}, 44100},
        GaplessCase{"vbr44_mono", 44100, 1, 44099, {"-v", "0"}, 44100},
        GaplessCase{"cbr48_320", 48000, 2, 48001, {"-b", "320"}, 48000},
        GaplessCase{"vbr48_stereo", 48000, 2, 47999, {"-v", "3"}, 48000},
        GaplessCase{"shortest", 44100, 2, 1, {}, 44100},
        GaplessCase{"one_frame_of_input", 44100, 2, 1152, {"-v", "4"}, 44100},
        GaplessCase{"down_44_to_22", 44100, 2, 44101, {"-d", "22.05", "-b", "64"}, 22050},
        GaplessCase{"up_22_to_48", 22050, 1, 11113, {"-d", "48", "-b", "64"}, 48000},
        GaplessCase{"48_to_44_vbr", 48000, 2, 48003, {"-d", "44.1", "-v", "4"}, 44100},
        GaplessCase{"44_to_32_automatic", 44100, 2, 30011, {"-b", "64"}, 32000}),
    [](const auto& info) { return std::string(info.param.name); });

// The header frame read back: counts, delay, padding, encoder string,
// low-pass and both checksums, for a stream with tags around it, through the
// library with a sink that takes the header frame behind the ID3v2 tag.
TEST(GaplessHeader, FieldsThroughASinkBehindTheTag) {
    const int rate = 44100, samples = 30001;
    const std::vector<int16_t> pcm = tone(rate, 2, samples);
    const EncodeResult r = encode_pcm(
        pcm, rate, 2,
        [] {
            encoder_set(CFG_TAG_TITLE, 0, "Title");
            encoder_set(CFG_TAG_ID3V1, 1, nullptr);
            encoder_set(CFG_BITRATE, 160, nullptr);
        },
        true);
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_FALSE(r.header_frame.empty());
    EXPECT_EQ(header_frame_fault(r.bytes, samples), "");
    const HeaderFrameView v = read_header_frame(r.bytes);
    ASSERT_TRUE(v.found) << v.error;
    EXPECT_GT(v.offset, 10u);  // behind the tag
    EXPECT_EQ(v.tag, "Info");
    EXPECT_EQ(v.bitrate_kbps, 160);  // the stream's own bitrate
    EXPECT_EQ(v.version, 1);
    EXPECT_EQ(v.vbr_method, 1);
    EXPECT_EQ(v.min_bitrate_kbps, 160);
    EXPECT_EQ(v.delay + 529, r.encoder_delay);
    EXPECT_EQ(v.padding - 529, r.end_padding);
    EXPECT_EQ(v.lowpass_hz, 0);   // 80 kbit/s per channel: no low-pass
    EXPECT_EQ(v.stereo_mode, 3);  // below 192 kbit/s joint stereo stays
    EXPECT_EQ(v.source_rate_code, 1);
    EXPECT_TRUE(v.tag_crc_ok);
    EXPECT_TRUE(v.music_crc_ok);
    // The ID3v1 tag is outside every count.
    ASSERT_GE(r.bytes.size(), 128u);
    EXPECT_EQ(std::string(r.bytes.end() - 128, r.bytes.end() - 125), "TAG");
    EXPECT_EQ(v.offset + v.bytes + 128, r.bytes.size());
    const DecodeResult d = decode_mp3_gapless(r.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), size_t(samples));
}

// A checksum that does not match is found: one flipped audio byte breaks
// the music CRC, one flipped field the tag CRC.
TEST(GaplessHeader, ReaderCatchesBrokenChecksums) {
    const EncodeResult r = encode_pcm(
        tone(32000, 1, 20000), 32000, 1, [] { encoder_set(CFG_VBR, 5, nullptr); }, true);
    ASSERT_EQ(r.start_status, ST_OK);
    std::vector<uint8_t> bytes = r.bytes;
    ASSERT_EQ(header_frame_fault(bytes, 20000), "");
    const HeaderFrameView v = read_header_frame(bytes);
    EXPECT_EQ(v.tag, "Xing");
    EXPECT_EQ(v.vbr_method, 4);
    bytes[v.frame_bytes + 100] ^= 0x40;
    EXPECT_EQ(header_frame_fault(bytes, 20000), "music checksum");
    bytes = r.bytes;
    bytes[4 + 17 + 116 + 3] ^= 1;  // quality
    EXPECT_EQ(header_frame_fault(bytes, 20000), "tag checksum");
}

}  // namespace
}  // namespace vantrel::test

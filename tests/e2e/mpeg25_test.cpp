// MPEG-2.5 (8, 11.025 and 12 kHz) end to end: the rates asked for with -d
// and those of the input give MPEG-2.5 frames (version bits 00) at the
// bitrates that version codes, which libmpg123 and ffmpeg decode without a
// word to the input's length, level and tone; a bitrate above 64 kbit/s on
// such an input keeps the MPEG-2 stream it had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/header_frame_reader.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

constexpr double kTone = 440.0;

// What ffmpeg says while decoding the file (warnings and errors); "" when
// clean, or when ffmpeg is not installed.
std::string ffmpeg_complaints(const std::string& path) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return "";
    std::string out;
    std::FILE* p =
        popen(("ffmpeg -nostdin -v warning -i '" + path + "' -f null - 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

struct Case {
    const char* name;
    int input_rate, channels;
    std::vector<std::string> args;
    int output_rate;
    bool mpeg25;
    int min_kbps, max_kbps;
    const char* choice;  // expected in the start report, "" for nothing to look for
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Mpeg25 : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg25, DecodesCleanToTheInputsLengthLevelAndTone) {
    const Case c = GetParam();
    const std::string dir = temp_dir("mpeg25");
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    const double amplitude = 0.5 * kFullScale;  // -6 dBFS
    write_wav(in, sine(c.input_rate, c.channels, 2.0, kTone, amplitude), c.input_rate, c.channels);
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find(c.mpeg25 ? "MPEG 2.5, layer 3" : "MPEG 2, layer 3"), std::string::npos)
        << r.err;
    if (c.choice[0] != '\0') {
        EXPECT_NE(r.err.find(c.choice), std::string::npos) << r.err;
    }

    const std::vector<uint8_t> bytes = read_file(out);
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    for (const WalkedFrame& f : w.frames) {
        ASSERT_EQ(f.mpeg25, c.mpeg25);
        ASSERT_EQ(f.version, 0);
        ASSERT_EQ(f.sample_rate, c.output_rate);
        if (f.is_xing) continue;
        ASSERT_GE(f.bitrate_kbps, c.min_kbps);
        ASSERT_LE(f.bitrate_kbps, c.max_kbps);
    }
    const HeaderFrameView v = read_header_frame(bytes);
    ASSERT_TRUE(v.found) << v.error;
    EXPECT_EQ(v.sample_rate, c.output_rate);
    EXPECT_EQ(v.frames, w.audio_frames());

    // libmpg123, trimming as players do: the input's samples at the output
    // rate, at the input's level, the tone where it was.
    const DecodeResult d = decode_mp3_gapless(bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.output_rate);
    const int64_t expected = int64_t(2.0 * c.output_rate);
    EXPECT_NEAR(double(d.samples_per_channel()), double(expected), 2.0);
    const std::vector<int16_t> left = d.channel(0);
    const size_t from = size_t(c.output_rate / 2), count = size_t(c.output_rate);
    const double level = tone_dbfs(left, from, count, c.output_rate, kTone);
    EXPECT_NEAR(level, -6.0, 1.0);
    for (double other : {kTone * 0.75, kTone * 1.25, kTone * 2})
        EXPECT_LT(tone_dbfs(left, from, count, c.output_rate, other), level - 30) << other;

    EXPECT_EQ(ffmpeg_complaints(out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mpeg25,
    ::testing::Values(
        Case{"input_8k_b8", 8000, 1, {"-b", "8"}, 8000, true, 8, 8, ""},
        Case{"input_11k_b32", 11025, 2, {"-b", "32"}, 11025, true, 32, 32, ""},
        Case{"input_12k_b64", 12000, 2, {"-b", "64"}, 12000, true, 64, 64, ""},
        Case{"d8_from_44k", 44100, 2, {"-d", "8", "-b", "24"}, 8000, true, 24, 24, ""},
        Case{"d11_vbr", 44100, 2, {"-d", "11.025", "-v", "4"}, 11025, true, 8, 64, ""},
        Case{"d12_default_bitrate",
             48000,
             1,
             {"-d", "12"},
             12000,
             true,
             64,
             64,
             "64 kbps, the highest at 12 kHz"},
        Case{"d8_b128",
             44100,
             1,
             {"-d", "8", "-b", "128"},
             8000,
             true,
             64,
             64,
             "-b 128: 64 kbps, the highest at 8 kHz"},
        // Above MPEG-2.5's bitrates an input at its rate keeps MPEG-2.
        Case{"input_11k_b128", 11025, 2, {"-b", "128"}, 16000, false, 128, 128, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Attacks at 8 kHz take short blocks, whose wider bands move the boundary
// of their first Huffman region: both decoders must read them as written.
TEST(Mpeg25, ShortBlocksAt8kHzDecodeCleanAndClose) {
    const std::string dir = temp_dir("mpeg25_short");
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    std::vector<int16_t> pcm = sine(8000, 1, 2.0, 300.0, 0.2 * kFullScale);
    const std::vector<int16_t> hits = clicks(8000, 1, 2.0, 0.25);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(pcm[i] / 2 + hits[i] / 2);
    write_wav(in, pcm, 8000, 1);
    const CliResult r = run_vantrel({in, out, "-silent", "-b", "64"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    int short_granules = 0;
    for (const WalkedFrame& f : w.frames)
        if (!f.is_xing && f.gr[0][0].block_type == 2) ++short_granules;
    EXPECT_GT(short_granules, 0);
    const DecodeResult d = decode_mp3_gapless(bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    ASSERT_EQ(d.samples_per_channel(), pcm.size());
    EXPECT_GT(snr_db(pcm, d.pcm, 0, 800, pcm.size() - 1600), 10.0);
    EXPECT_EQ(ffmpeg_complaints(out), "");
}

}  // namespace
}  // namespace vantrel::test

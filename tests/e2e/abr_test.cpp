// Average bitrate: a VBR stream steered to a mean, read back from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// The kind of input decides which checks run: music and noise must land near the target with
// differing frame bitrates, while the tone has just an upper bound. A new kind needs a case in
// make_signal, or it encodes an empty vector.
enum class Signal { music, noise, tone };

std::vector<int16_t> make_signal(Signal s, int rate, double seconds) {
    switch (s) {
        case Signal::music:
            return chord_noise_clicks(rate, 2, seconds, 1500, 9, 0.7, 2);
        case Signal::noise:
            return noise(rate, 2, seconds, 8000, 3);
        case Signal::tone:
            return sine(rate, 2, seconds, 1000, 10000);
    }
    return {};
}

// The name also becomes part of the temporary directory and the gtest case name, so it must be
// unique and hold just letters, digits and underscores.
struct AbrCase {
    const char* name;
    Signal signal;
    int rate;
    int kbps;
    int vb_min;  // -vb range given when both are nonzero
    int vb_max;
};

// gtest finds this by argument-dependent lookup and prints the name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const AbrCase& c, std::ostream* os) {
    *os << c.name;
}

// What the file holds: the audio frames' mean bitrate (their bytes over
// their duration) and the lowest and highest frame bitrate.
struct StreamRates {
    double mean_kbps = 0;
    int lowest = 0;
    int highest = 0;
};

StreamRates rates_of(const WalkResult& w) {
    StreamRates r;
    int64_t bytes = 0, samples = 0;
    int rate = 0;
    for (const WalkedFrame& f : w.frames) {
        // The header frame carries no audio, so its bytes and its bitrate would distort both the
        // mean and the range.
        if (f.is_xing) continue;
        bytes += f.frame_bytes;
        // A Layer III frame holds 1152 samples per channel in MPEG-1 and half that in the
        // lower-rate versions.
        samples += f.version == 1 ? 1152 : 576;
        rate = f.sample_rate;
        // Zero stands for "no frame yet"; a plain min would keep the initial 0 forever.
        r.lowest = r.lowest == 0 ? f.bitrate_kbps : std::min(r.lowest, f.bitrate_kbps);
        r.highest = std::max(r.highest, f.bitrate_kbps);
    }
    // One 418-byte frame at 44100 Hz gives 418 * 8 * 44100 / 1152 / 1000 = 128.01 kbit/s. The rate
    // is that of the last audio frame, so the result holds for a stream with one sample rate.
    // Without audio frames the mean stays 0.
    if (samples > 0) r.mean_kbps = double(bytes) * 8.0 * rate / double(samples) / 1000.0;
    return r;
}

class Abr : public ::testing::TestWithParam<AbrCase> {};

// Music and noise come out within 3 % of the mean; a pure tone needs fewer
// bits than any of these means even at the finest steps, and is never
// padded up to it: it stays below, never above.
TEST_P(Abr, MeanBitrateFollowsTheTargetWithEveryFrameInRange) {
    const AbrCase c = GetParam();
    const std::string dir = temp_dir(std::string("abr_") + c.name);
    write_wav(dir + "/in.wav", make_signal(c.signal, c.rate, 8.0), c.rate, 2);
    std::vector<std::string> args = {dir + "/in.wav", dir + "/out.mp3", "-silent", "-abr",
                                     std::to_string(c.kbps)};
    if (c.vb_min > 0)
        args.insert(args.end(), {"-vb", std::to_string(c.vb_min), std::to_string(c.vb_max)});
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(dir + "/out.mp3");

    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    ASSERT_TRUE(w.has_xing);
    // The tag sits behind the 4-byte frame header and the side information. The ASSERT on has_xing
    // comes first because this line reads the first frame.
    EXPECT_EQ(std::memcmp(bytes.data() + w.frames[0].side_info_bytes + 4, "Xing", 4), 0);
    EXPECT_EQ(header_frame_fault(bytes), "");
    const StreamRates s = rates_of(w);
    if (c.signal == Signal::tone) {
        EXPECT_LE(s.mean_kbps, c.kbps * 1.03) << c.name;
    } else {
        // For a target of 128 the tolerance is 3.84, so 124.16 to 131.84 passes.
        EXPECT_NEAR(s.mean_kbps, c.kbps, c.kbps * 0.03) << c.name;
        EXPECT_LT(s.lowest, s.highest) << "a variable stream";
    }
    // Without -vb the limits are the ends of the Layer III bitrate table: 32 to 320 from 32000 Hz
    // up, 8 to 160 below. The narrow case is held to 112 and 160 instead.
    const int lo = c.vb_min > 0 ? c.vb_min : (c.rate < 32000 ? 8 : 32);
    const int hi = c.vb_max > 0 ? c.vb_max : (c.rate < 32000 ? 160 : 320);
    EXPECT_GE(s.lowest, lo);
    EXPECT_LE(s.highest, hi);

    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.rate);
    // The decoder must count the audio frames alone; a header frame decoded as sound would make it
    // one more.
    EXPECT_EQ(d.frames, w.audio_frames());
}

// 100 kbit/s has no entry in the bitrate table, which goes from 96 to 112, so that mean can come
// about just by mixing frames of different rates.
INSTANTIATE_TEST_SUITE_P(
    Targets, Abr,
    ::testing::Values(AbrCase{"music64", Signal::music, 44100, 64, 0, 0},
                      AbrCase{"music128", Signal::music, 44100, 128, 0, 0},
                      AbrCase{"music192", Signal::music, 44100, 192, 0, 0},
                      AbrCase{"music100_between_table_rates", Signal::music, 44100, 100, 0, 0},
                      AbrCase{"music48_mpeg2", Signal::music, 22050, 48, 0, 0},
                      AbrCase{"music128_narrow_range", Signal::music, 44100, 128, 112, 160},
                      AbrCase{"noise64", Signal::noise, 44100, 64, 0, 0},
                      AbrCase{"noise192", Signal::noise, 44100, 192, 0, 0},
                      AbrCase{"noise48_mpeg2", Signal::noise, 22050, 48, 0, 0},
                      AbrCase{"tone128", Signal::tone, 44100, 128, 0, 0},
                      AbrCase{"tone48_mpeg2", Signal::tone, 22050, 48, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The header frame states the average: method 2 and the mean in kbit/s.
TEST(AbrHeader, ExtensionStatesAverageBitrateAndItsMean) {
    const std::string dir = temp_dir("abr_header");
    write_wav(dir + "/in.wav", make_signal(Signal::music, 44100, 2.0), 44100, 2);
    const CliResult r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "-abr", "112"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> b = read_file(dir + "/out.mp3");
    // Keeps the fixed offsets below, up to 176, inside the buffer.
    ASSERT_GT(b.size(), 208u);
    // 36 is the 4-byte header plus 32 bytes of MPEG-1 stereo side information. 120 is the tag,
    // flags, frame count and byte count at 4 bytes each, the 100-byte seek table and 4 bytes of
    // quality.
    const size_t x = 36 + 120;  // the extension after the Xing fields
    // The upper half of this byte holds the tag revision, so it is masked off.
    EXPECT_EQ(b[x + 9] & 0x0F, 2);
    EXPECT_EQ(b[x + 20], 112);
}

// Same input, same settings: the same bytes, also from a second process.
TEST(AbrHeader, SteeringIsDeterministic) {
    const std::string dir = temp_dir("abr_repeat");
    write_wav(dir + "/in.wav", make_signal(Signal::music, 44100, 3.0), 44100, 2);
    for (const char* out : {"/a.mp3", "/b.mp3"}) {
        const CliResult r = run_vantrel({dir + "/in.wav", dir + out, "-silent", "-abr", "96"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    EXPECT_EQ(read_file(dir + "/a.mp3"), read_file(dir + "/b.mp3"));
}

// The library key: a caller's sink gets the steered stream too.
TEST(AbrHeader, LibraryKeySteersTheStream) {
    // The ASSERT inside the lambda leaves just the lambda, not the test, so the statuses are
    // checked again below.
    const EncodeResult r = encode_pcm(
        make_signal(Signal::music, 44100, 8.0), 44100, 2,
        [] { ASSERT_EQ(encoder_set(CFG_ABR, 160, nullptr), ST_OK); }, true);
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_EQ(r.end_status, ST_END);
    const WalkResult w = walk_frames(r.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.has_xing);
    EXPECT_NEAR(rates_of(w).mean_kbps, 160, 160 * 0.03);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // 7 and 321 lie one step outside the accepted 8 to 320, so a limit moved by one shows here.
    for (int bad : {-1, 0, 7, 321}) EXPECT_EQ(encoder_set(CFG_ABR, bad, nullptr), ST_BAD_PARAM);
}

struct AbrRefusal {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const AbrRefusal& c, std::ostream* os) {
    *os << c.name;
}

class AbrRefused : public ::testing::TestWithParam<AbrRefusal> {};

// A mean that cannot be had, or no mean at all, is refused before any output.
TEST_P(AbrRefused, ClearMessageAndNoOutput) {
    const AbrRefusal c = GetParam();
    const std::string dir = temp_dir(std::string("abr_refused_") + c.name);
    write_wav(dir + "/in.wav", make_signal(Signal::music, 44100, 0.5), 44100, 2);
    std::vector<std::string> args = {dir + "/in.wav", dir + "/out.mp3", "-silent"};
    // The options go last so that the "missing" case ends the command line with a bare -abr and no
    // word after it that could be taken as its value.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args);
    EXPECT_NE(r.exit_status, 0);
    // The message must name the option, so a refusal for some unrelated reason does not pass.
    EXPECT_NE(r.err.find("-abr"), std::string::npos) << r.err;
    std::FILE* f = std::fopen((dir + "/out.mp3").c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "an output was left behind";
    if (f) std::fclose(f);
}

// The first two means lie outside their own -vb range of 64 to 160. The third is a valid MPEG-1
// rate, but -d 22.05 turns the 44100 Hz input into an MPEG-2 stream, whose table ends at 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbrRefused,
    ::testing::Values(AbrRefusal{"above_range", {"-abr", "200", "-vb", "64", "160"}},
                      AbrRefusal{"below_range", {"-abr", "40", "-vb", "64", "160"}},
                      AbrRefusal{"above_mpeg2_table", {"-abr", "192", "-d", "22.05"}},
                      AbrRefusal{"zero", {"-abr", "0"}}, AbrRefusal{"missing", {"-abr"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test

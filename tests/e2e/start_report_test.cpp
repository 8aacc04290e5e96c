// The start report says what the stream is: its version, its channel mode,
// its rates, its bitrate or VBR quality and range, and why the output rate
// is not the input's when the settings did not name it. Each case checks the
// text and then the file the same run wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

// Runs the encoder program once per table row on a generated stereo chord, then compares what it
// printed and what it wrote with the row. The report text comes from the run's captured error
// output, from which line_starting cuts a line by its first words. The MP3 is then walked frame by
// frame, so a report that is worded right but describes another stream still fails. Each row holds
// the expected text and the expected frame values side by side, and the two have to change
// together.
struct ReportCase {
    const char* name;
    int input_rate;
    std::vector<std::string> args;
    // Compared with the whole line, so the row spells it out to its end; a prefix is not enough.
    const char* head;    // version and mode line
    const char* rates;   // rates and bitrate line
    const char* choice;  // the line after the file names, "" for none
    int version;         // of the frames: 1 MPEG-1, 0 MPEG-2
    int output_rate;
    // These are bounds, not the exact extremes: 32 and 256 allow a VBR stream to use less of the
    // range, while 128 and 128 pin every audio frame to one bitrate.
    int min_kbps, max_kbps;  // every audio frame's bitrate within these
};

// GoogleTest finds this by the argument's namespace and prints the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

// The first line of `text` that starts with `prefix`.
std::string line_starting(const std::string& text, const std::string& prefix) {
    // The newline in front ties the prefix to the start of a line, so the same words inside a line
    // do not match. The very first line of the text has no newline before it and is not found
    // either.
    const size_t found = text.find("\n" + prefix);
    if (found == std::string::npos) return "";
    const size_t at = found + 1;
    const size_t end = text.find('\n', at);
    // Without a closing newline the rest of the text is the line. With "x\nMPEG 1\ny" and the
    // prefix "MPEG ", `found` is 1, `at` 2 and `end` 8, so six characters come back: "MPEG 1".
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class StartReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StartReport, SaysWhatTheFileHolds) {
    const ReportCase c = GetParam();
    const std::string dir = temp_dir("start_report");
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    write_wav(in, chord(c.input_rate, 2, 1.0), c.input_rate, 2);
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = run_vantrel(args);
    // Has to stop the test here, because a failed run may leave no file for the frame checks
    // below.
    ASSERT_EQ(r.exit_status, 0) << r.err;

    EXPECT_EQ(line_starting(r.err, "MPEG "), c.head) << r.err;
    EXPECT_EQ(line_starting(r.err, "inp sampling-freq="), c.rates) << r.err;
    // The line after the output file's, if it is no other known line.
    const size_t names = r.err.find("output file `");
    // Fatal, because the search below would go wrong without a match: find from npos gives npos,
    // adding 1 wraps to 0, and the first line of the report would be taken for the one after the
    // file names.
    ASSERT_NE(names, std::string::npos) << r.err;
    const size_t next = r.err.find('\n', names) + 1;
    // If this line is the last and has no newline, the count becomes huge and substr cuts it to
    // what is left.
    std::string after = r.err.substr(next, r.err.find('\n', next) - next);
    // rfind with position 0 tests only the start of the line. The closing message then counts as
    // "no line", which the rows write as "".
    if (after.empty() || after.rfind("End of encoding", 0) == 0) after = "";
    EXPECT_EQ(after, c.choice) << r.err;

    // The file is what the report said.
    const WalkResult w = walk_frames(read_file(out));
    ASSERT_TRUE(w.ok) << w.error;
    // Both start outside the Layer III bitrates of 8 to 320 kbit/s, so the first audio frame
    // replaces both.
    int lo = 1000, hi = 0;
    for (const WalkedFrame& f : w.frames) {
        ASSERT_EQ(f.version, c.version);
        ASSERT_EQ(f.sample_rate, c.output_rate);
        // The header frame carries no audio and its bitrate may lie outside the row's range, so
        // only its version and sample rate are checked, above.
        if (f.is_xing) continue;
        lo = std::min(lo, f.bitrate_kbps);
        hi = std::max(hi, f.bitrate_kbps);
    }
    EXPECT_GE(lo, c.min_kbps);
    EXPECT_LE(hi, c.max_kbps);
}

// Names become part of the test names, so they must be unique and made of letters, digits and
// underscores. The rates line rounds to one decimal, hence 22.1kHz for 22050 Hz, while the choice
// line says 22.05. In the last row -d names the output rate, so the choice line explains only the
// bitrate, cut from 320 to the 160 kbit/s that MPEG-2 Layer III ends at.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartReport,
    ::testing::Values(
        ReportCase{"default",
                   44100,
                   {},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=44.1kHz bitrate=128kbps",
                   "",
                   1,
                   44100,
                   128,
                   128},
        ReportCase{"vbr4",
                   44100,
                   {"-v", "4"},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=44.1kHz bitrate=VBR -v 4 "
                   "(32-256kbps)",
                   "",
                   1,
                   44100,
                   32,
                   256},
        ReportCase{"vbr9_rate",
                   44100,
                   {"-v", "9"},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=32.0kHz bitrate=VBR -v 9 "
                   "(32-128kbps)",
                   "-v 9: resampled to 32 kHz",
                   1,
                   32000,
                   32,
                   128},
        ReportCase{"abr",
                   44100,
                   {"-abr", "96"},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=44.1kHz bitrate=ABR 96kbps "
                   "(32-320kbps)",
                   "",
                   1,
                   44100,
                   32,
                   320},
        ReportCase{"cbr32_rate",
                   44100,
                   {"-b", "32"},
                   "MPEG 1, layer 3 m/s stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=32.0kHz bitrate=32kbps",
                   "-b 32: resampled to 32 kHz",
                   1,
                   32000,
                   32,
                   32},
        // -hq codes two channels at 64 kbit/s at 24 kHz, from any input of
        // 32 kHz and up, unless a channel mode was asked for; 96 kbit/s and
        // one channel keep the rule's rates, and at 96 -hq codes joint
        // stereo, choosing each frame's coding, where the rule forces
        // mid/side.
        ReportCase{"hq_cbr64_rate",
                   44100,
                   {"-hq", "-b", "64"},
                   "MPEG 2, layer 3 m/s stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=24.0kHz bitrate=64kbps",
                   "-b 64: resampled to 24 kHz",
                   0,
                   24000,
                   64,
                   64},
        ReportCase{"hq_cbr64_rate_from_32k",
                   32000,
                   {"-hq", "-b", "64"},
                   "MPEG 2, layer 3 m/s stereo",
                   "inp sampling-freq=32.0kHz out sampling-freq=24.0kHz bitrate=64kbps",
                   "-b 64: resampled to 24 kHz",
                   0,
                   24000,
                   64,
                   64},
        ReportCase{"hq_cbr64_joint_asked",
                   48000,
                   {"-hq", "-b", "64", "-m", "j"},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=48.0kHz out sampling-freq=32.0kHz bitrate=64kbps",
                   "-b 64: resampled to 32 kHz",
                   1,
                   32000,
                   64,
                   64},
        ReportCase{"hq_cbr96_rate",
                   48000,
                   {"-hq", "-b", "96"},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=48.0kHz out sampling-freq=32.0kHz bitrate=96kbps",
                   "-b 96: resampled to 32 kHz",
                   1,
                   32000,
                   96,
                   96},
        ReportCase{"mpeg2_input",
                   22050,
                   {"-b", "64"},
                   "MPEG 2, layer 3 j-stereo",
                   "inp sampling-freq=22.1kHz out sampling-freq=22.1kHz bitrate=64kbps",
                   "",
                   0,
                   22050,
                   64,
                   64},
        ReportCase{"mpeg2_low_bitrate",
                   44100,
                   {"-b", "8"},
                   "MPEG 2, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=16.0kHz bitrate=8kbps",
                   "-b 8: resampled to 16 kHz stereo, low-pass 4.5 kHz",
                   0,
                   16000,
                   8,
                   8},
        ReportCase{"nearest_rate",
                   44100,
                   {"-d", "20"},
                   "MPEG 2, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=22.1kHz bitrate=128kbps",
                   "-d 20: 22.05 kHz, the nearest MPEG rate",
                   0,
                   22050,
                   128,
                   128},
        ReportCase{"input_rate_not_mpeg",
                   96000,
                   {},
                   "MPEG 1, layer 3 j-stereo",
                   "inp sampling-freq=96.0kHz out sampling-freq=48.0kHz bitrate=128kbps",
                   "96 kHz is no MPEG rate: resampled to 48 kHz, the nearest",
                   1,
                   48000,
                   128,
                   128},
        ReportCase{"highest_bitrate",
                   44100,
                   {"-d", "24", "-b", "320"},
                   "MPEG 2, layer 3 j-stereo",
                   "inp sampling-freq=44.1kHz out sampling-freq=24.0kHz bitrate=160kbps",
                   "-b 320: 160 kbps, the highest at 24 kHz",
                   0,
                   24000,
                   160,
                   160}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test

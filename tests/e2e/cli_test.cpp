// The vantrel program as users run it.
#include "support/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the program with real arguments and checks its exit status, its captured text and the files
// it leaves. Tests that need an input make a temporary directory and have a chord written there as
// in.wav, so the default output to look for is in.mp3 beside it. The file name is fixed, so a
// second call for the same directory writes the same path again. Failures that differ only in
// arguments and expected message share one parameterized test.
std::string wav_file(const std::string& dir, double seconds = 1.0, int rate = 44100,
                     int channels = 2) {
    const std::string path = dir + "/in.wav";
    write_wav(path, chord(rate, channels, seconds), rate, channels);
    return path;
}

TEST(Cli, NoArgumentsShowsBannerAndUsage) {
    const CliResult r = run_vantrel({});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Vantrel"), std::string::npos);
    EXPECT_NE(r.err.find("vantrel inputPCM [outputPCM] [options]"), std::string::npos);
    // Compares positions in the text: the banner has to come before the usage.
    EXPECT_LT(r.err.find("Vantrel"), r.err.find("usage"));
}

TEST(Cli, EncodesAWaveFileIntoADecodableStream) {
    const std::string dir = temp_dir("cli_encode");
    const std::string in = wav_file(dir);
    const CliResult r = run_vantrel({in, "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("End of encoding"), std::string::npos);
    const DecodeResult d = decode_mp3_file(dir + "/in.mp3");
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 2);
    // The decoder may tolerate stray data, so the frames are also walked one by one, and nothing
    // may follow the last.
    const WalkResult w = walk_frames(read_file(dir + "/in.mp3"));
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.trailing_bytes, 0u);
}

TEST(Cli, StandardInputToANamedOutput) {
    const std::string dir = temp_dir("cli_stdin");
    const auto bytes = read_file(wav_file(dir));
    const std::string out = dir + "/piped.mp3";
    // The second argument is what the program reads as standard input. Building the string from a
    // range keeps the zero bytes of the wave data.
    const CliResult r =
        run_vantrel({"stdin", out, "-silent"}, std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const DecodeResult d = decode_mp3_file(out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // One second at 44100 Hz went in. MP3 works in whole frames and adds delay, so the decoded
    // length may be greater but not less.
    EXPECT_GE(d.samples_per_channel(), 44100u);
}

TEST(Cli, OutputDirectoryOption) {
    const std::string dir = temp_dir("cli_outdir");
    fs::create_directories(dir + "/out");
    const std::string in = wav_file(dir);
    const CliResult r = run_vantrel({in, "-o", dir + "/out", "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/out/in.mp3"));
    // The output must be placed in the named directory instead of beside the input, not in both.
    EXPECT_FALSE(fs::exists(dir + "/in.mp3"));
}

struct FailureCase {
    const char* name;
    std::vector<std::string> extra;  // arguments after the input
    bool missing_input;
    int status;
    const char* text;
};

// GoogleTest finds this by argument type, so it must stay in the same namespace as the struct.
// Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ReportsAndExitsNonZero) {
    const FailureCase c = GetParam();
    const std::string dir = temp_dir(std::string("cli_fail_") + c.name);
    // For a missing input the path is only named and no file is created.
    std::vector<std::string> args = {c.missing_input ? dir + "/absent.wav" : wav_file(dir)};
    for (const std::string& a : c.extra) args.push_back(a == "@DIR" ? dir : a);
    args.push_back("-silent");
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
}

// The unwritable directory fails when the output is opened, with status 1, whereas /dev/full opens
// normally and refuses the writes, with status 24. A bitrate of 144 exists in MPEG-2 Layer III but
// not in MPEG-1, which 44.1 kHz output uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailure,
    ::testing::Values(
        FailureCase{"missing", {}, true, 1, "Can't open input file"},
        FailureCase{"nodir", {"/nonexistent-dir/x.mp3"}, false, 1, "Can't open output file"},
        FailureCase{"fulldisk", {"/dev/full"}, false, 24, "Fail to write"},
        FailureCase{"badrate", {"-d", "44.1", "-b", "144"}, false, 1, "Illegal output bitrate"},
        FailureCase{"badopt", {"-m", "x"}, false, 1, "illegal -m option[x]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, NotAWaveFileIsRefused) {
    const std::string dir = temp_dir("cli_notwave");
    write_file(dir + "/in.wav", std::vector<uint8_t>(1000, 'x'));
    const CliResult r = run_vantrel({dir + "/in.wav", "-silent"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Illegal wave type"), std::string::npos) << r.err;
    // Either no output or an empty one is accepted. The existence test comes first because
    // file_size throws for an absent file.
    EXPECT_FALSE(fs::exists(dir + "/in.mp3") && fs::file_size(dir + "/in.mp3") > 0);
}

TEST(Cli, DeleteRemovesTheInputOnlyAfterSuccess) {
    const std::string dir = temp_dir("cli_delete");
    const std::string in = wav_file(dir);
    ASSERT_EQ(run_vantrel({in, "-delete", "-silent"}).exit_status, 0);
    EXPECT_FALSE(fs::exists(in));
    EXPECT_TRUE(fs::exists(dir + "/in.mp3"));
    // The first run deleted this same path, so the input is written again before the run that must
    // fail and keep it.
    const std::string in2 = wav_file(dir);
    EXPECT_EQ(run_vantrel({in2, "/dev/full", "-delete", "-silent"}).exit_status, 24);
    EXPECT_TRUE(fs::exists(in2));
}

TEST(Cli, BenchmarkModeRunsToTheEndAndReportsItsSpeed) {
    const CliResult r = run_vantrel({"-test2", "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("test time 2sec"), std::string::npos) << r.err;
    // Searching from the end picks the last figure in brackets. For text ending in (12.5x) the
    // slice starts after the bracket and is four characters long, giving 12.5.
    const size_t open = r.err.rfind('('), x = r.err.rfind("x)");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(x, std::string::npos);
    EXPECT_GT(std::stod(r.err.substr(open + 1, x - open - 1)), 0.0);
}

TEST(Cli, ProgressLineIsRewrittenInPlace) {
    const std::string dir = temp_dir("cli_progress");
    // Long enough that the final line always has a measurable elapsed time.
    const std::string in = wav_file(dir, 20.0);
    const CliResult r = run_vantrel({in});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Fatal on purpose, since back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\r');
    EXPECT_EQ(r.out.find('\n'), std::string::npos);
    // The 71 characters include the closing carriage return, so each rewrite fully covers the line
    // before it.
    EXPECT_EQ(r.out.size() % 71, 0u) << r.out;  // whole 71-character lines
    EXPECT_NE(r.out.find("x)  re:["), std::string::npos) << r.out;

    // The last line counts the frames the file holds, all of them done.
    const WalkResult walk = walk_frames(read_file(dir + "/in.mp3"));
    ASSERT_TRUE(walk.ok) << walk.error;
    const std::string last = r.out.substr(r.out.size() - 71);
    char expected[64];
    // Both counts are padded to seven places: 766 frames would give "{    766/    766} 100.0%".
    // Only this beginning of the line is compared, because the timings after it vary from run to
    // run.
    std::snprintf(expected, sizeof expected, "{%7zu/%7zu} 100.0%%", walk.audio_frames(),
                  walk.audio_frames());
    EXPECT_EQ(last.substr(0, std::strlen(expected)), expected) << last;
}

}  // namespace
}  // namespace vantrel::test

// Output files are never lost: an output that is the input is refused, a
// start or an encoding that fails leaves an existing file as it was, the
// headers go in through the descriptor the stream was written with, "-" is
// standard output, and an output that cannot be rewritten gets no
// placeholder bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/header_frame_reader.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> b;
    for (int16_t s : pcm) {
        b.push_back(uint8_t(uint16_t(s)));
        b.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return b;
}

std::vector<uint8_t> stereo_wave(double seconds) {
    return wav_bytes(pcm_bytes(chord(44100, 2, seconds)), 44100, 2, 16);
}

// Bytes no encoding produces: a file that must come through unchanged.
std::vector<uint8_t> sentinel() {
    std::vector<uint8_t> b(3000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// @IN: the input, @OUT: the output, @DIR: their directory.
std::string replace_marks(std::string w, const std::string& in, const std::string& out) {
    if (const size_t p = w.find("@IN"); p != std::string::npos) w.replace(p, 3, in);
    if (const size_t p = w.find("@OUT"); p != std::string::npos) w.replace(p, 4, out);
    if (const size_t p = w.find("@DIR"); p != std::string::npos)
        w.replace(p, 4, fs::path(in).parent_path().string());
    return w;
}

// Encodes a WAVE file to a file and returns the stream.
std::vector<uint8_t> file_encoding(const std::string& dir, const std::string& in,
                                   std::vector<std::string> options) {
    const std::string out = dir + "/reference.mp3";
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), options.begin(), options.end());
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<uint8_t> bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

// A stream that starts with an audio frame and holds nothing but frames.
void expect_clean_stream(const std::vector<uint8_t>& bytes) {
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_FALSE(w.has_xing);
    EXPECT_EQ(w.trailing_bytes, 0u);
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GT(d.frames, 10u);
}

// ---- The output is the input -------------------------------------------------

struct SameCase {
    const char* name;
    std::vector<std::string> args;  // @OUT: the other name made for the input
    enum { none, symlink_to_input, hard_link_to_input } other;
    bool input_on_stdin;
};

class SameFile : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameFile, IsRefusedBeforeAnythingIsWritten) {
    const SameCase& c = GetParam();
    const std::string dir = temp_dir(std::string("same_") + c.name);
    const std::string in = dir + "/in.wav";
    const std::string other = dir + "/other.mp3";
    const std::vector<uint8_t> wave = stereo_wave(0.5);
    write_file(in, wave);
    if (c.other == SameCase::symlink_to_input) {
        ASSERT_EQ(symlink(in.c_str(), other.c_str()), 0);
    } else if (c.other == SameCase::hard_link_to_input) {
        ASSERT_EQ(link(in.c_str(), other.c_str()), 0);
    }
    const std::set<std::string> before = entries(dir);

    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(replace_marks(a, in, other));
    args.insert(args.end(), {"-silent", "-delete"});
    ChildSetup setup;
    if (c.input_on_stdin) setup.stdin_file = in;
    Child child(args, setup);
    child.close_input();
    ASSERT_TRUE(child.wait());
    EXPECT_TRUE(exited_with(child.status, 1)) << child.err;
    EXPECT_NE(child.err.find("Input and output are the same file"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("overwrite?"), std::string::npos) << "asked before refusing";
    EXPECT_EQ(read_file(in), wave) << "the input was touched";
    EXPECT_EQ(entries(dir), before) << "something was created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameFile,
    ::testing::Values(SameCase{"same_name", {"@IN", "@IN"}, SameCase::none, false},
                      SameCase{"other_spelling", {"@IN", "@DIR/./in.wav"}, SameCase::none, false},
                      SameCase{"symbolic_link", {"@IN", "@OUT"}, SameCase::symlink_to_input, false},
                      SameCase{"hard_link", {"@IN", "@OUT"}, SameCase::hard_link_to_input, false},
                      SameCase{
                          "with_overwrite_question", {"@IN", "@IN", "-i"}, SameCase::none, false},
                      SameCase{"standard_input", {"stdin", "@IN"}, SameCase::none, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A start that fails keeps the existing output ------------------------------

struct StartCase {
    const char* name;
    std::vector<std::string> args;  // @OUT: the existing output
    std::vector<uint8_t> input;     // written to @IN unless empty
    const char* answer;             // standard input
    const char* text;
};

std::vector<uint8_t> cut_wave() {
    std::vector<uint8_t> b = stereo_wave(0.2);
    b.resize(30);
    return b;
}

class FailedStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FailedStart, LeavesTheExistingOutputAsItWas) {
    const StartCase& c = GetParam();
    const std::string dir = temp_dir(std::string("failed_start_") + c.name);
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.mp3";
    if (!c.input.empty()) write_file(in, c.input);
    write_file(out, sentinel());
    const std::set<std::string> before = entries(dir);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(replace_marks(a, in, out));
    args.push_back("-silent");
    const CliResult r = run_vantrel(args, c.answer);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), sentinel());
    EXPECT_EQ(entries(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStart,
    ::testing::Values(
        StartCase{"illegal_bitrate",
                  {"@IN", "@OUT", "-b", "33"},
                  stereo_wave(0.2),
                  "",
                  "Illegal output bitrate"},
        StartCase{"illegal_bitrate_for_mpeg1",
                  {"@IN", "@OUT", "-d", "44.1", "-b", "144"},
                  stereo_wave(0.2),
                  "",
                  "Illegal output bitrate"},
        StartCase{"missing_input", {"@IN", "@OUT"}, {}, "", "Can't open input file"},
        StartCase{"bad_header", {"@IN", "@OUT"}, cut_wave(), "", "Illegal wave type"},
        StartCase{
            "overwrite_declined", {"@IN", "@OUT", "-i"}, stereo_wave(0.2), "n\n", "Interrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A write that fails keeps the existing output -------------------------------

struct WriteCase {
    const char* name;
    double seconds;
    std::vector<std::string> options;
    int64_t limit;  // bytes the output may grow to
};

class FailedWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FailedWrite, LeavesNoPartialFile) {
    const WriteCase& c = GetParam();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "under a new name");
        const std::string dir = temp_dir(std::string("failed_write_") + c.name);
        const std::string in = dir + "/in.wav";
        const std::string out = dir + "/out.mp3";
        write_file(in, stereo_wave(c.seconds));
        fs::remove(out);
        if (existing) write_file(out, sentinel());
        const std::set<std::string> before = entries(dir);
        std::vector<std::string> args = {in, out, "-silent"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ChildSetup setup;
        setup.file_size_limit = c.limit;
        Child child(args, setup);
        child.close_input();
        ASSERT_TRUE(child.wait());
        EXPECT_TRUE(exited_with(child.status, 24)) << child.err;
        EXPECT_NE(child.err.find("Fail to write"), std::string::npos) << child.err;
        EXPECT_EQ(child.err.find("End of encoding"), std::string::npos) << child.err;
        if (existing) {
            EXPECT_EQ(read_file(out), sentinel());
        }
        EXPECT_EQ(entries(dir), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWrite,
    ::testing::Values(WriteCase{"cbr_in_a_flush", 2.0, {}, 8000},
                      WriteCase{"vbr_in_a_flush", 2.0, {"-v", "2"}, 8000},
                      WriteCase{"riff_in_a_flush", 2.0, {"-riff", "wave"}, 8000},
                      // The whole stream fits the writer's buffer: the last
                      // flush is the first write.
                      WriteCase{"cbr_at_the_end", 0.2, {}, 1000},
                      WriteCase{"riff_vbr_at_the_end", 0.2, {"-riff", "rmp", "-v", "4"}, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the finished file looks like from outside ------------------------------

// A new file gets the permissions of any new file; a replaced file keeps its
// own, as rewriting it in place would.
TEST(OutputPermissions, NewFileAsAnyNewFileReplacedFileKeepsItsOwn) {
    const std::string dir = temp_dir("output_modes");
    write_file(dir + "/in.wav", stereo_wave(0.3));
    write_file(dir + "/old.mp3", sentinel());
    ASSERT_EQ(chmod((dir + "/old.mp3").c_str(), 0604), 0);
    const mode_t saved = umask(027);
    const CliResult fresh = run_vantrel({dir + "/in.wav", dir + "/new.mp3", "-silent"});
    const CliResult replaced = run_vantrel({dir + "/in.wav", dir + "/old.mp3", "-silent"});
    umask(saved);
    ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
    ASSERT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_EQ(fs::status(dir + "/new.mp3").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir + "/old.mp3").permissions(), fs::perms(0604));
    EXPECT_EQ(read_file(dir + "/old.mp3"), read_file(dir + "/new.mp3"));
}

// Writing through a symbolic link replaces the file it points to, not the link.
TEST(OutputThroughALink, TheLinkStaysAndItsTargetIsReplaced) {
    const std::string dir = temp_dir("output_link");
    fs::create_directories(dir + "/real");
    write_file(dir + "/in.wav", stereo_wave(0.3));
    write_file(dir + "/real/target.mp3", sentinel());
    ASSERT_EQ(symlink("real/target.mp3", (dir + "/out.mp3").c_str()), 0);
    const CliResult r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "-v", "3"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/out.mp3"));
    const std::vector<uint8_t> bytes = read_file(dir + "/real/target.mp3");
    EXPECT_EQ(vbr_header_fault(bytes), "");
    EXPECT_TRUE(hidden_files(dir + "/real").empty());
}

// ---- Headers go in through the descriptor, never by name ------------------------

struct ReplacedCase {
    const char* name;
    std::vector<std::string> options;
};

class ReplacedMeanwhile : public ::testing::TestWithParam<ReplacedCase> {};

// Another file takes the output's name while the encoder runs: that file is
// never written to, and the name ends up holding the complete stream.
TEST_P(ReplacedMeanwhile, TheOtherFileIsNeverWritten) {
    const ReplacedCase& c = GetParam();
    const std::string dir = temp_dir(std::string("replaced_") + c.name);
    const std::string out = dir + "/out.mp3";
    fs::create_directories(dir + "/other");
    const std::string stranger = dir + "/other/stranger.bin";
    const std::string witness = dir + "/other/witness.bin";  // a hard link to the stranger
    write_file(stranger, sentinel());
    ASSERT_EQ(link(stranger.c_str(), witness.c_str()), 0);

    const std::vector<uint8_t> wave = stereo_wave(1.0);
    const size_t half = wave.size() / 2;
    std::vector<std::string> args = {"stdin", out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args);
    ASSERT_TRUE(child.write_input({wave.begin(), wave.begin() + long(half)}));
    // The output is open once anything besides "other" shows up.
    ASSERT_TRUE(poll_until([&] { return entries(dir).size() > 1; }));
    ASSERT_EQ(std::rename(stranger.c_str(), out.c_str()), 0);
    ASSERT_TRUE(child.write_input({wave.begin() + long(half), wave.end()}));
    child.close_input();
    ASSERT_TRUE(child.wait());
    ASSERT_TRUE(exited_with(child.status, 0)) << child.err;

    EXPECT_EQ(read_file(witness), sentinel()) << "a header went into the other file";
    const std::vector<uint8_t> bytes = read_file(out);
    std::vector<uint8_t> stream = bytes;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
        EXPECT_EQ(riff_wave_fault(bytes, stream, false), "");
    }
    const bool vbr = std::find(c.options.begin(), c.options.end(), "-v") != c.options.end();
    if (vbr) {
        EXPECT_EQ(vbr_header_fault(stream), "");
    }
    const DecodeResult d = decode_mp3_bytes(stream);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_TRUE(hidden_files(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedMeanwhile,
                         ::testing::Values(ReplacedCase{"vbr", {"-v", "4"}},
                                           ReplacedCase{"riff", {"-riff", "wave"}},
                                           ReplacedCase{"riff_vbr", {"-riff", "wave", "-v", "2"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "-" is standard output ---------------------------------------------------------

// A file's stream without its header frame: what a pipe carries.
std::vector<uint8_t> audio_frames_of(const std::vector<uint8_t>& file) {
    const HeaderFrameView v = read_header_frame(file);
    EXPECT_TRUE(v.found) << v.error;
    return std::vector<uint8_t>(file.begin() + long(v.offset + v.frame_bytes), file.end());
}

// Without -silent: the progress line must not land in the stream either.
TEST(StandardOutput, CarriesExactlyTheStreamAndNothingElse) {
    const std::string dir = temp_dir("stdout_cbr");
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(4.0));
    const std::vector<uint8_t> reference = audio_frames_of(file_encoding(dir, in, {}));
    const CliResult r = run_vantrel({in, "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("output file `-'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("End of encoding"), std::string::npos) << r.err;
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    expect_clean_stream(bytes);
    EXPECT_EQ(bytes, reference);
    EXPECT_EQ(entries(dir), std::set<std::string>{"in.wav"});
}

// A pipe cannot take the VBR header frame at the end: the stream is the file
// encoding's audio frames, without the header frame or room for it. The debug
// line that normally goes to standard output moves to standard error.
TEST(StandardOutput, VbrStreamStartsWithItsFirstAudioFrame) {
    const std::string dir = temp_dir("stdout_vbr");
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(2.0));
    const std::vector<uint8_t> reference = file_encoding(dir, in, {"-v", "4"});
    ASSERT_GT(reference.size(), 208u);
    const CliResult r = run_vantrel({in, "-", "-v", "4", "-debug"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("call 0times"), std::string::npos) << r.err;
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    expect_clean_stream(bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(reference.begin() + 208, reference.end()));
}

TEST(StandardOutput, FromStandardInput) {
    const std::string dir = temp_dir("stdout_stdin");
    const std::string in = dir + "/in.wav";
    const std::vector<uint8_t> wave = stereo_wave(2.0);
    write_file(in, wave);
    const std::vector<uint8_t> reference = audio_frames_of(file_encoding(dir, in, {}));
    const CliResult r =
        run_vantrel({"stdin", "-", "-silent"}, std::string(wave.begin(), wave.end()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    expect_clean_stream(bytes);
    EXPECT_EQ(bytes, reference);
}

// The name of standard output's device still writes to whatever it is.
TEST(StandardOutput, ThroughItsDeviceName) {
    const std::string dir = temp_dir("stdout_device_name");
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(2.0));
    const std::vector<uint8_t> reference = audio_frames_of(file_encoding(dir, in, {}));
    const CliResult r = run_vantrel({in, "/dev/stdout", "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), reference);
}

// RIFF sizes could never be filled in on a stream: an option error.
TEST(StandardOutput, RiffIsRefused) {
    const std::string dir = temp_dir("stdout_riff");
    write_file(dir + "/in.wav", stereo_wave(0.5));
    for (const char* kind : {"wave", "rmp"}) {
        const CliResult r = run_vantrel({dir + "/in.wav", "-", "-riff", kind, "-silent"});
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find("RIFF output needs a file that can be rewritten"), std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// ---- Other outputs that cannot be rewritten ------------------------------------------

TEST(NamedPipeOutput, VbrStreamStartsWithItsFirstAudioFrame) {
    const std::string dir = temp_dir("fifo_vbr");
    const std::string in = dir + "/in.wav";
    const std::string fifo = dir + "/pipe.mp3";
    write_file(in, stereo_wave(2.0));
    const std::vector<uint8_t> reference = file_encoding(dir, in, {"-v", "4"});
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = read_file(fifo); });
    const CliResult r = run_vantrel({in, fifo, "-v", "4", "-silent"});
    // Lets the reader go should the program never have opened the pipe.
    if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
    reader.join();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_clean_stream(received);
    EXPECT_EQ(received, std::vector<uint8_t>(reference.begin() + 208, reference.end()));
    EXPECT_TRUE(hidden_files(dir).empty());
}

}  // namespace
}  // namespace vantrel::test

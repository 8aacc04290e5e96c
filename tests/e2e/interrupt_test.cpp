// An interrupt ends the encoding cleanly: the stream read so far is finished
// (VBR header, RIFF sizes), "Interrupted" is printed, an existing output file
// stays as it was, and the process ends by the signal itself so that a shell
// loop over files stops. A signal ignored from the start stays ignored.
//
// The program reads standard input from a pipe the test keeps open, so every
// signal below arrives while it is blocked reading.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFrameBytes = 1152 * 2 * 2;  // one MPEG-1 frame of 16-bit stereo input

// A WAVE header promising `frames` frames of audio.
std::vector<uint8_t> wave_header(int frames) {
    std::vector<uint8_t> b = wav_bytes({}, 44100, 2, 16);
    const uint32_t data = uint32_t(frames) * kFrameBytes;
    for (int i = 0; i < 4; ++i) {
        b[4 + size_t(i)] = uint8_t((36 + data) >> (8 * i));
        b[40 + size_t(i)] = uint8_t(data >> (8 * i));
    }
    return b;
}

// Exactly `frames` frames of audio: the program's last read before it blocks
// ends with the last byte.
std::vector<uint8_t> audio(int frames) {
    std::vector<int16_t> pcm = chord(44100, 2, frames * 1152 / 44100.0 + 0.1);
    pcm.resize(size_t(frames) * 1152 * 2);
    std::vector<uint8_t> b;
    for (int16_t s : pcm) {
        b.push_back(uint8_t(uint16_t(s)));
        b.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return b;
}

std::vector<uint8_t> sentinel() {
    std::vector<uint8_t> b(2500);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + 5);
    return b;
}

bool ended_by(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

constexpr int kFed = 40;  // frames written before the signal

enum class Form { plain, riff };

struct InterruptCase {
    const char* name;
    int sig;
    std::vector<std::string> options;
    Form form;
    bool existing;  // a file of the output name exists before
    bool to_stdout;
};

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, EndsTheStreamAndTheProcessBySignal) {
    const InterruptCase& c = GetParam();
    const std::string dir = temp_dir(std::string("interrupt_") + c.name);
    const std::string out = dir + "/out.mp3";
    if (c.existing) write_file(out, sentinel());
    std::vector<std::string> args = {"stdin", c.to_stdout ? "-" : out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    Child child(args);
    ASSERT_TRUE(child.write_input(wave_header(10 * kFed)));
    ASSERT_TRUE(child.write_input(audio(kFed)));
    // Asleep in a read with everything written consumed (and, for a file,
    // the output open): every frame fed is encoded.
    ASSERT_TRUE(poll_until([&] {
        return child.catches(c.sig) && child.blocked() &&
               (c.to_stdout || !hidden_files(dir).empty());
    }));
    child.send(c.sig);
    ASSERT_TRUE(child.wait());
    EXPECT_TRUE(ended_by(child.status, c.sig)) << std::hex << child.status << "\n" << child.err;
    EXPECT_NE(child.err.find("Interrupted"), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find("End of encoding"), std::string::npos) << child.err;
    EXPECT_TRUE(hidden_files(dir).empty());
    if (c.existing) {
        EXPECT_EQ(read_file(out), sentinel()) << "the existing file was replaced";
        return;
    }

    const std::vector<uint8_t> bytes =
        c.to_stdout ? std::vector<uint8_t>(child.out.begin(), child.out.end()) : read_file(out);
    std::vector<uint8_t> stream = bytes;
    if (c.form == Form::riff) {
        EXPECT_EQ(riff_wave_fault(bytes, stream, true), "");
    }
    // A file takes the header frame, a pipe cannot; in RIFF only a VBR stream has one.
    const bool vbr = std::find(args.begin(), args.end(), "-v") != args.end();
    const bool header = !c.to_stdout && (c.form != Form::riff || vbr);
    if (header) {
        EXPECT_EQ(c.form == Form::riff ? vbr_header_fault(stream) : header_frame_fault(stream), "");
    }
    const WalkResult w = walk_frames(stream);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.has_xing, header);
    EXPECT_EQ(w.trailing_bytes, 0u);
    EXPECT_GE(w.audio_frames(), size_t(kFed)) << "frames read before the signal are missing";
    const DecodeResult d = decode_mp3_bytes(stream);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.frames, w.audio_frames());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interrupt,
    ::testing::Values(
        InterruptCase{"int_cbr", SIGINT, {}, Form::plain, false, false},
        InterruptCase{"int_vbr", SIGINT, {"-v", "4"}, Form::plain, false, false},
        InterruptCase{"term_riff", SIGTERM, {"-riff", "wave"}, Form::riff, false, false},
        InterruptCase{
            "term_riff_vbr", SIGTERM, {"-riff", "wave", "-v", "2"}, Form::riff, false, false},
        InterruptCase{"hup_cbr", SIGHUP, {}, Form::plain, false, false},
        InterruptCase{"int_existing_cbr", SIGINT, {}, Form::plain, true, false},
        InterruptCase{"term_existing_vbr", SIGTERM, {"-v", "2"}, Form::plain, true, false},
        InterruptCase{"int_stdout_vbr", SIGINT, {"-v", "4"}, Form::plain, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal while start still waits for the WAVE header: nothing is written.
TEST(InterruptDuringStart, WritesNothing) {
    const std::string dir = temp_dir("interrupt_start");
    const std::string out = dir + "/out.mp3";
    write_file(out, sentinel());
    Child child({"stdin", out, "-silent"});
    const std::vector<uint8_t> header = wave_header(100);
    ASSERT_TRUE(child.write_input({header.begin(), header.begin() + 20}));
    ASSERT_TRUE(poll_until([&] { return child.catches(SIGINT) && child.blocked(); }));
    child.send(SIGINT);
    ASSERT_TRUE(child.wait());
    EXPECT_TRUE(ended_by(child.status, SIGINT)) << child.err;
    EXPECT_NE(child.err.find("Interrupted"), std::string::npos) << child.err;
    EXPECT_EQ(read_file(out), sentinel());
    EXPECT_TRUE(hidden_files(dir).empty());
}

// Started with SIGINT ignored (as nohup leaves it): the signal changes
// nothing and the encoding runs to the end of its input.
TEST(IgnoredInterrupt, StaysIgnored) {
    const std::string dir = temp_dir("interrupt_ignored");
    const std::string out = dir + "/out.mp3";
    ChildSetup setup;
    setup.ignored_signals = {SIGINT};
    Child child({"stdin", out, "-silent", "-v", "3"}, setup);
    ASSERT_TRUE(child.write_input(wave_header(2 * kFed)));
    ASSERT_TRUE(child.write_input(audio(kFed)));
    ASSERT_TRUE(poll_until([&] { return child.blocked() && !hidden_files(dir).empty(); }));
    EXPECT_FALSE(child.catches(SIGINT));
    EXPECT_TRUE(child.catches(SIGTERM));  // only what was ignored stays ignored
    child.send(SIGINT);
    ASSERT_TRUE(child.write_input(audio(kFed)));
    child.close_input();
    ASSERT_TRUE(child.wait());
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    EXPECT_EQ(child.err.find("Interrupted"), std::string::npos) << child.err;
    const std::vector<uint8_t> bytes = read_file(out);
    EXPECT_EQ(vbr_header_fault(bytes), "");
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_GE(w.audio_frames(), size_t(2 * kFed));
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

}  // namespace
}  // namespace vantrel::test

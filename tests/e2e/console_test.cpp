// The program with unusual standard descriptors (a reader that went away, a
// hung-up terminal, closed descriptors) and with command lines that must not
// be misread: the encoding is never cut short, console text never ends up in
// the stream, and a mistyped word never becomes a file name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    int status = -1;  // exit code, or 128 + signal number
    std::string err;  // standard error, unless the child's setup replaced it
};

// Runs the program in a child whose standard error goes to a pipe read here;
// `prepare` then rearranges the child's descriptors before the program
// starts, and `parent` runs here once the child is running.
ChildRun run_child(const std::vector<std::string>& args, const std::function<void()>& prepare,
                   const std::function<void()>& parent = {}) {
    ChildRun r;
    int err[2];
    if (pipe(err) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        if (prepare) prepare();
        // As a shell starts it: a write to a pipe without reader raises SIGPIPE.
        std::signal(SIGPIPE, SIG_DFL);
        exec_vantrel(args);
    }
    close(err[1]);
    if (parent) parent();
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            r.err.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A pipe whose read end is already closed, on `fd`.
void dead_pipe_on(int fd) {
    int p[2];
    if (pipe(p) != 0) _exit(120);
    close(p[0]);
    dup2(p[1], fd);
    close(p[1]);
}

// A terminal whose other side has been closed: writes fail with EIO.
void hung_up_terminal_on(std::initializer_list<int> fds) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(121);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(122);
    close(master);
    for (int fd : fds) dup2(slave, fd);
    if (slave > 2) close(slave);
}

void null_on(int fd) {
    const int n = open("/dev/null", O_RDWR);
    dup2(n, fd);
    if (n != fd) close(n);
}

struct Fixture {
    std::string dir, in, ref;
    std::vector<uint8_t> ref_bytes;
};

// A WAVE input and its stream from an ordinary run.
Fixture make_fixture(const std::string& name, double seconds) {
    Fixture f;
    f.dir = temp_dir(name);
    f.in = f.dir + "/in.wav";
    f.ref = f.dir + "/ref.mp3";
    write_wav(f.in, chord(44100, 2, seconds), 44100, 2);
    const CliResult r = run_vantrel({f.in, f.ref, "-silent"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    f.ref_bytes = read_file(f.ref);
    return f;
}

// A stream of whole frames from its first byte, decoding without complaint.
void expect_clean_stream(const std::vector<uint8_t>& bytes) {
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
    const WalkResult w = walk_frames(bytes);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.trailing_bytes, 0u);
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

// ---- Console text nobody can read -----------------------------------------

struct ConsoleCase {
    const char* name;
    std::function<void()> prepare;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableConsole : public ::testing::TestWithParam<ConsoleCase> {};

// The progress report and every message are printed (no -silent); none of
// them may stop or change the encoding.
TEST_P(UnreadableConsole, EncodingCompletesUnchanged) {
    const ConsoleCase& c = GetParam();
    const Fixture f = make_fixture(std::string("console_") + c.name, 3.0);
    const std::string out = f.dir + "/out.mp3";
    const ChildRun r = run_child({f.in, out, "-debug"}, c.prepare);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    EXPECT_EQ(bytes, f.ref_bytes);
    expect_clean_stream(bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableConsole,
                         ::testing::Values(ConsoleCase{"stdout_to_closed_pipe",
                                                       [] {
                                                           dead_pipe_on(1);
                                                           null_on(2);
                                                       }},
                                           ConsoleCase{"stderr_to_closed_pipe",
                                                       [] {
                                                           null_on(1);
                                                           dead_pipe_on(2);
                                                       }},
                                           ConsoleCase{"both_to_one_closed_pipe",
                                                       [] {
                                                           dead_pipe_on(1);
                                                           dup2(1, 2);
                                                       }},
                                           ConsoleCase{"hung_up_terminal",
                                                       [] {
                                                           hung_up_terminal_on({1, 2});
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream itself going to a reader that leaves after one byte is a write
// error, reported with status 24, not a silent death by signal.
TEST(StreamToAReaderThatLeaves, IsAWriteError) {
    const std::string dir = temp_dir("console_stream_pipe");
    const std::string in = dir + "/in.wav";
    // Far more than a pipe holds, so the writes outlast the reader.
    write_wav(in, chord(44100, 2, 20.0), 44100, 2);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const ChildRun r = run_child(
        {in, "/dev/stdout", "-silent"},
        [&] {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
        },
        [&] {
            close(out[1]);
            char c;
            EXPECT_EQ(read(out[0], &c, 1), 1);
            close(out[0]);
        });
    EXPECT_EQ(r.status, 24) << r.err;
    EXPECT_NE(r.err.find("Fail to write"), std::string::npos) << r.err;
}

// ---- Closed standard descriptors -------------------------------------------

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
    bool input_on_stdin;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// A closed descriptor must not be handed to a file the program opens, or the
// progress line and messages written to it would land in the stream.
TEST_P(ClosedDescriptors, NoConsoleTextInTheStream) {
    const ClosedCase& c = GetParam();
    const Fixture f = make_fixture(std::string("closed_") + c.name, 3.0);
    const std::string out = f.dir + "/out.mp3";
    const std::string input = c.input_on_stdin ? "stdin" : f.in;
    const ChildRun r = run_child({input, out, "-debug"}, [&] {
        if (c.input_on_stdin) {
            const int fd = open(f.in.c_str(), O_RDONLY);
            dup2(fd, 0);
            close(fd);
        }
        for (int fd : c.closed) close(fd);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    EXPECT_EQ(bytes, f.ref_bytes);
    expect_clean_stream(bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"stdout_and_stderr", {1, 2}, false},
                                           ClosedCase{"stderr_with_audio_on_stdin", {2}, true},
                                           ClosedCase{"stdin_and_stderr", {0, 2}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Words that must not be misread ----------------------------------------

struct WordsCase {
    const char* name;
    std::vector<std::string> args;  // run in the test's directory, which holds in.wav
    const char* text;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWords : public ::testing::TestWithParam<WordsCase> {};

// An option error: its text, the usage after it, status 1, and no file made.
TEST_P(RefusedWords, AreOptionErrorsAndCreateNoFile) {
    const WordsCase& c = GetParam();
    const std::string dir = temp_dir(std::string("words_") + c.name);
    write_wav(dir + "/in.wav", chord(44100, 2, 0.5), 44100, 2);
    const ChildRun r = run_child(c.args, [&] {
        if (chdir(dir.c_str()) != 0) _exit(123);
        null_on(1);
    });
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t at = r.err.find(c.text);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vantrel inputPCM [outputPCM] [options]", at), std::string::npos) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWords,
    ::testing::Values(
        WordsCase{"typo_as_output", {"in.wav", "-slient"}, "illegal option\n[-slient]\n"},
        WordsCase{
            "typo_after_output", {"in.wav", "out.mp3", "-slient"}, "illegal option\n[-slient]\n"},
        WordsCase{"help_word_cpu", {"in.wav", "-cpu", "2"}, "illegal option\n[-cpu]\n"},
        WordsCase{"upper_case_test", {"-TEST"}, "illegal option\n[-TEST]\n"},
        WordsCase{"option_as_lowpass_value",
                  {"in.wav", "-lpf", "10", "-silent"},
                  "illegal -lpf option\n"},
        WordsCase{"option_as_bitrate", {"-b", "-v", "in.wav"}, "illegal -b[r] option[-b]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Names, DoubleDashEndsTheOptions) {
    const std::string dir = temp_dir("words_double_dash");
    write_wav(dir + "/-in.wav", chord(44100, 2, 1.0), 44100, 2);
    const ChildRun r = run_child({"-silent", "--", "-in.wav"}, [&] {
        if (chdir(dir.c_str()) != 0) _exit(123);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    expect_clean_stream(read_file(dir + "/-in.mp3"));
}

TEST(Names, LoneDashReadsStandardInput) {
    const std::string dir = temp_dir("words_dash_input");
    write_wav(dir + "/in.wav", chord(44100, 2, 1.0), 44100, 2);
    const auto wav = read_file(dir + "/in.wav");
    const std::string out = dir + "/out.mp3";
    const CliResult r = run_vantrel({"-", out, "-silent"}, std::string(wav.begin(), wav.end()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("input  file `stdin'"), std::string::npos) << r.err;
    const DecodeResult d = decode_mp3_file(out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), 44100u);
}

}  // namespace
}  // namespace vantrel::test

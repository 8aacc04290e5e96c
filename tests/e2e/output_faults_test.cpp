// Faults on the output side of a run, each injected on purpose: standard
// output closed before the program starts, a reader that stops reading, a
// signal while the finished stream is being put in place, a replaced file
// owned by someone else, and an input that cannot be deleted. In every case
// the exit status says what the files hold: an existing output is either the
// old file or the whole new stream, and an input is only gone after a
// success.
//
// The injected system call faults run the program under strace; those tests
// skip where strace is missing or may not trace.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> stereo_wave(double seconds) {
    const std::vector<int16_t> pcm = chord(44100, 2, seconds);
    std::vector<uint8_t> b;
    for (int16_t s : pcm) {
        b.push_back(uint8_t(uint16_t(s)));
        b.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return wav_bytes(b, 44100, 2, 16);
}

// Bytes no encoding produces: a file that must come through unchanged.
std::vector<uint8_t> sentinel() {
    std::vector<uint8_t> b(2000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 11 + 1);
    return b;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- strace ---------------------------------------------------------------------

// Runs the program with `action` ("signal=TERM:when=1", "error=EACCES")
// injected into the system calls `calls` ("fsync", "rename,renameat"). A
// program killed by a signal ends strace by the same signal.
CliResult run_injecting(const std::string& calls, const std::string& action,
                        const std::vector<std::string>& args) {
    return run_vantrel_traced(
        {"-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + calls + ":" + action}, args);
}

// A whole stream of `seconds` of audio, as a decoder reads it.
void expect_whole_stream(const std::vector<uint8_t>& bytes, double seconds) {
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.trailing_bytes, 0u);
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), size_t(seconds * 44100));
}

// ---- Standard output closed when the program starts ------------------------------

struct ClosedCase {
    const char* name;
    const char* output;  // "OUT" stands for a file in the test's folder
    int status;
    const char* message;  // on standard error
    bool input_deleted;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedStandardOutput : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardOutput, NothingIsWrittenToWhateverTookItsPlace) {
    const ClosedCase& c = GetParam();
    const std::string dir = temp_dir(std::string("closed_stdout_") + c.name);
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(0.5));
    const bool to_file = std::string(c.output) == "OUT";
    const std::string out = to_file ? dir + "/out.mp3" : c.output;
    // Progress is on: for a file output it would go to standard output.
    const CliResult r =
        run_vantrel_with({}, {in, out, "-delete"}, "", {}, [] { close(STDOUT_FILENO); });
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(fs::exists(in), !c.input_deleted);
    if (to_file) {
        expect_whole_stream(read_file(out), 0.5);
        EXPECT_EQ(entries(dir), std::set<std::string>{"out.mp3"});
    } else {
        EXPECT_EQ(entries(dir), std::set<std::string>{"in.wav"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStandardOutput,
                         ::testing::Values(
                             // "-" is refused before anything is opened.
                             ClosedCase{"dash", "-", 1, "Standard output is closed", false},
                             // By its device name it is a write that fails, not bytes lost.
                             ClosedCase{"device_name", "/dev/stdout", 24, "Fail to write", false},
                             // A file output does not need it; the stream holds nothing else.
                             ClosedCase{"file", "OUT", 0, "End of encoding", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A reader that stops reading -------------------------------------------------

struct StallCase {
    const char* name;
    int sig;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StalledReader : public ::testing::TestWithParam<StallCase> {};

// Standard output is a pipe that nobody reads: the program sleeps in its
// write until the signal, which ends it as any interrupt does.
TEST_P(StalledReader, ASignalEndsTheRun) {
    const StallCase& c = GetParam();
    const std::string dir = temp_dir(std::string("stalled_") + c.name);
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(8.0));  // far more stream than a pipe holds
    Child child({in, "-", "-delete", "-silent", "-b", "320"});
    ASSERT_TRUE(poll_until(
        [&] { return child.catches(c.sig) && child.blocked() && child.output_waiting() > 0; }));
    child.send(c.sig);
    // Without the fix the program sleeps on: the guard of the wait fails the test.
    ASSERT_TRUE(child.wait_output_unread());
    EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == c.sig)
        << std::hex << child.status << "\n"
        << child.err;
    EXPECT_TRUE(has(child.err, "Interrupted")) << child.err;
    EXPECT_FALSE(has(child.err, "Fail to write")) << child.err;
    EXPECT_TRUE(fs::exists(in)) << "an interrupted run deleted its input";
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledReader,
                         ::testing::Values(StallCase{"int", SIGINT}, StallCase{"term", SIGTERM},
                                           StallCase{"hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A signal while the finished stream is put in place -------------------------

struct LateCase {
    const char* name;
    const char* calls;   // the system calls the signal is injected into
    const char* action;  // which of them, and the signal
    bool replaced;       // the new stream is in place (else the old file is)
    int status;
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateSignal : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateSignal, TheStatusSaysWhatTheFileHolds) {
    if (!strace_usable()) GTEST_SKIP() << "strace is missing or may not trace here";
    const LateCase& c = GetParam();
    const std::string dir = temp_dir(std::string("late_signal_") + c.name);
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.mp3";
    write_file(in, stereo_wave(0.5));
    write_file(out, sentinel());
    const CliResult r = run_injecting(c.calls, c.action, {in, out, "-delete", "-silent"});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(has(r.err, "Interrupted"), !c.replaced) << r.err;
    EXPECT_EQ(has(r.err, "End of encoding"), c.replaced) << r.err;
    if (c.replaced)
        expect_whole_stream(read_file(out), 0.5);
    else
        EXPECT_EQ(read_file(out), sentinel()) << "interrupted, yet the old file was replaced";
    // -delete only after a success.
    EXPECT_EQ(fs::exists(in), !c.replaced);
    EXPECT_TRUE(hidden_files(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateSignal,
    ::testing::Values(
        // The first fsync is the temporary file's: before the rename, the old file stays.
        LateCase{"fsync_of_the_stream", "fsync", "signal=TERM:when=1", false, 128 + SIGTERM},
        // From the rename on, the signal finds the run done.
        LateCase{"rename", "rename,renameat,renameat2", "signal=INT:when=1", true, 0},
        LateCase{"fsync_of_the_folder", "fsync", "signal=HUP:when=2", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The owner of a replaced file ------------------------------------------------

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Root gives the replacement the old file's owner and group.
TEST(ReplacedOwner, IsKeptWhereTheProcessMaySetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string dir = temp_dir("owner_kept");
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.mp3";
    write_file(in, stereo_wave(0.3));
    write_file(out, sentinel());
    ASSERT_EQ(chown(out.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    const CliResult r = run_vantrel({in, out, "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "cannot be kept")) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    expect_whole_stream(read_file(out), 0.3);
}

// A user who may not give files away replaces root's file in a folder open
// to all: the new file is the user's, and the program says so.
TEST(ReplacedOwner, ThatCannotBeKeptIsToldOf) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const std::string dir = temp_dir("owner_lost");
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.mp3";
    write_file(in, stereo_wave(0.3));
    write_file(out, sentinel());
    ASSERT_EQ(chown(out.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    ASSERT_EQ(chmod(in.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const CliResult r = run_vantrel_with({}, {in, out, "-silent"}, "", {}, [] {
        if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(126);
    });
    chmod(dir.c_str(), 0755);
    if (r.exit_status == 126 || r.exit_status == 127)
        GTEST_SKIP() << "the program cannot run as nobody here";
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "The owner and group of `" + out + "' (uid 0, gid 0) cannot be kept"))
        << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    expect_whole_stream(read_file(out), 0.3);
}

// ---- An input that cannot be deleted ---------------------------------------------

struct DeleteCase {
    const char* name;
    const char* action;  // injected into unlink
    const char* reason;  // as strerror says it
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(FailedDelete, IsToldOfAndFailsTheRun) {
    if (!strace_usable()) GTEST_SKIP() << "strace is missing or may not trace here";
    const DeleteCase& c = GetParam();
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "-batch" : "single file");
        const std::string dir = temp_dir(std::string("failed_delete_") + c.name);
        const std::string in = dir + "/in.wav";
        const std::string out = dir + "/in.mp3";
        write_file(in, stereo_wave(0.3));
        std::vector<std::string> args = {in, out, "-delete", "-silent"};
        if (batch) args = {"-batch", in, "-delete", "-silent"};
        const CliResult r = run_injecting("unlink,unlinkat", c.action, args);
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_TRUE(has(r.err, in)) << r.err;
        EXPECT_TRUE(has(r.err, c.reason)) << r.err;
        EXPECT_TRUE(fs::exists(in));
        expect_whole_stream(read_file(out), 0.3);
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedDelete,
                         ::testing::Values(DeleteCase{"eacces", "error=EACCES",
                                                      "Permission denied"},
                                           DeleteCase{"eio", "error=EIO", "Input/output error"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without strace: a folder the user may not change (root may change any).
TEST(FailedDelete, ReadOnlyFolderIsToldOf) {
    if (geteuid() == 0) GTEST_SKIP() << "root may delete in a read-only folder";
    const std::string dir = temp_dir("failed_delete_read_only");
    const std::string in = dir + "/in.wav";
    const std::string out = temp_dir("failed_delete_read_only_out") + "/out.mp3";
    write_file(in, stereo_wave(0.3));
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    const CliResult r = run_vantrel({in, out, "-delete", "-silent"});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Cannot delete `" + in + "': Permission denied")) << r.err;
    EXPECT_TRUE(fs::exists(in));
    expect_whole_stream(read_file(out), 0.3);
}

}  // namespace
}  // namespace vantrel::test

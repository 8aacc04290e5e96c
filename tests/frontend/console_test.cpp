// Console text on descriptors nobody reads any more.
#include "frontend/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "frontend/progress.h"

namespace vantrel {
namespace {

// Exit codes of the child below; 0 when every check held.
enum : int { kOk = 0, kFirstWriteNotNoticed = 1, kOtherDescriptorMarked = 2, kWrittenAfter = 3 };

int dropped_after_reader_left() {
    std::signal(SIGPIPE, SIG_IGN);
    int dead[2];
    if (pipe(dead) != 0) return 100;
    close(dead[0]);
    dup2(dead[1], STDOUT_FILENO);
    close(dead[1]);
    console_text(STDOUT_FILENO, "lost\n");
    if (console_writable(STDOUT_FILENO)) return kFirstWriteNotNoticed;
    if (!console_writable(STDERR_FILENO)) return kOtherDescriptorMarked;

    // Even with a reader back on the same number, nothing more is written:
    // neither text nor the progress line.
    int live[2];
    if (pipe(live) != 0) return 101;
    dup2(live[1], STDOUT_FILENO);
    fcntl(live[0], F_SETFL, O_NONBLOCK);
    console_text(STDOUT_FILENO, "late\n");
    progress_line(STDOUT_FILENO, 1, 0, 10, 100, 44100, 1152);
    char c;
    if (read(live[0], &c, 1) != -1 || errno != EAGAIN) return kWrittenAfter;
    return kOk;
}

TEST(ConsoleText, NothingMoreIsWrittenOnceTheReaderLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child of its own: the descriptor stays marked for its lifetime.
    EXPECT_EXIT(std::_Exit(dropped_after_reader_left()), ::testing::ExitedWithCode(kOk), "");
}

}  // namespace
}  // namespace vantrel

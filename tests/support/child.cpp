/*
 * The constructor forks the program with its standard streams on pipes, and the parent's ends stay
 * in the object for the other methods to use. While the child runs, its pid serves for signals and
 * for state read from /proc. Waiting drains the outputs to their end, then reaps the process and
 * sets pid to -1; closed descriptors are marked with -1 as well. Waiting does not close the input,
 * so a child that reads to end of file needs close_input first.
 */
#include "support/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/cli.h"

namespace vantrel::test {

namespace {

using Clock = std::chrono::steady_clock;

int elapsed_ms(Clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The fields of /proc/<pid>/stat after the command name, which may hold blanks.
std::string stat_tail(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    // The name itself may hold a ')', so the last one counts: "42 (a) b) S 1" gives "S 1", with
    // the state letter first. A process that is gone leaves the line empty and yields "".
    const size_t close = line.rfind(')');
    return close == std::string::npos ? "" : line.substr(close + 2);
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const ChildSetup& setup) {
    int in[2] = {-1, -1}, out[2], err[2];
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
    if ((setup.stdin_file.empty() && pipe(in)) || pipe(out) || pipe(err)) return;
    pid = fork();
    if (pid == 0) {
        if (setup.stdin_file.empty()) {
            dup2(in[0], 0);
        } else {
            const int fd = open(setup.stdin_file.c_str(), O_RDONLY);
            // Status 126 tells an input file that cannot be opened from a failed exec, which gives
            // 127.
            if (fd < 0) _exit(126);
            dup2(fd, 0);
            close(fd);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child's own copy of the input's write end has to go, or its standard input would
        // never reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        // Nothing inherited from the test process decides the child's signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
        // Ignored signals stay ignored across exec. This follows the reset to defaults, so the
        // caller's list wins.
        for (int sig : setup.ignored_signals) std::signal(sig, SIG_IGN);
        if (setup.file_size_limit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            const rlimit lim{rlim_t(setup.file_size_limit), rlim_t(setup.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        exec_vantrel(args);
    }
    if (in[0] >= 0) close(in[0]);
    // While the parent held these write ends, its reads would never see end of file and collect
    // would run into its limit.
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

Child::~Child() {
    close_input();
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool Child::write_input(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(in_, bytes.data() + done, bytes.size() - done);
        // With SIGPIPE ignored, a child that has closed its input shows up here as a failed write.
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

void Child::close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::send(int sig) {
    // A pid of -1 would make kill signal every process this user may signal, so a reaped child
    // must be skipped.
    if (pid > 0) kill(pid, sig);
}

bool Child::blocked() const {
    const std::string tail = stat_tail(pid);
    return !tail.empty() && tail[0] == 'S';
}

bool Child::catches(int sig) const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        // The mask is hexadecimal with signal n at bit n - 1: SIGTERM, 15, is 0x4000.
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (sig - 1)) & 1;
    }
    return false;
}

bool Child::wait(int limit_ms) {
    return collect(true, limit_ms);
}

bool Child::wait_output_unread(int limit_ms) {
    return collect(false, limit_ms);
}

int Child::output_waiting() const {
    // FIONREAD reports the bytes in the pipe without consuming them.
    int n = 0;
    return out_ >= 0 && ioctl(out_, FIONREAD, &n) == 0 ? n : 0;
}

bool Child::collect(bool read_output, int limit_ms) {
    const auto t0 = Clock::now();
    char buf[65536];
    while ((read_output && out_ >= 0) || err_ >= 0) {
        const int left = limit_ms - elapsed_ms(t0);
        if (left <= 0) break;
        pollfd fds[2];
        int n = 0;
        if (read_output && out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again.
        if (poll(fds, n, left) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            // A hang-up is reported even though only POLLIN was asked for; the read then returns 0
            // and the descriptor is closed.
            if (!fds[i].revents) continue;
            const bool is_out = fds[i].fd == out_;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (is_out ? out : err).append(buf, size_t(got));
            } else {
                close(fds[i].fd);
                (is_out ? out_ : err_) = -1;
            }
        }
    }
    if ((read_output && out_ >= 0) || err_ >= 0) return false;  // the destructor kills it
    if (waitpid(pid, &status, 0) != pid) return false;
    // The system may reuse the pid once reaped, so neither send nor the destructor may use it
    // again.
    pid = -1;
    return true;
}

bool poll_until(const std::function<bool()>& done, int limit_ms) {
    const auto t0 = Clock::now();
    // The condition is tested before the clock, so it runs at least once even with a limit of 0.
    while (!done()) {
        if (elapsed_ms(t0) > limit_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> hidden_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty list as one without hidden names.
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n[0] == '.') names.push_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace vantrel::test

/*
 * Runs the program to its end in a single call and returns its status and both outputs. The public
 * run functions differ only in the wrapper, environment and hook they hand to run_child. After the
 * fork, the child sets up its descriptors, then the environment, then calls the hook, and finally
 * execs directly or through the wrapper. The parent feeds the input and drains both outputs in one
 * poll loop, and reaps the child once both have ended.
 */
#include "support/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vantrel::test {

namespace {

// Only the first '=' splits an entry, so "A=b=c" sets A to "b=c". An entry with nothing after the
// '=', or without one, removes the variable, so an empty value cannot be set.
void apply_env(const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        const std::string name = e.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == e.size())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), e.c_str() + eq + 1, 1);
    }
}

}  // namespace

void exec_vantrel(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    static char name[] = "vantrel";
    argv.push_back(name);
    // The array points into the strings of args, which must stay alive until execv; the cast is
    // there because execv takes pointers to non-const characters.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VANTREL_BIN, argv.data());
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // process.
    _exit(127);
}

namespace {

[[noreturn]] void exec_under(const std::vector<std::string>& wrapper,
                             const std::vector<std::string>& args) {
    if (wrapper.empty()) exec_vantrel(args);
    std::vector<std::string> words = wrapper;
    words.push_back(VANTREL_BIN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once words is complete, since a growing vector may move its strings.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Unlike execv above, this looks the wrapper up on PATH.
    execvp(argv[0], argv.data());
    _exit(127);
}

CliResult run_child(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                    const std::string& input, const std::vector<std::string>& env,
                    const std::function<void()>& in_child);

}  // namespace

CliResult run_vantrel(const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& env) {
    return run_child({}, args, input, env, {});
}

CliResult run_vantrel_under(const std::vector<std::string>& wrapper,
                            const std::vector<std::string>& args, const std::string& input,
                            const std::vector<std::string>& env) {
    return run_child(wrapper, args, input, env, {});
}

bool strace_usable() {
    // The trial run of strace happens once per test process, and later calls reuse its answer.
    static const bool usable = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return usable;
}

CliResult run_vantrel_traced(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args) {
    std::vector<std::string> wrapper = {"strace", "-f", "-qq"};
    wrapper.insert(wrapper.end(), strace_options.begin(), strace_options.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = "ASAN_OPTIONS=";
    if (asan && asan[0]) {
        asan_options += asan;
        asan_options += ':';
    }
    // Placed last so that it overrides an earlier detect_leaks: a caller's "a=1" becomes
    // "a=1:detect_leaks=0".
    asan_options += "detect_leaks=0";
    return run_child(wrapper, args, "", {asan_options}, {});
}

CliResult run_vantrel_with(const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& args, const std::string& input,
                           const std::vector<std::string>& env,
                           const std::function<void()>& in_child) {
    return run_child(wrapper, args, input, env, in_child);
}

namespace {

CliResult run_child(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                    const std::string& input, const std::vector<std::string>& env,
                    const std::function<void()>& in_child) {
    int in[2], out[2], err[2];
    CliResult r;
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
    // A failed pipe returns the default result, whose exit status of -1 no finished child can
    // give.
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // Applied after the fork, so the test process keeps its own environment.
        apply_env(env);
        if (in_child) in_child();
        exec_under(wrapper, args);
    }
    close(in[0]);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    // Feed stdin and drain both outputs together so no pipe fills up.
    size_t written = 0;
    if (input.empty()) {
        // With no input the pipe is closed at once, so the child reads end of file instead of
        // waiting.
        close(in[1]);
        in[1] = -1;
    } else {
        // A blocking write of a large input could stall while the child itself waits on a full
        // output pipe, and neither would move again.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                const ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // A partial write leaves the rest for the next round. Closing after the last byte
                // gives the child its end of file, and a write error, as when the child has closed
                // its input, ends the feeding.
                if (w < 0 || written == input.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == out[0] ? r.out : r.err;
            if (got > 0) {
                dst.append(buf, size_t(got));
            } else {
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    // Still open when the child ended its outputs before taking all the input.
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

}  // namespace vantrel::test

// Runs the vantrel program as a child process and captures what it prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct CliResult {
    int exit_status = -1;  // exit code, or 128 + signal number
    std::string out;       // standard output
    std::string err;       // standard error
};

// In a child process: replaces it by the built program with `args`
// (status 127 when that fails).
[[noreturn]] void exec_vantrel(const std::vector<std::string>& args);

// Runs the built program with `args`, feeding `input` on standard input, with
// extra environment entries ("NAME=value"; "NAME=" removes the variable).
CliResult run_vantrel(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& env = {});

// The same under another program that runs the built one: `wrapper` (found
// on PATH) with its words, then the program's path and `args`; e.g.
// {"strace", "-o", "/dev/null"}. The status is the wrapper's.
CliResult run_vantrel_under(const std::vector<std::string>& wrapper,
                            const std::vector<std::string>& args, const std::string& input = "",
                            const std::vector<std::string>& env = {});

// True when strace is installed and may trace here.
bool strace_usable();

// The program under `strace -f -qq` with `strace_options` (e.g. {"-o", "/dev/null",
// "-e", "inject=fsync:error=EIO"}). The leak checker of a sanitizer build,
// which cannot run under a tracer, is turned off for it.
CliResult run_vantrel_traced(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args);

// The same again, with `in_child` called in the child once its descriptors
// and environment are set, just before the program starts (to close a
// descriptor or change the user).
CliResult run_vantrel_with(const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& args, const std::string& input,
                           const std::vector<std::string>& env,
                           const std::function<void()>& in_child);

}  // namespace vantrel::test

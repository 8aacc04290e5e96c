/*
 * Quotes text for a POSIX shell and captures a command's standard output.
 */
#include "support/shell.h"

#include <cstdio>

namespace vantrel::test {

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    // An inner quote closes the string, adds an escaped quote and reopens it.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_output(const std::string& cmd) {
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace vantrel::test

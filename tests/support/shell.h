// Running the independent readers (ffprobe, mutagen, eyeD3, ...) from tests.
#pragma once

#include <string>

namespace vantrel::test {

// s in single quotes for the shell, any quote in it escaped.
std::string shell_quoted(const std::string& s);

// What a shell command writes to standard output (standard error as the
// command redirects it); empty when it cannot be started.
std::string shell_output(const std::string& cmd);

}  // namespace vantrel::test

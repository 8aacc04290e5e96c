/*
 * Asks outside tools and libmpg123 about a file and reduces their answers to a number or a list of
 * complaints. The tool-based readers build a shell command with quoted paths, capture its text and
 * pick out the lines that matter; the two Python readers share one helper that handles all files
 * in a single process. Results start at -1 or unavailable and change only once a tool has
 * answered, so an early return already means "no answer".
 */
#include "support/length_readers.h"

#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/header_frame_reader.h"
#include "support/shell.h"
#include "support/signals.h"

namespace vantrel::test {

namespace {

// The name goes into the shell command unquoted, so it must be a plain program name, as the
// literals passed here are.
bool installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The interpreter Debian's Python libraries are installed for; the one on
// the path may be another.
std::string system_python() {
    std::ifstream f("/usr/bin/python3");
    return f ? "/usr/bin/python3" : "python3";
}

// One Python run over every file: a line per file with its length or -1.
std::vector<double> python_durations(const char* module, const char* expression,
                                     const std::vector<std::string>& paths) {
    std::vector<double> out(paths.size(), -1.0);
    const std::string python = system_python();
    // A trial import tells a missing library apart from unreadable files and leaves every entry at
    // -1.
    if (std::system((python + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) != 0)
        return out;
    // Each path must print exactly one line, because results are matched to paths by position.
    // That is why an exception prints -1 rather than nothing; logging is silenced and stderr
    // dropped.
    std::string script = "import sys, logging\nlogging.disable(logging.CRITICAL)\nimport " +
                         std::string(module) +
                         "\nfor p in sys.argv[1:]:\n"
                         "    try: print('%.6f' % (" +
                         expression + "))\n    except Exception: print(-1)\n";
    std::string cmd = python + " -c " + shell_quoted(script);
    for (const std::string& p : paths) {
        cmd += ' ';
        cmd += shell_quoted(p);
    }
    std::istringstream lines(shell_output(cmd + " 2>/dev/null"));
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string line;
        // If the interpreter stops early, the remaining paths keep their -1.
        if (!std::getline(lines, line)) break;
        out[i] = std::atof(line.c_str());
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

}  // namespace

double ffprobe_duration(const std::string& path, std::string* diagnostics) {
    if (!installed("ffprobe")) return -1.0;
    double seconds = -1.0;
    for (const std::string& line :
         lines_of(shell_output("ffprobe -v warning -of default=noprint_wrappers=1 "
                               "-show_entries format=duration " +
                               shell_quoted(path) + " 2>&1"))) {
        // Error output is merged into the same text, so the prefix separates the value from
        // warnings. The 9 skips "duration=", leaving 12.5 from "duration=12.5".
        if (line.rfind("duration=", 0) == 0)
            seconds = std::atof(line.c_str() + 9);
        else if (diagnostics)
            *diagnostics += line + "\n";
    }
    return seconds;
}

std::vector<double> mutagen_durations(const std::vector<std::string>& paths) {
    return python_durations("mutagen.mp3", "mutagen.mp3.MP3(p).info.length", paths);
}

std::vector<double> eyed3_durations(const std::vector<std::string>& paths) {
    return python_durations("eyed3", "eyed3.load(p).info.time_secs", paths);
}

int64_t mpg123_stated_samples(const std::string& path, bool gapless) {
    static std::once_flag init_once;
    // Initialises the library once per process, even when several threads arrive here together.
    std::call_once(init_once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) return -1;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // The flag is explicitly added or removed, so the answer does not rest on the library's
    // default.
    mpg123_param(h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    int64_t samples = -1;
    // When opening fails, `samples` stays -1 and the handle is still deleted below.
    if (mpg123_open(h, path.c_str()) == MPG123_OK) {
        const off_t n = mpg123_length(h);
        samples = n == MPG123_ERR ? -1 : int64_t(n);
        mpg123_close(h);
    }
    mpg123_delete(h);
    return samples;
}

CheckerVerdict mp3check_verdict(const std::string& path) {
    CheckerVerdict v;
    if (!installed("mp3check")) return v;
    v.available = true;
    const size_t tag = id3v2_length(read_file(path));
    // The byte count is part of the match: with a 267-byte tag only the line naming 267 bytes is
    // dropped, and any other amount of junk stays a problem.
    const std::string tag_line = std::to_string(tag) + " bytes of junk before first frame header";
    for (const std::string& line :
         lines_of(shell_output("mp3check -e " + shell_quoted(path) + " 2>&1"))) {
        // The path followed by a colon is the tool's heading for the file, not a complaint.
        if (line.empty() || line == path + ":" || (tag > 0 && line == tag_line)) continue;
        v.problems.push_back(line);
    }
    return v;
}

CheckerVerdict mp3val_verdict(const std::string& path) {
    CheckerVerdict v;
    if (!installed("mp3val")) return v;
    v.available = true;
    for (const std::string& line :
         lines_of(shell_output("mp3val " + shell_quoted(path) + " 2>&1"))) {
        // Keeps only lines that begin with either word; other output is ignored.
        if (line.rfind("WARNING", 0) != 0 && line.rfind("ERROR", 0) != 0) continue;
        if (line.find("No supported tags in the file") != std::string::npos) continue;
        v.problems.push_back(line);
    }
    return v;
}

}  // namespace vantrel::test

/*
 * Runs external tag and stream checkers through the shell and parses their line-based output into
 * maps and lists. Each reader merges standard error into the text it parses, so lines that don't
 * match the expected form are kept as diagnostics or errors for the two tag readers, while the
 * mp3val reader picks out its problem lines. have_program tells whether a tool can be found before
 * a reader relies on it.
 */
#include "support/tag_readers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/shell.h"

namespace vantrel::test {

bool have_program(const char* name) {
    // `name` goes into the command as it is, so it must be a plain program name.
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

FfprobeTags ffprobe_tags(const std::string& path) {
    FfprobeTags r;
    // The plain writer keeps keys as they are (the flat one mangles any
    // character beyond ASCII); a value ends at its line's end.
    const std::string text = shell_output(
        "ffprobe -v warning -of default=noprint_wrappers=1 "
        "-show_entries format_tags " +
        shell_quoted(path) + " 2>&1");
    std::istringstream lines(text);
    const std::string prefix = "TAG:";
    for (std::string line; std::getline(lines, line);) {
        // The first '=' splits the line, so "TAG:title=a=b" gives key "title" and value "a=b".
        const size_t eq = line.find('=');
        if (line.compare(0, prefix.size(), prefix) != 0 || eq == std::string::npos) {
            r.diagnostics += line + "\n";
            continue;
        }
        r.tags[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
    }
    return r;
}

namespace {

// The interpreter mutagen is installed for: the one its own program runs with.
std::string mutagen_python() {
    const std::string program = shell_output("command -v mutagen-inspect");
    std::FILE* f = std::fopen(program.substr(0, program.find('\n')).c_str(), "r");
    if (f == nullptr) return "python3";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string shebang = read ? line : "";
    // Without a readable script that starts with "#!", the caller falls back to python3 from the
    // path.
    if (shebang.rfind("#!", 0) != 0) return "python3";
    shebang = shebang.substr(2);
    while (!shebang.empty() && (shebang.back() == '\n' || shebang.back() == ' '))
        shebang.pop_back();
    // May hold several words, such as "/usr/bin/env python3"; mutagen_tags leaves it unquoted so
    // that the shell splits them.
    return shebang;
}

// Prints "version<TAB>N", then one "frame<TAB>KEY<TAB>VALUE" line per frame
// with backslashes and line ends escaped; any other line is mutagen's error.
constexpr const char* kMutagenScript = R"py(
import sys, mutagen.id3
try:
    tag = mutagen.id3.ID3(sys.argv[1], translate=False)
except mutagen.id3.ID3NoHeaderError:
    print("version\t0"); sys.exit(0)
print("version\t%d" % tag.version[1])
def esc(s): return s.replace("\\", "\\\\").replace("\n", "\\n")
for key, frame in tag.items():
    if key.startswith("COMM:"):
        key = "COMM:" + frame.desc
    value = "/".join(str(t) for t in frame.text) if hasattr(frame, "text") else "(binary)"
    print("frame\t" + esc(key) + "\t" + esc(value))
)py";

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // One pass from the left undoes esc: an escaped backslash followed by 'n' stays a
        // backslash and an 'n', not a line end. A lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

MutagenTags mutagen_tags(const std::string& path) {
    MutagenTags r;
    const std::string text = shell_output(mutagen_python() + " -c " + shell_quoted(kMutagenScript) +
                                          " " + shell_quoted(path) + " 2>&1");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("version\t", 0) == 0) {
            r.version = std::atoi(line.c_str() + 8);
            continue;
        }
        // The search starts after the six characters of "frame\t"; in "frame\tTIT2\tSong" it finds
        // index 10, so the key is the four characters from 6. Tabs inside the value survive, as
        // only this first one splits.
        const size_t tab = line.find('\t', 6);
        if (line.rfind("frame\t", 0) != 0 || tab == std::string::npos) {
            r.error += line + "\n";
            continue;
        }
        r.frames[unescape(line.substr(6, tab - 6))] = unescape(line.substr(tab + 1));
    }
    return r;
}

std::vector<std::string> mp3val_problems(const std::string& path) {
    std::vector<std::string> problems;
    std::istringstream lines(shell_output("mp3val " + shell_quoted(path) + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with either word count; the rest of the output is dropped.
        if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) problems.push_back(line);
    }
    return problems;
}

}  // namespace vantrel::test

// What a user reads about the options and what the program names its
// output: --help in every language and the manual page name every option the
// program takes; --help and --version work anywhere before "--"; the audio
// kinds the encoder reads lose their extension in the derived output name.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every option word the command line parser compares a word with.
std::set<std::string> parser_words() {
    std::set<std::string> words;
    const std::regex compared(R"re((?:same|strcmp|strncmp)\(w, "(-[^"]+)")re");
    const std::regex tag_table(R"re(\{"(--[a-z0-9.]+)", CFG_)re");
    for (const char* file : {"src/frontend/options.cpp", "src/frontend/tag_options.cpp"}) {
        const std::string text = source_file(file);
        for (const std::regex& re : {compared, tag_table})
            for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
                words.insert((*it)[1]);
    }
    words.erase("--");  // the end of the options
    return words;
}

// `word` in `text` as a word of its own: not inside a longer option or name.
bool names_word(const std::string& text, const std::string& word) {
    const auto part = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !part(text[at - 1]) || text[at - 1] == '-';
        const size_t end = at + word.size();
        const bool ends = end == text.size() || !part(text[end]) ||
                          (text[end] == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
        if (starts && text.compare(at, 1, "-") == 0 && ends &&
            (at == 0 || text[at - 1] != '-' || word.rfind("--", 0) == 0))
            return true;
    }
    return false;
}

TEST(Usage, TheParserKnowsTheOptionsTheTestLooksFor) {
    const std::set<std::string> words = parser_words();
    for (const char* w : {"-b", "-hq", "-batch", "-j", "--notags", "--tt", "--tv", "--id3v2.3"})
        EXPECT_TRUE(words.count(w)) << w;
}

TEST(Usage, HelpNamesEveryOptionInEveryLanguage) {
    const std::set<std::string> words = parser_words();
    for (const char* lang : {"eng", "ger", "esp", "eucjp", "sjis"}) {
        SCOPED_TRACE(lang);
        const CliResult r = run_vantrel({"-lang", lang, "--help"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // The described lines come first, the language line last of them.
        const size_t language_line = r.out.find("-lang {sjis,eucjp,eng,ger,esp}");
        ASSERT_NE(language_line, std::string::npos) << r.out;
        const std::string added = r.out.substr(language_line);
        EXPECT_NE(added.find("-hq"), std::string::npos) << r.out;
        for (const std::string& w : words) {
            if (w == "-") {
                EXPECT_NE(r.out.find("`-'"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(names_word(r.out, w)) << w << " missing from:\n" << r.out;
        }
    }
}

TEST(Usage, ManualPageNamesEveryOption) {
    const std::string page = source_file("vantrel.1");
    // roff writes each minus sign as \- and switches fonts with \fB, \fI,
    // \fR and \fP.
    std::string plain;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
            plain += ' ';
            i += 2;
        } else {
            plain += page[i];
        }
    }
    for (const std::string& w : parser_words()) {
        if (w == "-") continue;
        EXPECT_TRUE(names_word(plain, w)) << w << " missing from vantrel.1";
    }
    // What the page says of inputs holds.
    EXPECT_EQ(plain.find("Floating-point and compressed WAVE files are refused"),
              std::string::npos);
}

TEST(Usage, HelpAndVersionWorkAnywhereBeforeTheEndOfOptions) {
    const std::string dir = temp_dir("usage_anywhere");
    const std::string in = dir + "/in.wav";
    write_wav(in, chord(44100, 2, 0.5), 44100, 2);
    struct Case {
        std::vector<std::string> args;
        bool usage, version;
    } cases[] = {
        {{in, "--help"}, true, false},
        {{"-b", "64", "--help", in}, true, false},
        {{in, dir + "/x.mp3", "-silent", "--version"}, false, true},
    };
    for (const Case& c : cases) {
        const CliResult r = run_vantrel(c.args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out.find("vantrel inputPCM [outputPCM] [options]") != std::string::npos,
                  c.usage)
            << r.out;
        EXPECT_EQ(r.out == "Vantrel 0.1.0\n", c.version) << r.out;
    }
    // Nothing was encoded.
    EXPECT_FALSE(fs::exists(dir + "/in.mp3"));
    EXPECT_FALSE(fs::exists(dir + "/x.mp3"));
    // After "--" it is a file name like any other.
    const CliResult r = run_vantrel({"-silent", "--", "--help"});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out.find("vantrel inputPCM"), std::string::npos) << r.out;
}

// Half a second of a chord at 48 kHz (a rate every kind takes).
bool write_sound(const std::string& path, int format) {
    SF_INFO info = {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return false;
    const std::vector<int16_t> pcm = chord(48000, 2, 0.5);
    const bool ok =
        sf_write_short(sf, pcm.data(), sf_count_t(pcm.size())) == sf_count_t(pcm.size());
    return sf_close(sf) == 0 && ok;
}

TEST(OutputName, AudioKindsLoseTheirExtensionOtherLongOnesStay) {
    const std::string dir = temp_dir("output_name_kinds");
    struct Case {
        const char* input;
        int format;  // libsndfile format; 0: a PCM WAVE file
        const char* output;
    } cases[] = {
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "a.mp3"},
        {"b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "b.mp3"},
        {"c.AIFC", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "c.mp3"},
        {"d.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "d.mp3"},
        {"e.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "e.mp3"},
        {"f.wave", 0, "f.mp3"},
        {"g.wav", 0, "g.mp3"},
        {"h.sound", 0, "h.sound.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string in = dir + "/" + c.input;
        if (c.format == 0) {
            write_wav(in, chord(44100, 2, 0.5), 44100, 2);
        } else {
            ASSERT_TRUE(write_sound(in, c.format)) << sf_strerror(nullptr);
        }
        const CliResult r = run_vantrel({in, "-silent"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string out = dir + "/" + c.output;
        EXPECT_NE(r.err.find("output file `" + out + "'"), std::string::npos) << r.err;
        const DecodeResult d = decode_mp3_file(out);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        if (out != in + ".mp3") {
            EXPECT_FALSE(fs::exists(in + ".mp3"));
        }
    }
}

}  // namespace
}  // namespace vantrel::test

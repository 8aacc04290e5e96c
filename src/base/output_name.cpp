/*
 * Finds where the input name's extension starts in up to two tries and appends ".mp3" to what
 * precedes it. The first looks for a dot among the last four characters. Only if it finds none
 * does the second compare the text after the last dot with a fixed list of longer extensions.
 */
#include "base/output_name.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

// Extensions longer than three characters of the audio files the encoder
// reads; shorter ones are replaced by the general rule.
constexpr std::string_view kAudioExtensions[] = {"flac", "aiff", "aifc", "opus", "wave", "rf64"};

bool is_audio_extension(std::string_view ext) {
    for (std::string_view known : kAudioExtensions) {
        if (known.size() != ext.size()) continue;
        if (std::equal(known.begin(), known.end(), ext.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

}  // namespace

std::string mp3_name_for(std::string_view input_name) {
    size_t len = input_name.size();
    const size_t look = std::min<size_t>(len, 4);
    bool cut = false;
    for (size_t i = 0; i < look; ++i) {
        const char c = input_name[len - 1 - i];
        // A dot before a separator belongs to a directory: "a.b/c" becomes "a.b/c.mp3".
        if (c == '\\' || c == '/') break;
        if (c == '.') {
            len = len - 1 - i;
            cut = true;
            break;
        }
    }
    if (!cut) {
        const size_t dot = input_name.find_last_of("./\\");
        // A leading dot starts no extension here: ".flac" becomes ".flac.mp3".
        if (dot != std::string_view::npos && dot > 0 && input_name[dot] == '.' &&
            input_name[dot - 1] != '/' && input_name[dot - 1] != '\\' &&
            is_audio_extension(input_name.substr(dot + 1)))
            len = dot;
    }
    std::string name(input_name.substr(0, len));
    name += ".mp3";
    return name;
}

}  // namespace vantrel

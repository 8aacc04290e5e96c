// Tags of an MP3 file as independent programs read them: ffprobe's format
// tags, mutagen's ID3 frames, and mp3val's verdict on the stream. A test
// skips a reader's part when its program (ffprobe, mutagen-inspect, mp3val)
// is not installed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantrel::test {

bool have_program(const char* name);

// ffprobe's format tags by key ("title", "artist", a TXXX frame's
// description, ...). Lines ffprobe prints besides its tags (warnings) go to
// `diagnostics`.
struct FfprobeTags {
    std::map<std::string, std::string> tags;
    std::string diagnostics;
};
FfprobeTags ffprobe_tags(const std::string& path);

// mutagen's view of the ID3v2 tag, frames as stored (not translated to
// v2.4): its version (3 or 4, 0 without a tag) and each frame's text by ID,
// several values joined by '/'; a user text frame as "TXXX:description", a
// comment as "COMM:description".
struct MutagenTags {
    int version = 0;
    std::map<std::string, std::string> frames;
    std::string error;  // what mutagen printed on standard error
};
MutagenTags mutagen_tags(const std::string& path);

// mp3val's WARNING and ERROR lines on the file; none for a clean stream.
std::vector<std::string> mp3val_problems(const std::string& path);

}  // namespace vantrel::test

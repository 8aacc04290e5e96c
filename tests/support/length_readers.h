// The length of an MP3 file as independent readers state it, without
// decoding: ffprobe's duration, mutagen's and eyeD3's, libmpg123's from the
// header frame (or its estimate without one); and the verdicts of mp3check
// and mp3val on the stream. A reader that is not installed gives -1 (or, for
// the checkers, `available` false) and the test skips that part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// Seconds; -1 when ffprobe is missing or printed no duration. Anything else
// ffprobe printed (warnings) goes to `diagnostics` when given.
double ffprobe_duration(const std::string& path, std::string* diagnostics = nullptr);

// Seconds for each file, by one run of the Python library; -1 for every file
// when the library is not installed, -1 for a file it could not read.
std::vector<double> mutagen_durations(const std::vector<std::string>& paths);
std::vector<double> eyed3_durations(const std::vector<std::string>& paths);

// Samples per channel that libmpg123 states for the file when it opens it,
// as a player asks before playing (mpg123_length without a scan); with
// gapless trimming the encoder delay and padding are taken off. -1 when it
// cannot tell.
int64_t mpg123_stated_samples(const std::string& path, bool gapless);

struct CheckerVerdict {
    bool available = false;
    std::vector<std::string> problems;  // empty for a clean stream
};
// mp3check's error check. It does not know ID3v2 tags: the one line saying
// that exactly the tag's bytes come before the first frame is no problem.
CheckerVerdict mp3check_verdict(const std::string& path);
// mp3val's WARNING and ERROR lines, but for its note that a file has no tag.
CheckerVerdict mp3val_verdict(const std::string& path);

}  // namespace vantrel::test

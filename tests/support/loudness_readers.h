// Loudness and ReplayGain as independent programs measure and read them:
// ffmpeg's ebur128 filter on PCM files, and ffprobe's ReplayGain of an MP3
// (from its ID3 frames, or from the header frame when it has no tag). Each
// returns nothing (measured false) when its program is not installed.
#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

struct FfmpegLoudness {
    bool measured = false;
    double lufs = 0.0;  // integrated loudness, to a thousandth
};
// The files one after the other, as one stream (an album).
FfmpegLoudness ffmpeg_integrated_loudness(const std::vector<std::string>& paths);

// ffprobe's "replaygain:" line of the audio stream. The peaks are as ffprobe
// prints them scaled back to 1.0 full scale, which leaves them good to
// about 0.03.
struct FfprobeReplayGain {
    bool found = false;
    bool track_gain_known = false, album_gain_known = false;
    double track_gain = 0.0, album_gain = 0.0;  // dB
    double track_peak = 0.0, album_peak = 0.0;
    std::string text;  // what ffprobe printed
};
FfprobeReplayGain ffprobe_replaygain(const std::string& path);

}  // namespace vantrel::test

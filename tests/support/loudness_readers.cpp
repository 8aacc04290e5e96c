/*
 * Runs ffmpeg and ffprobe as separate programs and reads loudness figures out of their printed
 * text. Both readers return a default result when the program is missing, and both rely on
 * number_after to find a label in a line and parse what follows it. Error output is merged into
 * the captured text because that is where these tools log.
 */
#include "support/loudness_readers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/shell.h"
#include "support/tag_readers.h"

namespace vantrel::test {

namespace {

// The number after `key` in `line` ("unknown" and anything else: false).
bool number_after(const std::string& line, const std::string& key, double& out) {
    // Without the key `out` is left alone; with the key but no number, strtod stores 0 and the
    // result is false, so callers must test the return value.
    const size_t at = line.find(key);
    if (at == std::string::npos) return false;
    const char* start = line.c_str() + at + key.size();
    char* end = nullptr;
    out = std::strtod(start, &end);
    return end != start;
}

}  // namespace

FfmpegLoudness ffmpeg_integrated_loudness(const std::vector<std::string>& paths) {
    FfmpegLoudness r;
    if (!have_program("ffmpeg") || paths.empty()) return r;
    // The info level is needed because ametadata prints its values at that level.
    std::string cmd = "ffmpeg -nostdin -hide_banner -nostats -v info";
    std::string graph;
    // For two files the graph opens with "[0:a][1:a]concat=n=2", so they are measured as one
    // continuous programme.
    for (size_t i = 0; i < paths.size(); ++i) {
        cmd += " -i ";
        cmd += shell_quoted(paths[i]);
        graph += '[';
        graph += std::to_string(i);
        graph += ":a]";
    }
    // The filter's metadata carries the integrated loudness to three
    // decimals (its summary rounds to one).
    graph += "concat=n=";
    graph += std::to_string(paths.size());
    graph += ":v=0:a=1,ebur128=metadata=1,ametadata=print:key=lavfi.r128.I";
    cmd += " -filter_complex ";
    cmd += shell_quoted(graph);
    cmd += " -f null - 2>&1";
    std::istringstream lines(shell_output(cmd));
    for (std::string line; std::getline(lines, line);) {
        double v;
        // The filter reports a running value, so each match overwrites the last and the final one
        // covers all the input.
        if (number_after(line, "lavfi.r128.I=", v)) {
            r.lufs = v;
            r.measured = true;
        }
    }
    return r;
}

FfprobeReplayGain ffprobe_replaygain(const std::string& path) {
    FfprobeReplayGain r;
    if (!have_program("ffprobe")) return r;
    std::istringstream lines(shell_output("ffprobe -hide_banner " + shell_quoted(path) + " 2>&1"));
    // ffprobe prints a peak p (1.0 full scale) as p * 100000 / (2^32 - 1).
    const double peak_scale = 4294967295.0 / 100000.0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("replaygain:") == std::string::npos) continue;
        r.found = true;
        r.text = line;
        // The separate flag tells an unknown gain from a real gain of 0 dB.
        r.track_gain_known = number_after(line, "track gain - ", r.track_gain);
        r.album_gain_known = number_after(line, "album gain - ", r.album_gain);
        // Scaled only when a number was read, undoing the factor described above.
        if (number_after(line, "track peak - ", r.track_peak)) r.track_peak *= peak_scale;
        if (number_after(line, "album peak - ", r.album_peak)) r.album_peak *= peak_scale;
    }
    return r;
}

}  // namespace vantrel::test

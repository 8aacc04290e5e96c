#include "support/loudness_readers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/tag_readers.h"

namespace vantrel::test {

namespace {

std::string quoted(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string output_of(const std::string& cmd) {
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The number after `key` in `line` ("unknown" and anything else: false).
bool number_after(const std::string& line, const std::string& key, double& out) {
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
    std::string cmd = "ffmpeg -nostdin -hide_banner -nostats -v info";
    std::string graph;
    for (size_t i = 0; i < paths.size(); ++i) {
        cmd += " -i " + quoted(paths[i]);
        graph += "[" + std::to_string(i) + ":a]";
    }
    // The filter's metadata carries the integrated loudness to three
    // decimals (its summary rounds to one).
    graph += "concat=n=" + std::to_string(paths.size()) +
             ":v=0:a=1,ebur128=metadata=1,ametadata=print:key=lavfi.r128.I";
    cmd += " -filter_complex " + quoted(graph) + " -f null - 2>&1";
    std::istringstream lines(output_of(cmd));
    for (std::string line; std::getline(lines, line);) {
        double v;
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
    std::istringstream lines(output_of("ffprobe -hide_banner " + quoted(path) + " 2>&1"));
    // ffprobe prints a peak p (1.0 full scale) as p * 100000 / (2^32 - 1).
    const double peak_scale = 4294967295.0 / 100000.0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("replaygain:") == std::string::npos) continue;
        r.found = true;
        r.text = line;
        r.track_gain_known = number_after(line, "track gain - ", r.track_gain);
        r.album_gain_known = number_after(line, "album gain - ", r.album_gain);
        if (number_after(line, "track peak - ", r.track_peak)) r.track_peak *= peak_scale;
        if (number_after(line, "album peak - ", r.album_peak)) r.album_peak *= peak_scale;
    }
    return r;
}

}  // namespace vantrel::test

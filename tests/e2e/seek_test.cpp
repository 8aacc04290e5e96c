// Seeking with the header frame's table: a 20 s chirp whose frequency tells
// the time is encoded, then sought through libmpg123 (fuzzy seeking, which
// goes by the table) and ffmpeg (-usetoc 1); the frequency found where each
// decoder lands must be that of the target, within one table step
// (duration / 256) plus one frame.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/header_frame_reader.h"
#include "support/images.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;
constexpr double kStartHz = 300.0, kSweep = 150.0;  // f(t) = 300 + 150 t
constexpr int kWindow = 4096;                       // samples measured after a seek
// A decoder that lands mid-stream has no bit reservoir yet: the first two
// frames it gives are left out of the measurement.
constexpr int kSettle = 2 * 1152;
const double kTolerance = kSeconds / 256 + 1152.0 / kRate;
const double kTargets[] = {1.5, 4.0, 7.7, 11.0, 14.2, 17.5};

// The sweep rides on faint noise, as music would: a bare sine costs so few
// bits that a variable-bitrate stream sinks to its lowest bitrate, where a
// reader's reservoir pre-roll after a seek spans more time than the table.
std::vector<int16_t> chirp() {
    std::vector<int16_t> pcm(size_t(kSeconds * kRate));
    uint32_t noise = 1;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 16) / 65536.0 - 0.5) * 600.0;
        pcm[i] = int16_t(
            std::lrint(12000.0 * std::sin(2 * M_PI * (kStartHz * t + kSweep / 2 * t * t)) + hiss));
    }
    return pcm;
}

// The input time at the start of `window` mono samples, from the mean
// frequency its zero crossings show (the sweep is linear, so the mean is
// the frequency at the window's middle). nullopt for too few crossings.
std::optional<double> time_of(const std::vector<int16_t>& s, size_t from = 0) {
    std::vector<double> crossings;
    for (size_t i = from + 1; i < s.size() && i < from + kWindow; ++i) {
        const int a = s[i - 1], b = s[i];
        if ((a < 0) != (b < 0) && a != b)
            crossings.push_back(double(i - 1 - from) + double(a) / (a - b));
    }
    if (crossings.size() < 20) return std::nullopt;
    const double span = (crossings.back() - crossings.front()) / kRate;
    const double hz = double(crossings.size() - 1) / 2.0 / span;
    return (hz - kStartHz) / kSweep - double(kWindow) / 2 / kRate;
}

// Where libmpg123 lands when asked for `seconds`: fuzzy seeking takes the
// header frame's table instead of reading the stream up to the target.
std::optional<double> mpg123_landing(const std::string& path, double seconds, std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) return std::nullopt;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FUZZY | MPG123_QUIET | MPG123_MONO_MIX, 0.0);
    mpg123_param(h, MPG123_INDEX_SIZE, 0, 0.0);
    mpg123_format_none(h);
    mpg123_format(h, kRate, MPG123_MONO, MPG123_ENC_SIGNED_16);
    std::optional<double> t;
    if (mpg123_open(h, path.c_str()) != MPG123_OK) {
        error = mpg123_strerror(h);
    } else if (mpg123_seek(h, off_t(seconds * kRate), SEEK_SET) < 0) {
        error = mpg123_strerror(h);
    } else {
        std::vector<int16_t> pcm(kSettle + kWindow);
        size_t have = 0;
        while (have < pcm.size() * 2) {
            size_t done = 0;
            err = mpg123_read(h, reinterpret_cast<unsigned char*>(pcm.data()) + have,
                              pcm.size() * 2 - have, &done);
            have += done;
            if (err == MPG123_NEW_FORMAT) continue;
            if (err != MPG123_OK) {
                error = mpg123_strerror(h);
                break;
            }
        }
        pcm.resize(have / 2);
        if (const auto at = time_of(pcm, kSettle)) t = *at - double(kSettle) / kRate;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return t;
}

bool have_ffmpeg() {
    static const bool found = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    return found;
}

// Mono PCM ffmpeg decodes from `seconds` on, sought before the input is
// opened (with the table) or, with `exact`, by decoding up to it.
std::vector<int16_t> ffmpeg_pcm(const std::string& path, double seconds, bool exact,
                                std::string& err) {
    char position[32];
    std::snprintf(position, sizeof position, "%.3f", seconds);
    const std::string seek = std::string("-ss ") + position;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -usetoc 1 " +
                            (exact ? "" : seek + " ") + "-i '" + path + "' " +
                            (exact ? seek + " " : "") + "-t 0.25 -ac 1 -f s16le - 2>&1 >'" + path +
                            ".pcm'";
    std::FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) err += line;
    if (!p || pclose(p) != 0) err += "ffmpeg failed\n";
    const std::vector<uint8_t> bytes = read_file(path + ".pcm");
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

struct SeekCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class ChirpSeek : public ::testing::TestWithParam<SeekCase> {
  protected:
    std::string encode() {
        const SeekCase& c = GetParam();
        const std::string dir = temp_dir(std::string("seek_") + c.name);
        const std::string in = dir + "/chirp.wav", out = dir + "/chirp.mp3";
        write_wav(in, chirp(), kRate, 1);
        write_file(dir + "/cover.png", png_image(16, 16, 40000));
        std::vector<std::string> args = {in, out, "-silent"};
        for (const std::string& o : c.options)
            args.push_back(o == "COVER" ? dir + "/cover.png" : o);
        const CliResult r = run_vantrel(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const std::vector<uint8_t> bytes = read_file(out);
        EXPECT_EQ(header_frame_fault(bytes), "");
        const DecodeResult d = decode_mp3_bytes(bytes);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        return out;
    }
};

// One step of the table is 1/256 of the stated bytes. Where the bitrate
// runs below the stream's mean, those bytes play for longer than
// duration / 256; a reader that lands on the entry's byte can be off by the
// time they take at the target.
double step_time_at(const std::vector<uint8_t>& bytes, double target) {
    const WalkResult w = walk_frames(bytes);
    if (!w.ok) return kTolerance;
    std::vector<uint64_t> start;  // of every audio frame, from the header frame's
    uint64_t at = 0;
    for (const WalkedFrame& f : w.frames) {
        if (!f.is_xing) start.push_back(at);
        at += uint64_t(f.frame_bytes);
    }
    const size_t j = std::min(start.size() - 1, size_t(target * kRate / 1152));
    const uint64_t earliest = start[j] > at / 256 ? start[j] - at / 256 : 0;
    size_t k = j;
    while (k > 0 && start[k - 1] >= earliest) --k;
    return std::max(kTolerance, double(j - k) * 1152 / kRate + 1152.0 / kRate);
}

TEST_P(ChirpSeek, Libmpg123LandsWithinAStepOfTheTarget) {
    const std::string path = encode();
    const std::vector<uint8_t> bytes = read_file(path);
    for (double target : kTargets) {
        std::string error;
        const std::optional<double> t = mpg123_landing(path, target, error);
        ASSERT_TRUE(t.has_value()) << target << " s: " << error;
        EXPECT_NEAR(*t, target, step_time_at(bytes, target)) << "sought " << target << " s";
    }
}

// ffmpeg keeps the encoder's lag in its output, seeking or not: the
// reference for each target is its own exact decode there.
void expect_ffmpeg_seeks(const std::string& path) {
    for (double target : kTargets) {
        std::string err;
        const std::optional<double> exact = time_of(ffmpeg_pcm(path, target, true, err), kSettle);
        const std::optional<double> sought = time_of(ffmpeg_pcm(path, target, false, err), kSettle);
        EXPECT_EQ(err, "");
        ASSERT_TRUE(exact.has_value() && sought.has_value()) << target << " s";
        EXPECT_NEAR(*exact - double(kSettle) / kRate, target, 0.05);
        EXPECT_NEAR(*sought, *exact, kTolerance) << "sought " << target << " s";
    }
}

TEST_P(ChirpSeek, FfmpegLandsWithinAStepOfTheTarget) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    expect_ffmpeg_seeks(encode());
}

// libmpg123 takes the table's offsets from the file's first byte, not from
// the header frame's, so an ID3v2 tag moves its fuzzy seeks back by the
// tag's length: ffmpeg alone seeks the tagged stream (README.md).
class ChirpSeekWithTags : public ChirpSeek {};

TEST_P(ChirpSeekWithTags, FfmpegLandsWithinAStepOfTheTarget) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    expect_ffmpeg_seeks(encode());
}

// Variable-bitrate streams: a constant one needs no table, and libmpg123's
// resync after a fuzzy landing can take a false frame header in the audio
// data for a real one (README.md).
const auto kUntagged =
    ::testing::Values(SeekCase{"vbr", {"-v", "4"}}, SeekCase{"vbr_low", {"-v", "6"}},
                      SeekCase{"vbr_best", {"-v", "0"}});
const auto kName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Streams, ChirpSeek, kUntagged, kName);
INSTANTIATE_TEST_SUITE_P(
    Streams, ChirpSeekWithTags,
    ::testing::Values(SeekCase{"cbr", {}}, SeekCase{"vbr", {"-v", "4"}},
                      SeekCase{"vbr_tagged", {"-v", "4", "--tt", "Chirp", "--ti", "COVER"}},
                      SeekCase{"cbr_tagged", {"--ta", "Sweep", "--ti", "COVER"}}),
    kName);

}  // namespace
}  // namespace vantrel::test

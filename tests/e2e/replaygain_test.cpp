// ReplayGain 2.0: the TXXX frames and header frame fields of the file, read
// back by mutagen and ffprobe, against ffmpeg's own EBU R 128 measurement of
// the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/loudness_readers.h"
#include "support/signals.h"
#include "support/tag_readers.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

constexpr double kReference = -18.0;

double peak_of(const std::vector<int16_t>& pcm) {
    int m = 0;
    for (int16_t x : pcm) m = std::max(m, std::abs(int(x)));
    return m / 32768.0;
}

// "-6.52 dB" -> -6.52; NAN when the text is not of that form.
double gain_of(const std::string& text) {
    const size_t unit = text.find(" dB");
    if (unit == std::string::npos || unit + 3 != text.size()) return NAN;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + unit ? v : NAN;
}

std::vector<int16_t> scaled(std::vector<int16_t> pcm, double factor) {
    for (int16_t& x : pcm) x = int16_t(std::lround(x * factor));
    return pcm;
}

// The file without its ID3v2 tag: what a reader sees of the header frame alone.
std::string without_id3v2(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    size_t n = 0;
    if (b.size() > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        n = 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9]);
    const std::string out = path + ".bare.mp3";
    write_file(out, std::vector<uint8_t>(b.begin() + std::min(n, b.size()), b.end()));
    return out;
}

struct TrackCase {
    const char* name;
    int rate;
    int channels;
    std::vector<int16_t> (*signal)(int rate, int channels);
    std::vector<std::string> options;
    bool from_stdin;
    int id3_version;
};

void PrintTo(const TrackCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int16_t> loud_music(int rate, int channels) {
    return chord_noise_clicks(rate, channels, 4.0, 1500, 9, 0.7, 2);
}
std::vector<int16_t> quiet_music(int rate, int channels) {
    return scaled(chord_noise_clicks(rate, channels, 4.0, 600, 4, 0.9, 3), 0.08);
}
std::vector<int16_t> soft_noise(int rate, int channels) {
    return noise(rate, channels, 4.0, 2500, 7);
}

class ReplayGainTrack : public ::testing::TestWithParam<TrackCase> {};

TEST_P(ReplayGainTrack, FramesAndHeaderFieldsHoldTheInputsLoudness) {
    const TrackCase c = GetParam();
    const std::string dir = temp_dir(std::string("replaygain_") + c.name);
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    const std::vector<int16_t> pcm = c.signal(c.rate, c.channels);
    write_wav(in, pcm, c.rate, c.channels);
    std::vector<std::string> args = {c.from_stdin ? "-" : in, out, "-silent", "--replaygain"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string input;
    if (c.from_stdin) {
        const std::vector<uint8_t> b = read_file(in);
        input.assign(b.begin(), b.end());
    }
    const CliResult r = run_vantrel(args, input);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    const DecodeResult d = decode_mp3_file(out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(header_frame_fault(read_file(out)), "");

    if (!have_program("mutagen-inspect")) GTEST_SKIP() << "mutagen is not installed";
    MutagenTags m = mutagen_tags(out);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.version, c.id3_version);
    const std::string gain_text = m.frames["TXXX:REPLAYGAIN_TRACK_GAIN"];
    const std::string peak_text = m.frames["TXXX:REPLAYGAIN_TRACK_PEAK"];
    const double gain = gain_of(gain_text);
    ASSERT_FALSE(std::isnan(gain)) << "'" << gain_text << "'";
    char expected_peak[32];
    std::snprintf(expected_peak, sizeof expected_peak, "%.6f", peak_of(pcm));
    EXPECT_EQ(peak_text, expected_peak);
    EXPECT_EQ(m.frames.count("TXXX:REPLAYGAIN_ALBUM_GAIN"), 0u);
    for (const auto& [key, value] : m.frames) {
        if (key.find("REPLAYGAIN_") == std::string::npos) continue;
        EXPECT_TRUE(key == "TXXX:REPLAYGAIN_TRACK_GAIN" || key == "TXXX:REPLAYGAIN_TRACK_PEAK")
            << key;
    }

    // An independent measurement of the same PCM.
    const FfmpegLoudness ref = ffmpeg_integrated_loudness({in});
    if (!ref.measured) GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_NEAR(gain, kReference - ref.lufs, 0.1) << ref.lufs << " LUFS";

    // ffprobe reads the frames, and the header frame alone gives the same
    // gain to its tenth of a dB and the same peak.
    const FfprobeTags tags = ffprobe_tags(out);
    EXPECT_EQ(tags.tags.at("REPLAYGAIN_TRACK_GAIN"), gain_text);
    EXPECT_EQ(tags.tags.at("REPLAYGAIN_TRACK_PEAK"), peak_text);
    const FfprobeReplayGain header = ffprobe_replaygain(without_id3v2(out));
    ASSERT_TRUE(header.found) << "no ReplayGain in the header frame";
    ASSERT_TRUE(header.track_gain_known) << header.text;
    EXPECT_NEAR(header.track_gain, gain, 0.051) << header.text;
    EXPECT_NEAR(header.track_peak, peak_of(pcm), 0.03) << header.text;
    EXPECT_FALSE(header.album_gain_known) << header.text;

    if (have_program("mp3val")) {
        EXPECT_TRUE(mp3val_problems(out).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayGainTrack,
    ::testing::Values(
        TrackCase{"loud_stereo", 44100, 2, loud_music, {}, false, 4},
        // A gain above 0 and one channel.
        TrackCase{"quiet_mono48", 48000, 1, quiet_music, {}, false, 4},
        // Other tags beside, a caller's value of the same name replaced, UTF-16 text.
        TrackCase{"noise22_tagged_v23",
                  22050,
                  2,
                  soft_noise,
                  {"--tt", "Title", "--tv", "TXXX=REPLAYGAIN_TRACK_GAIN=+9.00 dB", "--id3v2.3"},
                  false,
                  3},
        // Standard input: measured as it is encoded, written at the end.
        TrackCase{"stdin_vbr", 44100, 2, loud_music, {"-v", "4"}, true, 4},
        TrackCase{"average_bitrate", 44100, 2, quiet_music, {"-abr", "96"}, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayGain, SilenceGetsNoGainAndAWarning) {
    const std::string dir = temp_dir("replaygain_silence");
    write_wav(dir + "/in.wav", std::vector<int16_t>(44100 * 2, 0), 44100, 2);
    const CliResult r =
        run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "--replaygain", "--tt", "T"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("ReplayGain"), std::string::npos) << r.err;
    const DecodeResult d = decode_mp3_file(dir + "/out.mp3");
    EXPECT_TRUE(d.ok) << d.diagnostics;
    if (!have_program("mutagen-inspect")) GTEST_SKIP() << "mutagen is not installed";
    MutagenTags m = mutagen_tags(dir + "/out.mp3");
    EXPECT_EQ(m.frames["TIT2"], "T");
    EXPECT_EQ(m.frames.count("TXXX:REPLAYGAIN_TRACK_GAIN"), 0u);
    EXPECT_EQ(m.frames.count("TXXX:REPLAYGAIN_TRACK_PEAK"), 0u);
}

// Outputs that cannot be rewritten at the end are refused before anything
// is written, with a message that says why.
TEST(ReplayGain, OutputsThatCannotBeRewrittenAreRefused) {
    const std::string dir = temp_dir("replaygain_refused");
    write_wav(dir + "/in.wav", loud_music(44100, 2), 44100, 2);
    const CliResult piped = run_vantrel({dir + "/in.wav", "-", "-silent", "--replaygain"});
    EXPECT_NE(piped.exit_status, 0);
    EXPECT_NE(piped.err.find("ReplayGain needs an output file"), std::string::npos) << piped.err;
    EXPECT_TRUE(piped.out.empty());
    const CliResult riff = run_vantrel(
        {dir + "/in.wav", dir + "/out.wav", "-silent", "--replaygain", "-riff", "wave"});
    EXPECT_NE(riff.exit_status, 0);
    EXPECT_NE(riff.err.find("ReplayGain needs an output file"), std::string::npos) << riff.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.wav"));
    const CliResult single = run_vantrel({dir + "/in.wav", "-silent", "--replaygain-album"});
    EXPECT_NE(single.exit_status, 0);
    EXPECT_NE(single.err.find("-batch"), std::string::npos) << single.err;
}

// The libraries the program opened (their paths) in a run with `args`.
std::string opened_libraries(const std::string& log, const std::vector<std::string>& args) {
    const CliResult r =
        run_vantrel_traced({"-o", log, "-e", "trace=openat,open", "-e", "status=successful"}, args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return std::string(reinterpret_cast<const char*>(read_file(log).data()), read_file(log).size());
}

// The loudness meter's library is opened only when ReplayGain is asked for.
// A system where it cannot be opened gets that said, a failed run and the
// file that was there before, never an out-of-memory report. The library is
// hidden behind an empty file in a mount namespace of the run's own.
TEST(ReplayGain, MissingMeterLibraryIsToldOfAndKeepsTheOldFile) {
    if (!strace_usable() || geteuid() != 0 || !have_program("unshare"))
        GTEST_SKIP() << "needs strace, root and unshare";
    const std::string dir = temp_dir("replaygain_no_library");
    write_wav(dir + "/in.wav", loud_music(44100, 2), 44100, 2);
    const std::string log = dir + "/opens.log";
    const std::string with =
        opened_libraries(log, {dir + "/in.wav", dir + "/probe.mp3", "-silent", "--replaygain"});
    const size_t at = with.find("libebur128");
    ASSERT_NE(at, std::string::npos) << "libebur128 was never opened";
    const size_t open = with.rfind('"', at), close = with.find('"', at);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    const std::string path =
        std::filesystem::canonical(with.substr(open + 1, close - open - 1)).string();
    const std::string without =
        opened_libraries(log, {dir + "/in.wav", dir + "/plain.mp3", "-silent"});
    if (without.find("libebur128") != std::string::npos)
        GTEST_SKIP() << "this build links libebur128 at start (VANTREL_LOAD_AT_USE off)";

    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    write_file(dir + "/out.mp3", before);
    const CliResult r = run_vantrel_under(
        {"unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"", path},
        {dir + "/in.wav", dir + "/out.mp3", "-silent", "--replaygain"});
    if (r.err.find("mount") != std::string::npos) GTEST_SKIP() << "cannot mount here: " << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("ReplayGain needs libebur128, and "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("memory"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/out.mp3"), before);
}

// Every file of a folder carries the loudness of the folder's files gated
// together; a second folder is an album of its own.
TEST(ReplayGain, BatchAlbumGainPerFolder) {
    const std::string dir = temp_dir("replaygain_album");
    std::filesystem::create_directories(dir + "/in/first");
    std::filesystem::create_directories(dir + "/in/second");
    const std::vector<std::string> first = {dir + "/in/first/1.wav", dir + "/in/first/2.wav",
                                            dir + "/in/first/3.wav"};
    // 0, -3 and -6 dB: all above the gates, the album between its tracks.
    write_wav(first[0], loud_music(44100, 2), 44100, 2);
    write_wav(first[1], scaled(loud_music(44100, 2), 0.708), 44100, 2);
    write_wav(first[2], scaled(soft_noise(44100, 2), 2.0), 44100, 2);
    const std::string second = dir + "/in/second/only.wav";
    write_wav(second, quiet_music(44100, 2), 44100, 2);
    const CliResult r = run_vantrel(
        {"-batch", "--replaygain-album", "-silent", "-j", "2", "-o", dir + "/out", dir + "/in"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    if (!have_program("mutagen-inspect")) GTEST_SKIP() << "mutagen is not installed";

    const auto tags_of = [&](const std::string& name) {
        return mutagen_tags(dir + "/out/" + name);
    };
    const std::vector<std::string> outs = {"first/1.mp3", "first/2.mp3", "first/3.mp3"};
    MutagenTags head = tags_of(outs[0]);
    const std::string album_gain = head.frames["TXXX:REPLAYGAIN_ALBUM_GAIN"];
    const std::string album_peak = head.frames["TXXX:REPLAYGAIN_ALBUM_PEAK"];
    double largest_peak = 0;
    for (const std::string& o : outs) {
        MutagenTags m = tags_of(o);
        EXPECT_EQ(m.frames["TXXX:REPLAYGAIN_ALBUM_GAIN"], album_gain) << o;
        EXPECT_EQ(m.frames["TXXX:REPLAYGAIN_ALBUM_PEAK"], album_peak) << o;
        EXPECT_FALSE(m.frames["TXXX:REPLAYGAIN_TRACK_GAIN"].empty()) << o;
        largest_peak =
            std::max(largest_peak, std::atof(m.frames["TXXX:REPLAYGAIN_TRACK_PEAK"].c_str()));
    }
    EXPECT_EQ(std::atof(album_peak.c_str()), largest_peak);
    // The tracks differ, the album is none of them.
    EXPECT_NE(tags_of(outs[0]).frames["TXXX:REPLAYGAIN_TRACK_GAIN"], album_gain);
    EXPECT_NE(tags_of(outs[1]).frames["TXXX:REPLAYGAIN_TRACK_GAIN"], album_gain);
    // An album of one is that track.
    MutagenTags only = tags_of("second/only.mp3");
    EXPECT_EQ(only.frames["TXXX:REPLAYGAIN_ALBUM_GAIN"], only.frames["TXXX:REPLAYGAIN_TRACK_GAIN"]);

    const FfmpegLoudness ref = ffmpeg_integrated_loudness(first);
    if (!ref.measured) GTEST_SKIP() << "ffmpeg is not installed";
    const double gain = gain_of(album_gain);
    EXPECT_NEAR(gain, kReference - ref.lufs, 0.1) << ref.lufs << " LUFS";
    const FfprobeReplayGain header = ffprobe_replaygain(without_id3v2(dir + "/out/" + outs[1]));
    ASSERT_TRUE(header.album_gain_known) << header.text;
    EXPECT_NEAR(header.album_gain, gain, 0.051) << header.text;
}

// A file that cannot be read leaves its folder without an album gain: the
// others are encoded with their track gain only, and the run fails.
TEST(ReplayGain, BatchFolderWithAnUnreadableFileGetsNoAlbumGain) {
    const std::string dir = temp_dir("replaygain_album_broken");
    std::filesystem::create_directories(dir + "/in");
    write_wav(dir + "/in/good.wav", loud_music(44100, 2), 44100, 2);
    write_file(dir + "/in/bad.wav", std::vector<uint8_t>(300, 0x5A));
    const CliResult r =
        run_vantrel({"-batch", "--replaygain-album", "-silent", "-o", dir + "/out", dir + "/in"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("no album gain"), std::string::npos) << r.err;
    const DecodeResult d = decode_mp3_file(dir + "/out/good.mp3");
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/bad.mp3"));
    if (!have_program("mutagen-inspect")) GTEST_SKIP() << "mutagen is not installed";
    MutagenTags m = mutagen_tags(dir + "/out/good.mp3");
    EXPECT_FALSE(m.frames["TXXX:REPLAYGAIN_TRACK_GAIN"].empty());
    EXPECT_EQ(m.frames.count("TXXX:REPLAYGAIN_ALBUM_GAIN"), 0u);
}

// The library's album: measured into one object, then handed to each
// encoding; the handle measures without being started or changed.
TEST(ReplayGain, LibraryMeasuresAnAlbumAndWritesIt) {
    const std::string dir = temp_dir("replaygain_library");
    const std::string a = dir + "/a.wav", b = dir + "/b.wav", out = dir + "/a.mp3";
    write_wav(a, loud_music(44100, 2), 44100, 2);
    write_wav(b, scaled(loud_music(44100, 2), 0.5), 44100, 2);
    VantrelEncoder* h = vantrel_create();
    ASSERT_NE(h, nullptr);
    VantrelLoudness* album = vantrel_loudness_create();
    ASSERT_NE(album, nullptr);
    double gain = 0, peak = 0;
    EXPECT_EQ(vantrel_loudness_gain(album, &gain, &peak), ST_BAD_PARAM) << "nothing measured";
    for (const std::string& f : {a, b}) {
        ASSERT_EQ(vantrel_init(h), ST_OK);
        ASSERT_EQ(vantrel_set(h, CFG_INPUT, 0, f.c_str()), ST_OK);
        EXPECT_EQ(vantrel_measure(h, album), ST_OK) << f;
    }
    ASSERT_EQ(vantrel_loudness_gain(album, &gain, &peak), ST_OK);
    EXPECT_EQ(peak, peak_of(loud_music(44100, 2)));

    // Standard input cannot be read twice; a missing file is start's error.
    ASSERT_EQ(vantrel_init(h), ST_OK);
    vantrel_set(h, CFG_INPUT, 1, nullptr);
    EXPECT_EQ(vantrel_measure(h, album), ST_BAD_PARAM);
    vantrel_set(h, CFG_INPUT, 0, (dir + "/missing.wav").c_str());
    EXPECT_EQ(vantrel_measure(h, album), ST_OPEN_INPUT);

    // The handle measured and then encodes with the settings it had.
    ASSERT_EQ(vantrel_init(h), ST_OK);
    vantrel_set(h, CFG_INPUT, 0, a.c_str());
    vantrel_set(h, CFG_OUTPUT, 0, out.c_str());
    vantrel_set(h, CFG_REPLAYGAIN, 1, nullptr);
    vantrel_set(h, CFG_REPLAYGAIN_ALBUM, 0, album);
    ASSERT_EQ(vantrel_measure(h, album), ST_OK);
    ASSERT_EQ(vantrel_start(h), ST_OK);
    int frames = 0;
    EXPECT_EQ(vantrel_encode_all(h, &frames), ST_END);
    EXPECT_EQ(vantrel_end(h), ST_OK);
    vantrel_destroy(h);
    // Measured a third time: a counts twice now, and the album moved toward it.
    double gain3 = 0;
    ASSERT_EQ(vantrel_loudness_gain(album, &gain3, &peak), ST_OK);
    EXPECT_LT(gain3, gain);
    vantrel_loudness_destroy(album);

    if (!have_program("mutagen-inspect")) GTEST_SKIP() << "mutagen is not installed";
    MutagenTags m = mutagen_tags(out);
    EXPECT_NEAR(gain_of(m.frames["TXXX:REPLAYGAIN_ALBUM_GAIN"]), gain3, 0.005);
    EXPECT_LT(gain_of(m.frames["TXXX:REPLAYGAIN_TRACK_GAIN"]), gain3);
}

}  // namespace
}  // namespace vantrel::test

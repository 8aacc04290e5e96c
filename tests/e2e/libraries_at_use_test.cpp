// The libraries only some inputs need are opened when an input needs them:
// which ones a run of the program loads, as the dynamic loader itself reports
// them (LD_DEBUG=files), and that the streams come out whole and tagged all
// the same. A library that cannot be loaded refuses the input with a reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/signals.h"
#include "support/tag_readers.h"

namespace vantrel::test {
namespace {

// Writes a second of a stereo tone through libsndfile, with a title when
// `title` is not empty (in a WAVE file: a LIST chunk after the audio).
void write_sound(const std::string& path, int format, const std::string& title) {
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    if (!title.empty()) sf_set_string(sf, SF_STR_TITLE, title.c_str());
    const std::vector<int16_t> pcm = sine(44100, 2, 1.0, 440.0, 12000.0);
    EXPECT_EQ(sf_writef_short(sf, pcm.data(), 44100), 44100);
    sf_close(sf);
}

struct LoadCase {
    const char* name;
    int format;  // 0: the native WAVE writer of the tests
    bool tagged;
    std::vector<std::string> options;
    bool sndfile, soxr, ebur128;  // loaded?
};

class LibrariesAtUse : public ::testing::TestWithParam<LoadCase> {};

bool loaded(const std::string& loader_log, const std::string& soname_start) {
    return loader_log.find("file=" + soname_start) != std::string::npos;
}

TEST_P(LibrariesAtUse, OnlyWhatTheInputNeedsIsLoaded) {
#ifndef VANTREL_SNDFILE_SONAME
    GTEST_SKIP() << "the libraries are linked in this build";
#endif
    const LoadCase& c = GetParam();
    const std::string dir = temp_dir(std::string("libraries_") + c.name);
    const std::string in = dir + (c.format == SF_FORMAT_FLAC ? "/in.flac" : "/in.wav");
    const std::string out = dir + "/out.mp3";
    if (c.format == 0)
        write_wav(in, sine(44100, 2, 1.0, 440.0, 12000.0), 44100, 2);
    else
        write_sound(in, c.format, c.tagged ? "Night Train" : "");
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args, "", {"LD_DEBUG=files"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(loaded(r.err, "libsndfile.so"), c.sndfile) << r.err;
    EXPECT_EQ(loaded(r.err, "libsoxr.so"), c.soxr) << r.err;
    EXPECT_EQ(loaded(r.err, "libebur128.so"), c.ebur128) << r.err;
    // Nothing else loads what libsndfile would have brought along.
    if (!c.sndfile) {
        EXPECT_FALSE(loaded(r.err, "libFLAC.so")) << r.err;
    }

    const DecodeResult d = decode_mp3_bytes(read_file(out));
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GT(d.samples_per_channel(), 30000u);
    if (c.tagged && have_program("ffprobe")) {
        EXPECT_EQ(ffprobe_tags(out).tags["title"], "Night Train");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LibrariesAtUse,
    ::testing::Values(
        LoadCase{"wave", 0, false, {"-b", "128"}, false, false, false},
        LoadCase{"wave_written_by_libsndfile",
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                 false,
                 {},
                 false,
                 false,
                 false},
        LoadCase{
            "wave_with_a_title", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, {}, true, false, false},
        LoadCase{"wave_resampled", 0, false, {"-b", "64"}, false, true, false},
        LoadCase{"wave_replaygain", 0, false, {"--replaygain"}, false, false, true},
        LoadCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, {}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibrariesAtUse, ALibraryThatCannotBeLoadedRefusesTheInputWithTheReason) {
#if !defined(VANTREL_SNDFILE_SONAME) || !defined(VANTREL_SOXR_SONAME)
    GTEST_SKIP() << "the libraries are linked in this build";
#else
    const std::string sndfile = VANTREL_SNDFILE_SONAME, soxr = VANTREL_SOXR_SONAME;
    const std::string dir = temp_dir("libraries_unloadable");
    // Files by the libraries' names that are no libraries, found first.
    for (const std::string& name : {sndfile, soxr})
        write_file(dir + "/" + name, std::vector<uint8_t>(16, 0));
    const std::string flac = dir + "/in.flac", wav = dir + "/in.wav";
    write_sound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "");
    write_wav(wav, sine(44100, 2, 1.0, 440.0, 12000.0), 44100, 2);
    const std::string path = "LD_LIBRARY_PATH=" + dir;

    const CliResult coded = run_vantrel({flac, dir + "/flac.mp3", "-silent"}, "", {path});
    EXPECT_NE(coded.exit_status, 0);
    EXPECT_NE(coded.err.find(sndfile + " cannot be loaded"), std::string::npos) << coded.err;
    const CliResult resampled =
        run_vantrel({wav, dir + "/resampled.mp3", "-silent", "-b", "64"}, "", {path});
    EXPECT_NE(resampled.exit_status, 0);
    EXPECT_NE(resampled.err.find(soxr + " cannot be loaded"), std::string::npos) << resampled.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/resampled.mp3"));
    // A WAVE input at its own rate needs neither.
    const CliResult plain = run_vantrel({wav, dir + "/plain.mp3", "-silent"}, "", {path});
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
#endif
}

}  // namespace
}  // namespace vantrel::test

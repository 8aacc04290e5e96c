// The GStreamer element vantrelenc, driven the way users drive it: the
// gst-inspect-1.0 and gst-launch-1.0 programs with GST_PLUGIN_PATH naming the
// built (or the installed) plugin. What the pipelines write is read back by
// libmpg123 (length with the gapless fields, level, a clean decode), by
// ffprobe (tags) and compared with what the vantrel program makes of the same
// audio. Without the GStreamer programs the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/header_frame_reader.h"
#include "support/images.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

struct Result {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
};

bool have_program(const std::string& name) {
    const std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs `args` with the environment extended by `env` ("NAME=value"), its
// standard output and error going to files in `dir` (standard output to
// `stdout_path` when given).
Result run(const std::string& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const std::string& stdout_path = "") {
    const std::string out_path = stdout_path.empty() ? dir + "/stdout.txt" : stdout_path;
    const std::string err_path = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq + 1 == e.size())
                unsetenv(e.substr(0, eq).c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    // A guard against a hang, not a timing: a program still running after
    // two minutes is killed and the run fails.
    bool hung = false;
    for (int waited_ms = 0; pid > 0; waited_ms += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0) break;
        if (waited_ms >= 120000 && !hung) {
            hung = true;
            kill(pid, SIGKILL);
        }
        usleep(10000);
    }
    if (stdout_path.empty()) r.out = read_text(out_path);
    r.err = read_text(err_path);
    if (hung) r.err += "\n(killed: still running after two minutes)\n";
    return r;
}

// The environment of every GStreamer program here: the plugin directory, a
// registry of the test's own, and in sanitized builds the sanitizer runtime
// loaded first. Leak checking is left off in those programs (GStreamer keeps
// its caches to the end); the leaks tracer test checks the element's
// objects instead.
std::vector<std::string> gst_env(const std::string& dir,
                                 const std::string& plugin_dir = VANTREL_GST_PLUGIN_BUILD_DIR) {
    std::vector<std::string> env = {"GST_PLUGIN_PATH=" + plugin_dir,
                                    "GST_REGISTRY=" + dir + "/registry.bin",
                                    "GST_DEBUG=", "GST_TRACERS="};
    const std::string preload = VANTREL_GST_PRELOAD;
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        env.push_back("ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1");
    }
    return env;
}

class Gst : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("gst-launch-1.0") || !have_program("gst-inspect-1.0"))
            GTEST_SKIP() << "the GStreamer programs are not installed";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = temp_dir(name);
    }

    // gst-launch-1.0 with a pipeline given as words; fails the test when it
    // exits non-zero or prints anything on standard error.
    void launch(const std::vector<std::string>& pipeline, const std::string& stdout_path = "") {
        std::vector<std::string> args = {"gst-launch-1.0", "-q"};
        args.insert(args.end(), pipeline.begin(), pipeline.end());
        const Result r = run(dir, args, gst_env(dir), stdout_path);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err, "") << "gst-launch-1.0 printed on standard error";
    }

    // The vantrel program on a file, failing the test on a non-zero exit.
    void vantrel(const std::vector<std::string>& args, const std::string& stdout_path = "") {
        std::vector<std::string> all = {VANTREL_BIN};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("-silent");
        const Result r = run(dir, all, {}, stdout_path);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string dir;
};

// audiotestsrc's sine of a known volume, at the given raw caps.
std::vector<std::string> sine_source(int buffers, int samples, const std::string& caps,
                                     double volume = 0.5) {
    char v[32];
    std::snprintf(v, sizeof v, "volume=%g", volume);
    return {"audiotestsrc",
            "num-buffers=" + std::to_string(buffers),
            "samplesperbuffer=" + std::to_string(samples),
            "wave=sine",
            "freq=440",
            v,
            "!",
            caps};
}

std::string raw_caps(const std::string& format, int rate, int channels) {
    return "audio/x-raw,format=" + format + ",rate=" + std::to_string(rate) +
           ",channels=" + std::to_string(channels) + ",layout=interleaved";
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(to - from));
}

// Every channel of `d` holds the sine at `volume` of full scale (a
// sine's RMS is its amplitude over the square root of two), away from
// the first and last 2048 samples.
void expect_sine_level(const DecodeResult& d, double volume) {
    const double expected = volume * 32767.0 / std::sqrt(2.0);
    const size_t n = d.samples_per_channel();
    ASSERT_GT(n, 8192u);
    for (int c = 0; c < d.channels; ++c) {
        const double level = rms(d.channel(c), 2048, n - 2048);
        EXPECT_NEAR(level, expected, expected * 0.03) << "channel " << c;
    }
}

// The stream starts with its header frame right after any ID3v2 tag, and
// the gapless fields account for every decoded sample.
void expect_header_frame(const std::vector<uint8_t>& mp3, size_t samples) {
    const HeaderFrameView h = read_header_frame(mp3);
    ASSERT_TRUE(h.found) << h.error;
    EXPECT_EQ(h.offset, id3v2_length(mp3));
    EXPECT_TRUE(h.tag_crc_ok);
    EXPECT_TRUE(h.music_crc_ok);
    EXPECT_EQ(h.bytes, mp3.size() - h.offset);
    const DecodeResult all = decode_mp3_bytes(mp3);
    ASSERT_TRUE(all.ok) << all.diagnostics;
    EXPECT_EQ(h.frames, all.frames);
    EXPECT_EQ(size_t(h.delay) + samples + size_t(h.padding), all.samples_per_channel());
}

TEST_F(Gst, InspectFindsTheElementAndItsProperties) {
    const Result r = run(dir, {"gst-inspect-1.0", "vantrelenc"}, gst_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* want :
         {"Vantrel MP3 encoder", "Codec/Encoder/Audio", "GstTagSetter", "S16LE", "F32LE",
          "audio/mpeg", "mpegversion: 1", "layer: 3", "bitrate ", "vbr-quality ", "hq ", "mode ",
          "Default: 0", "Default: -1, \"auto\"", "joint-stereo", "mid-side",
          VANTREL_GST_PLUGIN_BUILD_DIR "/libgstvantrel.so"})
        EXPECT_NE(r.out.find(want), std::string::npos) << "no '" << want << "' in\n" << r.out;
}

struct PipelineCase {
    const char* name;
    const char* format;  // of the raw caps
    int rate, channels;
    std::vector<std::string> properties;  // of vantrelenc
    std::vector<std::string> options;     // the same for the vantrel program
    int buffers, samples;                 // num-buffers, samplesperbuffer
    int out_rate, out_channels;
};

const PipelineCase kPipelines[] = {
    {"s16_stereo_cbr", "S16LE", 44100, 2, {"bitrate=128"}, {"-b", "128"}, 50, 1000, 44100, 2},
    {"f32_stereo_cbr", "F32LE", 44100, 2, {"bitrate=192"}, {"-b", "192"}, 40, 1111, 44100, 2},
    {"s16_mono_mpeg2", "S16LE", 22050, 1, {"bitrate=64"}, {"-b", "64"}, 30, 777, 22050, 1},
    {"f32_mono_vbr", "F32LE", 24000, 1, {"vbr-quality=3"}, {"-v", "3"}, 30, 1000, 24000, 1},
    {"s16_stereo_vbr", "S16LE", 48000, 2, {"vbr-quality=2"}, {"-v", "2"}, 40, 1024, 48000, 2},
    {"s16_hq_mixed_to_mono",
     "S16LE",
     32000,
     2,
     {"bitrate=96", "hq=true", "mode=mono"},
     {"-b", "96", "-hq", "-m", "m"},
     20,
     1500,
     32000,
     1},
    {"s16_dual_channel",
     "S16LE",
     16000,
     2,
     {"bitrate=48", "mode=dual-channel"},
     {"-b", "48", "-m", "d"},
     20,
     1000,
     16000,
     2},
    // The extension's rates: MPEG-2.5 frames, cut as the others.
    {"s16_mono_mpeg25", "S16LE", 8000, 1, {"bitrate=16"}, {"-b", "16"}, 20, 800, 8000, 1},
    {"s16_stereo_mpeg25_vbr",
     "S16LE",
     11025,
     2,
     {"vbr-quality=4"},
     {"-v", "4"},
     20,
     1000,
     11025,
     2},
    {"f32_stereo_mpeg25", "F32LE", 12000, 2, {"bitrate=48"}, {"-b", "48"}, 20, 1200, 12000, 2},
    // Quality 9 encodes 44.1 kHz input at 32 kHz, as the program does.
    {"s16_vbr_resampled", "S16LE", 44100, 2, {"vbr-quality=9"}, {"-v", "9"}, 30, 1470, 32000, 2},
};

// Test names and failure messages name the case.
void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.name;
}

class Pipelines : public Gst, public ::testing::WithParamInterface<PipelineCase> {};

// audiotestsrc ! caps ! vantrelenc ! filesink: libmpg123 gives back exactly
// the samples pushed, at their level, and for 16-bit input the file is the
// one the program makes of the same audio in a WAVE file.
TEST_P(Pipelines, DecodeToThePushedSamples) {
    const PipelineCase& c = GetParam();
    const std::string caps = raw_caps(c.format, c.rate, c.channels);
    const std::string mp3_path = dir + "/out.mp3";
    std::vector<std::string> p = sine_source(c.buffers, c.samples, caps);
    p.insert(p.end(), {"!", "vantrelenc"});
    p.insert(p.end(), c.properties.begin(), c.properties.end());
    p.insert(p.end(), {"!", "filesink", "location=" + mp3_path});
    ASSERT_NO_FATAL_FAILURE(launch(p));
    const std::vector<uint8_t> mp3 = read_file(mp3_path);

    const DecodeResult d = decode_mp3_gapless(mp3);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.out_rate);
    EXPECT_EQ(d.channels, c.out_channels);
    const size_t pushed = size_t(c.buffers) * size_t(c.samples);
    const size_t expected = c.out_rate == c.rate ? pushed : 0;
    if (expected != 0) {
        EXPECT_EQ(d.samples_per_channel(), expected);
    } else {
        // Resampled: the output rate's length of the same duration.
        const double at_out = double(pushed) * c.out_rate / c.rate;
        EXPECT_NEAR(double(d.samples_per_channel()), at_out, 1.0);
    }
    expect_sine_level(d, 0.5);
    expect_header_frame(mp3, d.samples_per_channel());

    if (std::string(c.format) == "S16LE") {
        const std::string wav = dir + "/in.wav";
        std::vector<std::string> w = sine_source(c.buffers, c.samples, caps);
        w.insert(w.end(), {"!", "wavenc", "!", "filesink", "location=" + wav});
        ASSERT_NO_FATAL_FAILURE(launch(w));
        std::vector<std::string> args = {wav, dir + "/cli.mp3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_NO_FATAL_FAILURE(vantrel(args));
        EXPECT_TRUE(mp3 == read_file(dir + "/cli.mp3"))
            << "the element's stream differs from the program's";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pipelines, ::testing::ValuesIn(kPipelines),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams of a sample, a few samples or many one-sample buffers: every
// frame's samples are accounted for at the edges of the encoder delay too.
TEST_F(Gst, ShortStreamsAndTinyBuffersDecodeExactly) {
    const struct {
        int buffers, samples;
    } cases[] = {{1, 1}, {1, 2}, {1, 1152}, {2, 1689}, {3000, 1}};
    const std::string caps = raw_caps("S16LE", 44100, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.buffers) + " buffers of " + std::to_string(c.samples));
        const std::string mp3_path = dir + "/short.mp3";
        std::vector<std::string> p = sine_source(c.buffers, c.samples, caps);
        p.insert(p.end(), {"!", "vantrelenc", "!", "filesink", "location=" + mp3_path});
        ASSERT_NO_FATAL_FAILURE(launch(p));
        const std::vector<uint8_t> mp3 = read_file(mp3_path);
        const DecodeResult d = decode_mp3_gapless(mp3);
        ASSERT_TRUE(d.ok) << d.diagnostics;
        const size_t pushed = size_t(c.buffers) * size_t(c.samples);
        EXPECT_EQ(d.samples_per_channel(), pushed);
        expect_header_frame(mp3, pushed);

        const std::string wav = dir + "/short.wav";
        std::vector<std::string> w = sine_source(c.buffers, c.samples, caps);
        w.insert(w.end(), {"!", "wavenc", "!", "filesink", "location=" + wav});
        ASSERT_NO_FATAL_FAILURE(launch(w));
        ASSERT_NO_FATAL_FAILURE(vantrel({wav, dir + "/short_cli.mp3"}));
        EXPECT_TRUE(mp3 == read_file(dir + "/short_cli.mp3"))
            << "the element's stream differs from the program's";
    }
}

// ffprobe's view of the ID3v2 tag of `path`: field name to value.
std::map<std::string, std::string> probe_tags(const std::string& dir, const std::string& path) {
    const Result r = run(dir,
                         {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                          "default=noprint_wrappers=1", path},
                         {});
    std::map<std::string, std::string> tags;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "ffprobe complained";
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        const size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        at = end + 1;
    }
    return tags;
}

// Tags from upstream (taginject) become the ID3v2 tag before the header
// frame, which still goes in its place: the length stays exact.
TEST_F(Gst, UpstreamTagsAreWrittenBeforeTheHeaderFrame) {
    if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const std::string caps = raw_caps("S16LE", 44100, 2);
    const std::string mp3_path = dir + "/tags.mp3";
    const std::string tags =
        "tags=\"title=\\\"Über den Wolken\\\",artist=\\\"Some Band\\\",album=Live,"
        "genre=Jazz,comment=\\\"first take\\\",album-artist=\\\"Various Artists\\\","
        "composer=Someone,track-number=(uint)3,track-count=(uint)12,"
        "datetime=(GstDateTime)2021-05-04\"";
    std::vector<std::string> p = sine_source(40, 1000, caps);
    p.insert(p.end(),
             {"!", "taginject", tags, "!", "vantrelenc", "!", "filesink", "location=" + mp3_path});
    ASSERT_NO_FATAL_FAILURE(launch(p));
    const std::vector<uint8_t> mp3 = read_file(mp3_path);
    ASSERT_GT(id3v2_length(mp3), 0u);

    std::map<std::string, std::string> got = probe_tags(dir, mp3_path);
    const std::map<std::string, std::string> want = {{"title", "Über den Wolken"},
                                                     {"artist", "Some Band"},
                                                     {"album", "Live"},
                                                     {"genre", "Jazz"},
                                                     {"comment", "first take"},
                                                     {"album_artist", "Various Artists"},
                                                     {"composer", "Someone"},
                                                     {"track", "3/12"},
                                                     {"date", "2021"}};
    for (const auto& [key, value] : want) EXPECT_EQ(got[key], value) << key;
    // The tag's gapless comment was written again with the true count.
    char count[24];
    std::snprintf(count, sizeof count, " %016X ", 40u * 1000u);
    EXPECT_NE(got["iTunSMPB"].find(count), std::string::npos) << got["iTunSMPB"];

    const DecodeResult d = decode_mp3_gapless(mp3);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), 40u * 1000u);
    expect_header_frame(mp3, d.samples_per_channel());

    // The program given the same audio and fields writes the same file.
    const std::string wav = dir + "/in.wav";
    std::vector<std::string> w = sine_source(40, 1000, caps);
    w.insert(w.end(), {"!", "wavenc", "!", "filesink", "location=" + wav});
    ASSERT_NO_FATAL_FAILURE(launch(w));
    ASSERT_NO_FATAL_FAILURE(vantrel({wav,    dir + "/cli.mp3",
                                     "--tt", "Über den Wolken",
                                     "--ta", "Some Band",
                                     "--tl", "Live",
                                     "--tg", "Jazz",
                                     "--tc", "first take",
                                     "--tv", "TPE2=Various Artists",
                                     "--tv", "TCOM=Someone",
                                     "--ty", "2021",
                                     "--tn", "3/12"}));
    EXPECT_TRUE(mp3 == read_file(dir + "/cli.mp3")) << "differs from the program's file";
}

// An application's tags set through GstTagSetter meet upstream's by the
// setter's merge mode, the application's being the old ones, as tag
// muxers take them.
TEST_F(Gst, ApplicationTagsMergeWithUpstreamByTheSettersMode) {
    if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const struct {
        const char* mode;
        const char *title, *artist, *album;  // "" where the field is absent
    } cases[] = {
        {"keep", "Application title", "Application artist", "Upstream album"},
        {"replace", "Upstream title", "Application artist", "Upstream album"},
        {"keep-all", "Application title", "Application artist", ""},
        {"replace-all", "Upstream title", "", "Upstream album"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string mp3_path = dir + "/app_" + c.mode + ".mp3";
        const Result r = run(dir, {VANTREL_GST_TAG_SETTER_APP, mp3_path, c.mode}, gst_env(dir));
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> got = probe_tags(dir, mp3_path);
        EXPECT_EQ(got["title"], c.title);
        EXPECT_EQ(got["artist"], c.artist);
        EXPECT_EQ(got["album"], c.album);
        const DecodeResult d = decode_mp3_gapless(read_file(mp3_path));
        ASSERT_TRUE(d.ok) << d.diagnostics;
        EXPECT_EQ(d.samples_per_channel(), 44000u);
    }
}

// A picture the application sets (GST_TAG_IMAGE, front cover) becomes the
// stream's cover: ffmpeg takes the same PNG back out of the file.
TEST_F(Gst, ApplicationPictureBecomesTheCover) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<uint8_t> png = png_image(16, 8);
    write_file(dir + "/cover.png", png);
    const std::string mp3_path = dir + "/cover.mp3";
    const Result r =
        run(dir, {VANTREL_GST_TAG_SETTER_APP, mp3_path, "keep", dir + "/cover.png"}, gst_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const Result out = run(dir,
                           {"ffmpeg", "-nostdin", "-v", "error", "-i", mp3_path, "-an", "-c:v",
                            "copy", "-f", "image2", dir + "/out.png"},
                           {});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(read_file(dir + "/out.png") == png) << "the cover is not the picture set";
    const DecodeResult d = decode_mp3_gapless(read_file(mp3_path));
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), 44000u);
}

// filesrc ! flacparse ! flacdec ! audioconvert ! vantrelenc ! filesink, from
// a FLAC file with tags made by GStreamer's own FLAC encoder.
TEST_F(Gst, FlacFileWithTagsEncodesToTheSameSamples) {
    const std::string caps = raw_caps("S16LE", 44100, 2);
    const std::string flac = dir + "/in.flac";
    const std::string mp3_path = dir + "/from_flac.mp3";
    std::vector<std::string> make = sine_source(50, 1024, caps, 0.25);
    make.insert(make.end(),
                {"!", "taginject", "tags=\"title=\\\"From FLAC\\\",artist=\\\"Flac Artist\\\"\"",
                 "!", "flacenc", "!", "filesink", "location=" + flac});
    ASSERT_NO_FATAL_FAILURE(launch(make));
    ASSERT_NO_FATAL_FAILURE(
        launch({"filesrc", "location=" + flac, "!", "flacparse", "!", "flacdec", "!",
                "audioconvert", "!", "vantrelenc", "!", "filesink", "location=" + mp3_path}));
    const std::vector<uint8_t> mp3 = read_file(mp3_path);
    const DecodeResult d = decode_mp3_gapless(mp3);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.samples_per_channel(), 50u * 1024u);
    expect_sine_level(d, 0.25);
    expect_header_frame(mp3, d.samples_per_channel());
    if (have_program("ffprobe")) {
        std::map<std::string, std::string> got = probe_tags(dir, mp3_path);
        EXPECT_EQ(got["title"], "From FLAC");
        EXPECT_EQ(got["artist"], "Flac Artist");
    }
}

// Into a pipe nothing can be written over at the end: the stream starts
// with its first audio frame, as the program's on standard output does.
TEST_F(Gst, NotSeekableDownstreamGetsNoHeaderFrame) {
    const std::string caps = raw_caps("S16LE", 44100, 2);
    const std::string mp3_path = dir + "/piped.mp3";
    std::vector<std::string> p = sine_source(30, 1000, caps);
    p.insert(p.end(), {"!", "vantrelenc", "bitrate=160", "!", "fdsink", "fd=1"});
    std::string command = "gst-launch-1.0 -q";
    for (const std::string& w : p) command += " '" + w + "'";
    command += " | cat > '" + mp3_path + "'";
    const Result r = run(dir, {"sh", "-c", command}, gst_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    const std::vector<uint8_t> mp3 = read_file(mp3_path);
    ASSERT_GT(mp3.size(), 4u);
    EXPECT_EQ(mp3[0], 0xFF) << "the stream does not start with a frame";
    EXPECT_FALSE(read_header_frame(mp3).found);
    const DecodeResult d = decode_mp3_bytes(mp3);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), d.frames * 1152u);
    EXPECT_GE(d.samples_per_channel(), 30u * 1000u);

    const std::string wav = dir + "/in.wav";
    std::vector<std::string> w = sine_source(30, 1000, caps);
    w.insert(w.end(), {"!", "wavenc", "!", "filesink", "location=" + wav});
    ASSERT_NO_FATAL_FAILURE(launch(w));
    const Result cli = run(dir,
                           {"sh", "-c",
                            std::string("'") + VANTREL_BIN + "' '" + wav +
                                "' - -b 160 -silent | cat > '" + dir + "/cli.mp3'"},
                           {});
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_TRUE(mp3 == read_file(dir + "/cli.mp3")) << "differs from the program's stdout";
}

// Nanoseconds of a "0:00:01.234567890" time as fakesink prints it.
int64_t parse_time(const std::string& t) {
    unsigned h = 0, m = 0, s = 0, ns = 0;
    if (std::sscanf(t.c_str(), "%u:%u:%u.%u", &h, &m, &s, &ns) != 4) return -1;
    return ((int64_t(h) * 60 + m) * 60 + s) * 1000000000LL + ns;
}

// The buffers' timestamps follow the input: the first starts at the first
// input sample, each begins where the one before ended, and together they
// last exactly as long as the input (the encoder delay and the padding
// take no time).
TEST_F(Gst, TimestampsCoverTheInputExactly) {
    const std::string caps = raw_caps("S16LE", 44100, 2);
    std::vector<std::string> p = {"gst-launch-1.0", "-v"};
    const std::vector<std::string> src = sine_source(25, 1000, caps);
    p.insert(p.end(), src.begin(), src.end());
    p.insert(p.end(), {"!", "vantrelenc", "!", "fakesink", "silent=false"});
    const Result r = run(dir, p, gst_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int64_t> pts, duration;
    size_t at = 0;
    while ((at = r.out.find("chain   ******* (fakesink0:sink)", at)) != std::string::npos) {
        const size_t p_at = r.out.find("pts: ", at);
        const size_t d_at = r.out.find("duration: ", at);
        ASSERT_NE(p_at, std::string::npos);
        ASSERT_NE(d_at, std::string::npos);
        pts.push_back(parse_time(r.out.substr(p_at + 5, 17)));
        duration.push_back(parse_time(r.out.substr(d_at + 10, 17)));
        at = d_at;
    }
    ASSERT_GE(pts.size(), 10u) << r.out;
    EXPECT_EQ(pts.front(), 0);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i], pts[i - 1] + duration[i - 1]) << "buffer " << i;
    const int64_t end = pts.back() + duration.back();
    EXPECT_EQ(end, 25000LL * 1000000000LL / 44100);
}

// A bitrate of no MPEG version fails with the library's text; one that
// only the other version has is replaced by the nearest, with the
// program's note as the element's warning.
TEST_F(Gst, BitratesOutsideTheVersion) {
    const std::vector<std::string> src = sine_source(10, 1000, raw_caps("S16LE", 22050, 2));
    // The refused bitrate runs where the first error ends the run: gst-launch-1.0
    // itself now and then hangs when the element's error and the source's come
    // together while the pipeline prerolls.
    const auto pipeline = [&](const std::string& runner, const std::string& bitrate) {
        std::vector<std::string> p = {runner};
        p.insert(p.end(), src.begin(), src.end());
        p.insert(p.end(), {"!", "vantrelenc", "bitrate=" + bitrate, "!", "filesink",
                           "location=" + dir + "/out.mp3"});
        return run(dir, p, gst_env(dir));
    };
    const Result bad = pipeline(VANTREL_GST_PIPELINE_APP, "33");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE((bad.out + bad.err).find("Illegal output bitrate"), std::string::npos)
        << bad.out << bad.err;

    const Result replaced = pipeline("gst-launch-1.0", "320");
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE((replaced.out + replaced.err).find("WARNING"), std::string::npos);
    EXPECT_NE((replaced.out + replaced.err).find("-b 320: 160 kbps"), std::string::npos)
        << replaced.out << replaced.err;
    const std::vector<uint8_t> mp3 = read_file(dir + "/out.mp3");
    EXPECT_EQ(read_header_frame(mp3).bitrate_kbps, 160);
    const DecodeResult d = decode_mp3_gapless(mp3);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), 10000u);
}

// GStreamer's leaks tracer finds no buffer, event, caps or tag list of the
// element alive at the end.
TEST_F(Gst, LeaksTracerFindsNothingAlive) {
    std::vector<std::string> p = {"gst-launch-1.0", "-q"};
    const std::vector<std::string> src = sine_source(20, 1000, raw_caps("S16LE", 44100, 2));
    p.insert(p.end(), src.begin(), src.end());
    p.insert(p.end(), {"!", "taginject", "tags=\"title=Leak,artist=Check\"", "!", "vantrelenc", "!",
                       "filesink", "location=" + dir + "/leak.mp3"});
    std::vector<std::string> env = gst_env(dir);
    env.push_back("GST_TRACERS=leaks");
    env.push_back("GST_DEBUG=GST_TRACER:7");
    env.push_back("GST_DEBUG_NO_COLOR=1");
    const Result r = run(dir, p, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // The tracer's record format names the field; a leaked object fills it.
    EXPECT_NE(r.err.find("object-alive, type-name=(string)%s"), std::string::npos)
        << "the tracer did not run:\n"
        << r.err;
    EXPECT_EQ(r.err.find("object-alive, type-name=(string)G"), std::string::npos) << r.err;
}

// `cmake --install` puts the plugin under the prefix, where gst-inspect-1.0
// finds it with GST_PLUGIN_PATH, and the installed plugin encodes.
TEST_F(Gst, InstalledPluginIsFoundAndEncodes) {
    const std::string prefix = dir + "/prefix";
    const Result install =
        run(dir, {VANTREL_CMAKE, "--install", VANTREL_BUILD_DIR, "--prefix", prefix}, {});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string plugin_dir = prefix + "/" + VANTREL_GST_PLUGIN_DIR;
    const std::string plugin = plugin_dir + "/libgstvantrel.so";
    ASSERT_EQ(access(plugin.c_str(), R_OK), 0) << "not installed: " << plugin;

    std::vector<std::string> env = gst_env(dir, plugin_dir);
    env.push_back("LD_LIBRARY_PATH=");
    const Result inspect = run(dir, {"gst-inspect-1.0", "vantrelenc"}, env);
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_NE(inspect.out.find(plugin), std::string::npos) << inspect.out;

    const std::string mp3_path = dir + "/installed.mp3";
    std::vector<std::string> p = {"gst-launch-1.0", "-q"};
    const std::vector<std::string> src = sine_source(20, 1000, raw_caps("S16LE", 44100, 2));
    p.insert(p.end(), src.begin(), src.end());
    p.insert(p.end(), {"!", "vantrelenc", "!", "filesink", "location=" + mp3_path});
    const Result r = run(dir, p, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const DecodeResult d = decode_mp3_gapless(read_file(mp3_path));
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), 20u * 1000u);
}

}  // namespace
}  // namespace vantrel::test

// The program on the inputs people have: every format is made by libsndfile
// itself, encoded, decoded by libmpg123 and checked for level and length;
// standard input gives the same stream as the file; more than two channels
// are mixed down with the stated gains; damaged or unreadable inputs are
// refused at start with a reason and nothing written; the input's tags are
// kept for the output's tag.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/encoder.h"
#include "support/cli.h"
#include "support/decoder.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDelay = 1689;  // decoded lag of the encoder (INFO_ENCODER_DELAY)
constexpr double kMinus6dB = 0.50118723;

// One tone per source channel, each at its own frequency and amplitude
// (relative to full scale).
struct Tone {
    double freq, amplitude;
};

bool make_sound_file(const std::string& path, int format, int rate, const std::vector<Tone>& tones,
                     int frames, bool tagged = false) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = int(tones.size());
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    if (tagged) {
        sf_set_string(sf, SF_STR_TITLE, "Night Train");
        sf_set_string(sf, SF_STR_ARTIST, "The Sleepers");
        sf_set_string(sf, SF_STR_ALBUM, "Platforms");
        sf_set_string(sf, SF_STR_TRACKNUMBER, "4");
        sf_set_string(sf, SF_STR_DATE, "1987");
        sf_set_string(sf, SF_STR_GENRE, "Blues");
        sf_set_string(sf, SF_STR_COMMENT, "first take");
    }
    const size_t ch = tones.size();
    std::vector<double> buf(size_t(frames) * ch);
    for (int f = 0; f < frames; ++f)
        for (size_t c = 0; c < ch; ++c)
            buf[size_t(f) * ch + c] =
                tones[c].amplitude * std::sin(2 * M_PI * tones[c].freq * f / rate);
    const bool ok = sf_writef_double(sf, buf.data(), frames) == frames;
    sf_close(sf);
    return ok;
}

// Amplitude of the tone at `freq` in `x` (relative to full scale), over
// whole periods from `from` on.
double tone_amplitude(const std::vector<int16_t>& x, int rate, double freq, size_t from,
                      size_t count) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 2 * M_PI * freq * double(i) / rate;
        acc += double(x[from + i]) * std::complex<double>(std::cos(w), -std::sin(w));
    }
    return 2.0 * std::abs(acc) / double(count) / 32768.0;
}

double db(double amplitude) {
    return 20 * std::log10(std::max(amplitude, 1e-9));
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// A RIFF image with a JUNK chunk of `junk` bytes right after the RIFF header,
// so that a pipe has to be held longer before its header is decided.
std::vector<uint8_t> with_junk(const std::vector<uint8_t>& riff, size_t junk) {
    std::vector<uint8_t> out(riff.size() + 8 + junk, 0);
    std::copy(riff.begin(), riff.begin() + 12, out.begin());
    std::memcpy(out.data() + 12, "JUNK", 4);
    for (int i = 0; i < 4; ++i) out[16 + size_t(i)] = uint8_t(junk >> (8 * i));
    std::copy(riff.begin() + 12, riff.end(), out.begin() + long(20 + junk));
    const uint32_t size = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(size >> (8 * i));
    return out;
}

// ---- Formats ------------------------------------------------------------------

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;  // 1 or 2
};

class InputFormat : public ::testing::TestWithParam<FormatCase> {};

// A -6 dBFS tone decodes at -6 dB, every input sample comes out, and the
// stream decodes cleanly.
TEST_P(InputFormat, EncodesAtTheLevelAndLengthOfTheInput) {
    const FormatCase& c = GetParam();
    const std::string dir = temp_dir(std::string("informat_") + c.name);
    const std::string in = dir + "/in." + c.name, out = dir + "/out.mp3";
    const int frames = c.rate;  // one second
    const std::vector<Tone> tones(size_t(c.channels), Tone{1000.0, kMinus6dB});
    ASSERT_TRUE(make_sound_file(in, c.format, c.rate, tones, frames)) << sf_strerror(nullptr);

    const CliResult r = run_vantrel({in, out, "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "downmixed")) << r.err;
    const DecodeResult d = decode_mp3_file(out);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    EXPECT_GE(d.samples_per_channel(), size_t(frames + kDelay));
    EXPECT_LE(d.samples_per_channel(), size_t(frames + kDelay + 2 * 1152));
    for (int ch = 0; ch < c.channels; ++ch) {
        const double level = db(tone_amplitude(d.channel(ch), c.rate, 1000.0,
                                               size_t(kDelay + c.rate / 4), size_t(c.rate / 2)));
        EXPECT_NEAR(level, -6.0, 0.5) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InputFormat,
    ::testing::Values(FormatCase{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2},
                      FormatCase{"double_wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 1},
                      FormatCase{"float_wavex", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100, 2},
                      FormatCase{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 44100, 2},
                      FormatCase{"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 48000, 2},
                      FormatCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 44100, 2},
                      FormatCase{"aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 32000, 1},
                      FormatCase{"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
                      FormatCase{"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1},
                      FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
                      FormatCase{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2},
                      FormatCase{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, 2},
                      FormatCase{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 22050, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Standard input -------------------------------------------------------------

struct PipeCase {
    const char* name;
    int format;  // libsndfile format of the input; 0: a native 16-bit PCM WAVE
    int channels;
    size_t junk;  // bytes of a JUNK chunk put before the audio (WAVE only)
};

class PipedInput : public ::testing::TestWithParam<PipeCase> {};

// Read from a pipe, every input gives the bytes it gives as a file: the
// native reader loses nothing of what was looked at to decide, and the rest
// is copied whole for libsndfile, long headers included.
TEST_P(PipedInput, GivesTheSameStreamAsTheFile) {
    const PipeCase& c = GetParam();
    const std::string dir = temp_dir(std::string("inpipe_") + c.name);
    const std::string in = dir + "/in.snd";
    const std::vector<Tone> tones(size_t(c.channels), Tone{440.0, 0.3});
    if (c.format == 0)
        write_wav(in, chord(44100, 2, 1.0), 44100, 2);
    else
        ASSERT_TRUE(make_sound_file(in, c.format, 44100, tones, 44100));
    if (c.junk) write_file(in, with_junk(read_file(in), c.junk));

    const CliResult file = run_vantrel({in, dir + "/file.mp3", "-silent"});
    ASSERT_EQ(file.exit_status, 0) << file.err;
    const CliResult pipe = run_vantrel({"-", dir + "/pipe.mp3", "-silent"}, as_text(read_file(in)));
    ASSERT_EQ(pipe.exit_status, 0) << pipe.err;
    const std::vector<uint8_t> bytes = read_file(dir + "/pipe.mp3");
    EXPECT_EQ(bytes, read_file(dir + "/file.mp3"));
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), size_t(44100 + kDelay));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, PipedInput,
    ::testing::Values(PipeCase{"pcm_wav", 0, 2, 0},
                      PipeCase{"pcm_wav_long_header", 0, 2, (size_t(3) << 20) / 2},
                      PipeCase{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0},
                      PipeCase{"float_wav_long_header", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                               (size_t(3) << 20) / 2},
                      PipeCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 0},
                      PipeCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 0},
                      PipeCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 0},
                      PipeCase{"six_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Downmix -----------------------------------------------------------------------

// 5.1 in the usual WAVE order, each channel its own tone at -6 dBFS.
const std::vector<Tone> kSurround = {{500, kMinus6dB}, {700, kMinus6dB},  {1000, kMinus6dB},
                                     {80, kMinus6dB},  {1300, kMinus6dB}, {1700, kMinus6dB}};

struct DownmixCase {
    const char* name;
    const char* mode;  // -m value
    const char* note;  // expected in the start report
    // Expected level in dB of each source tone in output channel 0; NAN:
    // absent (40 dB or more below).
    double left[6];
};

// Fronts at full weight, centre and surrounds 3 dB lower, LFE dropped; all
// of it scaled by 1 / (1 + 2 * 0.7071) so that nothing can clip.
constexpr double kFront = -6.0 - 7.6555;
constexpr double kSide = kFront - 3.0103;

class Downmix : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(Downmix, SixChannelsMixWithTheStatedGains) {
    const DownmixCase& c = GetParam();
    const std::string dir = temp_dir(std::string("indownmix_") + c.name);
    const std::string in = dir + "/surround.wav", out = dir + "/out.mp3";
    ASSERT_TRUE(make_sound_file(in, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, kSurround, 48000));
    const CliResult r = run_vantrel({in, out, "-silent", "-m", c.mode, "-b", "192"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.note)) << r.err;
    const DecodeResult d = decode_mp3_file(out);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), size_t(48000 + kDelay));
    const std::vector<int16_t> left = d.channel(0);
    for (size_t t = 0; t < kSurround.size(); ++t) {
        const double level =
            db(tone_amplitude(left, 48000, kSurround[t].freq, kDelay + 12000, 24000));
        if (std::isnan(c.left[t]))
            EXPECT_LT(level, kFront - 40) << kSurround[t].freq << " Hz";
        else
            EXPECT_NEAR(level, c.left[t], 0.5) << kSurround[t].freq << " Hz";
    }
    if (d.channels == 2) {  // the mirror image on the right
        const std::vector<int16_t> right = d.channel(1);
        EXPECT_NEAR(db(tone_amplitude(right, 48000, 700, kDelay + 12000, 24000)), kFront, 0.5);
        EXPECT_NEAR(db(tone_amplitude(right, 48000, 1700, kDelay + 12000, 24000)), kSide, 0.5);
        EXPECT_LT(db(tone_amplitude(right, 48000, 500, kDelay + 12000, 24000)), kFront - 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Downmix,
    ::testing::Values(
        DownmixCase{"stereo",
                    "s",
                    "5.1 downmixed to stereo (centre and surrounds -3 dB, LFE dropped)",
                    {kFront, NAN, kSide, NAN, kSide, NAN}},
        // Mono averages the two: a front or surround tone is in one of them only.
        DownmixCase{
            "mono",
            "m",
            "5.1 downmixed to mono (centre and surrounds -3 dB, LFE dropped)",
            {kFront - 6.0206, kFront - 6.0206, kSide, NAN, kSide - 6.0206, kSide - 6.0206}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----------------------------------------------------------------------

std::vector<uint8_t> flac_bytes(const std::string& dir) {
    const std::string path = dir + "/whole.flac";
    if (!make_sound_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {{440, 0.5}, {660, 0.5}},
                         88200))
        return {};
    std::vector<uint8_t> b = read_file(path);
    fs::remove(path);
    return b;
}

std::vector<uint8_t> truncated_flac(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    b.resize(b.size() / 2);
    return b;
}
std::vector<uint8_t> corrupt_flac(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    for (size_t i = b.size() / 2; i < b.size() / 2 + 300; ++i) b[i] ^= 0xA5;
    return b;
}
std::vector<uint8_t> flac_header_only(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    b.resize(60);
    return b;
}
std::vector<uint8_t> ogg_without_audio(const std::string& dir) {
    const std::string path = dir + "/whole.ogg";
    if (!make_sound_file(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, {{440, 0.5}}, 44100))
        return {};
    std::vector<uint8_t> b = read_file(path);
    fs::remove(path);
    b.resize(4000);  // the headers, no audio page
    return b;
}
std::vector<uint8_t> text(const std::string&) {
    return std::vector<uint8_t>(400, 'x');
}
std::vector<uint8_t> float_no_channels(const std::string&) {
    return wav_bytes(std::vector<uint8_t>(400, 0), 44100, 0, 32, 3);
}
std::vector<uint8_t> nine_channels(const std::string&) {
    return wav_bytes(std::vector<uint8_t>(9 * 2 * 100, 0), 44100, 9, 16);
}
std::vector<uint8_t> float_at_1_hz(const std::string&) {
    return wav_bytes(std::vector<uint8_t>(400, 0), 1, 1, 32, 3);
}
std::vector<uint8_t> float_without_audio(const std::string&) {
    return wav_bytes({}, 44100, 2, 32, 3);
}

struct RefusalCase {
    const char* name;
    std::vector<uint8_t> (*make)(const std::string& dir);
    bool via_stdin;
    const char* reason;  // after "Can't read `name': "
    const char* status;  // the start error
};

class RefusedInput : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedInput, IsAStartErrorThatNamesTheFileAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const std::string dir = temp_dir(std::string("inrefused_") + c.name);
    const std::vector<uint8_t> bytes = c.make(dir);
    ASSERT_FALSE(bytes.empty());
    const std::string in = dir + "/in.snd", out = dir + "/out.mp3";
    CliResult r;
    std::string shown;
    if (c.via_stdin) {
        r = run_vantrel({"stdin", out, "-silent"}, as_text(bytes));
        shown = "stdin";
    } else {
        write_file(in, bytes);
        r = run_vantrel({in, out, "-silent", "-delete"});
        shown = in;
        EXPECT_TRUE(fs::exists(in)) << "-delete removed a refused input";
    }
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Can't read `" + shown + "': " + c.reason)) << r.err;
    EXPECT_TRUE(contains(r.err, c.status)) << r.err;
    EXPECT_FALSE(contains(r.err, "End of encoding")) << r.err;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "in.snd") << "written: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInput,
    ::testing::Values(RefusalCase{"truncated_flac", truncated_flac, false,
                                  "the audio is damaged after", "Illegal wave type"},
                      RefusalCase{"truncated_flac_stdin", truncated_flac, true,
                                  "the audio is damaged after", "Illegal wave type"},
                      RefusalCase{"corrupt_flac", corrupt_flac, false, "the audio is damaged after",
                                  "Illegal wave type"},
                      RefusalCase{"flac_header_only", flac_header_only, false, "",
                                  "Illegal wave type"},
                      RefusalCase{"ogg_without_audio", ogg_without_audio, false,
                                  "not one sample frame can be decoded", "Illegal wave type"},
                      RefusalCase{"unknown_format", text, false,
                                  "File contains data in an unknown format.", "Illegal wave type"},
                      RefusalCase{"unknown_format_stdin", text, true,
                                  "File contains data in an unknown format.", "Illegal wave type"},
                      RefusalCase{"no_channels", float_no_channels, false, "Channel count is zero",
                                  "Illegal wave type"},
                      RefusalCase{"nine_channels", nine_channels, false,
                                  "it has 9 channels (1 to 8 can be read).", "Illegal wave type"},
                      RefusalCase{"rate_1_hz", float_at_1_hz, false,
                                  "its sampling rate, 1 Hz, is outside 8000..192000 Hz.",
                                  "Illegal input sampling frequency"},
                      RefusalCase{"no_audio", float_without_audio, false, "it holds no audio.",
                                  "Illegal wave type"}),
    [](const auto& info) { return std::string(info.param.name); });

// The native reader's refusal of a rate names the file the same way.
TEST(RefusedInputRate, PcmWaveAtAnAbsurdRate) {
    const std::string dir = temp_dir("inrefused_pcm_rate");
    write_file(dir + "/in.wav", wav_bytes(std::vector<uint8_t>(400, 0), 4, 2, 16));
    const CliResult r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(
        contains(r.err, "Can't read `" + dir + "/in.wav': its sampling rate, 4 Hz, is outside"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "Illegal input sampling frequency")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.mp3"));
}

// ---- Tags ----------------------------------------------------------------------------

struct TagCase {
    const char* name;
    int format;
    bool full;    // the format carries album, track, date and genre too
    bool native;  // read by the native WAVE reader
};

class InputTagsKept : public ::testing::TestWithParam<TagCase> {
  protected:
    void SetUp() override { encoder_end(); }
    void TearDown() override { encoder_end(); }

    // Starts an encoding of `path` and returns the tags the encoder holds.
    InputTags start_and_take(const std::string& path, const std::string& out, bool notags) {
        EXPECT_EQ(encoder_init(), ST_OK);
        encoder_set(CFG_INPUT, 0, path.c_str());
        encoder_set(CFG_OUTPUT, 0, out.c_str());
        if (notags) encoder_set(CFG_NO_INPUT_TAGS, 1, nullptr);
        EXPECT_EQ(encoder_start(), ST_OK);
        const Encoder& e = the_encoder();
        kind = e.input.kind;
        InputTags t = encoder_input_tags(e);
        encoder_end();
        return t;
    }
    InputKind kind = InputKind::none;
};

TEST_P(InputTagsKept, FromTheInputUnlessRefused) {
    const TagCase& c = GetParam();
    const std::string dir = temp_dir(std::string("intags_") + c.name);
    const std::string in = dir + "/tagged." + c.name;
    ASSERT_TRUE(make_sound_file(in, c.format, 44100, {{440, 0.3}, {550, 0.3}}, 11025, true));

    const InputTags t = start_and_take(in, dir + "/out.mp3", false);
    EXPECT_EQ(kind, c.native ? InputKind::file : InputKind::sound);
    EXPECT_EQ(t.title, "Night Train");
    EXPECT_EQ(t.artist, "The Sleepers");
    EXPECT_EQ(t.comment, "first take");
    EXPECT_EQ(t.album, c.full ? "Platforms" : "");
    EXPECT_EQ(t.track, c.full ? "4" : "");
    EXPECT_EQ(t.date, c.full ? "1987" : "");
    EXPECT_EQ(t.genre, c.full ? "Blues" : "");

    const InputTags none = start_and_take(in, dir + "/out.mp3", true);
    EXPECT_EQ(none.title, "");
    EXPECT_EQ(none.artist, "");
    EXPECT_EQ(none.comment, "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InputTagsKept,
    ::testing::Values(TagCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, false},
                      TagCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, false},
                      TagCase{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, false},
                      TagCase{"pcm_wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true},
                      TagCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test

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

#include "support/cli.h"
#include "support/decoder.h"
#include "support/signals.h"
#include "support/tag_readers.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Used in two ways: a decoded stream must be at least this much longer than its input for the last
// input sample to be in it, and level measurements start beyond it so that they see the tone and
// not the lag.
constexpr int kDelay = 1689;  // decoded lag of the encoder (INFO_ENCODER_DELAY)
// 10^(-6/20), the factor for -6 dB.
constexpr double kMinus6dB = 0.50118723;

// One tone per source channel, each at its own frequency and amplitude
// (relative to full scale).
struct Tone {
    double freq, amplitude;
};

// Writes `frames` frames of sine tones with one channel per entry of `tones`. Returns false if
// libsndfile can't open the file in this format or takes fewer frames than given, so callers
// assert on it before they use the file.
bool make_sound_file(const std::string& path, int format, int rate, const std::vector<Tone>& tones,
                     int frames, bool tagged = false) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = int(tones.size());
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    // The strings are set before any audio is written, so that containers which keep them ahead of
    // the audio can place them there. The results aren't checked: a format with no room for a
    // field still yields a file, and TagCase::full says what to expect of it.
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
    // Interleaved samples: channel c of frame f is at f * ch + c, so in stereo the right sample of
    // frame 3 is at index 7.
    std::vector<double> buf(size_t(frames) * ch);
    for (int f = 0; f < frames; ++f)
        for (size_t c = 0; c < ch; ++c)
            buf[size_t(f) * ch + c] =
                tones[c].amplitude * std::sin(2 * M_PI * tones[c].freq * f / rate);
    // sf_writef_double counts frames, not single samples, hence the comparison with `frames`. The
    // file is complete only after sf_close, which runs whether or not the write succeeded.
    const bool ok = sf_writef_double(sf, buf.data(), frames) == frames;
    sf_close(sf);
    return ok;
}

// Amplitude of the tone at `freq` in `x` (relative to full scale), over
// whole periods from `from` on.
double tone_amplitude(const std::vector<int16_t>& x, int rate, double freq, size_t from,
                      size_t count) {
    // Correlates the samples with a complex exponential at `freq`, a single bin of a Fourier
    // transform. Over whole periods a sine of amplitude A sums to a magnitude of A * count / 2
    // whatever its phase, so neither the encoder's lag nor the choice of `from` has to line up
    // with the tone.
    std::complex<double> acc = 0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 2 * M_PI * freq * double(i) / rate;
        // There is no bounds check: `from + count` must not exceed the size of `x`. The tests
        // check the decoded length first, or choose a window that ends well before it.
        acc += double(x[from + i]) * std::complex<double>(std::cos(w), -std::sin(w));
    }
    // Undoes the count / 2 of the sum, then scales 16-bit samples to full scale: a sine peaking at
    // 16384 gives 0.5, about -6 dB.
    return 2.0 * std::abs(acc) / double(count) / 32768.0;
}

double db(double amplitude) {
    // The floor of 1e-9 turns complete silence into -180 dB in place of minus infinity, so level
    // comparisons still work on finite numbers.
    return 20 * std::log10(std::max(amplitude, 1e-9));
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

std::string as_text(const std::vector<uint8_t>& b) {
    // Built from the range and not from a C string, so zero bytes in the audio survive on their
    // way to standard input.
    return std::string(b.begin(), b.end());
}

// A RIFF image with a JUNK chunk of `junk` bytes right after the RIFF header,
// so that a pipe has to be held longer before its header is decided.
std::vector<uint8_t> with_junk(const std::vector<uint8_t>& riff, size_t junk) {
    // The new layout is the 12 bytes of "RIFF", size and form type, then 8 bytes of chunk header,
    // `junk` zero bytes, and the rest of the original from offset 20 + junk. `riff` must hold at
    // least 12 bytes, and `junk` must be even, since RIFF chunks are aligned to two bytes and no
    // pad byte is added here.
    std::vector<uint8_t> out(riff.size() + 8 + junk, 0);
    std::copy(riff.begin(), riff.begin() + 12, out.begin());
    std::memcpy(out.data() + 12, "JUNK", 4);
    // Chunk sizes are little-endian: 1572864 is 0x180000 and is stored as 00 00 18 00.
    for (int i = 0; i < 4; ++i) out[16 + size_t(i)] = uint8_t(junk >> (8 * i));
    std::copy(riff.begin() + 12, riff.end(), out.begin() + long(20 + junk));
    // The RIFF size leaves out its own 8 bytes of id and size. It has to be written again because
    // the file has grown by junk + 8 bytes.
    const uint32_t size = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(size >> (8 * i));
    return out;
}

// ---- Formats ------------------------------------------------------------------

struct FormatCase {
    // Serves as the test's name, as part of its directory and as the input's extension. GoogleTest
    // takes only letters, digits and underscores here, and each name must be unique within its
    // suite.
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
    // Both channels of a stereo case carry the same tone, so one expected level holds for every
    // channel.
    const std::vector<Tone> tones(size_t(c.channels), Tone{1000.0, kMinus6dB});
    // With a null handle sf_strerror gives the reason for the last failed open, which is what
    // helps when the installed libsndfile lacks a codec.
    ASSERT_TRUE(make_sound_file(in, c.format, c.rate, tones, frames)) << sf_strerror(nullptr);

    const CliResult r = run_vantrel({in, out, "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Inputs of one or two channels must pass without the mixing note. -silent doesn't hide that
    // note, as the Downmix test finds it with the same option.
    EXPECT_FALSE(contains(r.err, "downmixed")) << r.err;
    const DecodeResult d = decode_mp3_file(out);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.rate, c.rate);
    // Fatal on a mismatch because the loop below reads each of the expected channels.
    ASSERT_EQ(d.channels, c.channels);
    // The decoded length includes the encoder's lag, so all input samples are out only from frames
    // + kDelay on. The upper bound leaves room for 2304 samples of padding: one second at 44100 Hz
    // must decode to between 45789 and 48093 samples per channel.
    EXPECT_GE(d.samples_per_channel(), size_t(frames + kDelay));
    EXPECT_LE(d.samples_per_channel(), size_t(frames + kDelay + 2 * 1152));
    for (int ch = 0; ch < c.channels; ++ch) {
        // Skips the lag and a further quarter second, then measures half a second, which keeps the
        // tone's start and end out of the window. At 44100 Hz that is samples 12714 to 34763, and
        // 22050 samples hold exactly 500 periods of 1000 Hz.
        const double level = db(tone_amplitude(d.channel(ch), c.rate, 1000.0,
                                               size_t(kDelay + c.rate / 4), size_t(c.rate / 2)));
        EXPECT_NEAR(level, -6.0, 0.5) << "channel " << ch;
    }
}

// The cases cover integer, float and lossy codings in mono and stereo at several rates. The Opus
// case has to stay at a rate that codec supports, such as 48000 Hz; 44100 Hz isn't one of them.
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
    // The native case always writes two channels at 44100 Hz and doesn't look at c.channels, so
    // entries with format 0 must say 2.
    if (c.format == 0)
        write_wav(in, chord(44100, 2, 1.0), 44100, 2);
    else
        ASSERT_TRUE(make_sound_file(in, c.format, 44100, tones, 44100));
    // Rewrites the input in place, so that the file run and the pipe run below both see the same
    // long header. with_junk understands RIFF only, so `junk` must stay 0 for the other
    // containers.
    if (c.junk) write_file(in, with_junk(read_file(in), c.junk));

    const CliResult file = run_vantrel({in, dir + "/file.mp3", "-silent"});
    ASSERT_EQ(file.exit_status, 0) << file.err;
    // The name "-" selects standard input, which is fed the exact bytes the first run read from
    // disk.
    const CliResult pipe = run_vantrel({"-", dir + "/pipe.mp3", "-silent"}, as_text(read_file(in)));
    ASSERT_EQ(pipe.exit_status, 0) << pipe.err;
    const std::vector<uint8_t> bytes = read_file(dir + "/pipe.mp3");
    // A byte comparison, so the output must not depend on the input's name or on how it arrived,
    // and encoding must be repeatable.
    EXPECT_EQ(bytes, read_file(dir + "/file.mp3"));
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // Two equal streams could both have lost the same audio; the length check rules that out.
    EXPECT_GE(d.samples_per_channel(), size_t(44100 + kDelay));
}

// The long headers put 1572864 bytes (1.5 MiB) between the RIFF header and the chunks that
// describe the audio, once for the native reader and once for libsndfile. The six channel case
// takes an input that has to be mixed down through the pipe as well.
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

// One output mode with the levels it must give. `left` runs parallel to kSurround: entry t belongs
// to tone t, so both must keep the same order and length.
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
// 3.0103 dB is the factor 0.7071. The left output is 0.4142 * (front + 0.7071 * centre + 0.7071 *
// surround), whose weights add up to 1. A -6 dB tone therefore comes out at -13.66 dB from a front
// channel and at -16.67 dB from the centre or a surround.
constexpr double kSide = kFront - 3.0103;

class Downmix : public ::testing::TestWithParam<DownmixCase> {};

// Each source channel has its own frequency, so the level of a tone in the output shows the gain
// its channel was mixed with, and a missing tone shows that the channel was left out.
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
    // Channel 0 is the left side of a stereo output and the whole of a mono one.
    const std::vector<int16_t> left = d.channel(0);
    for (size_t t = 0; t < kSurround.size(); ++t) {
        // The window is 24000 samples, half a second at 48000 Hz, so any tone at a multiple of 2
        // Hz fills it with whole periods. All the kSurround frequencies are such multiples, which
        // keeps the other five tones out of each measurement; a new frequency must keep to this.
        const double level =
            db(tone_amplitude(left, 48000, kSurround[t].freq, kDelay + 12000, 24000));
        // NAN compares unequal even to itself, so absence is tested with isnan. An absent tone
        // must lie below -53.66 dB, 40 dB under a front tone.
        if (std::isnan(c.left[t]))
            EXPECT_LT(level, kFront - 40) << kSurround[t].freq << " Hz";
        else
            EXPECT_NEAR(level, c.left[t], 0.5) << kSurround[t].freq << " Hz";
    }
    if (d.channels == 2) {  // the mirror image on the right
        const std::vector<int16_t> right = d.channel(1);
        // Only tones that belong to one side are measured here: 700 Hz and 1700 Hz must appear on
        // the right at the front and surround levels, and the left front's 500 Hz must not.
        EXPECT_NEAR(db(tone_amplitude(right, 48000, 700, kDelay + 12000, 24000)), kFront, 0.5);
        EXPECT_NEAR(db(tone_amplitude(right, 48000, 1700, kDelay + 12000, 24000)), kSide, 0.5);
        EXPECT_LT(db(tone_amplitude(right, 48000, 500, kDelay + 12000, 24000)), kFront - 40);
    }
}

// In the mono case averaging halves a tone that is on one side, which is 6.0206 dB: a front tone
// goes from -13.66 to -19.68 dB. The centre is equal in both sides, so its average stays at kSide.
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
    // Two seconds of stereo as a whole, valid FLAC, which the makers below then damage. Gives an
    // empty vector if the file can't be made.
    const std::string path = dir + "/whole.flac";
    if (!make_sound_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {{440, 0.5}, {660, 0.5}},
                         88200))
        return {};
    std::vector<uint8_t> b = read_file(path);
    // The test later insists that its directory holds nothing but in.snd, so the intermediate file
    // has to go.
    fs::remove(path);
    return b;
}

// Keeps the header and the first half of the audio intact, so the damage shows only once decoding
// gets as far as the cut.
std::vector<uint8_t> truncated_flac(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    b.resize(b.size() / 2);
    return b;
}
std::vector<uint8_t> corrupt_flac(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    // XOR with a nonzero value is certain to change each of the 300 bytes. The length stays the
    // same, so this is damage in the middle and not a short file.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 300; ++i) b[i] ^= 0xA5;
    return b;
}
std::vector<uint8_t> flac_header_only(const std::string& dir) {
    std::vector<uint8_t> b = flac_bytes(dir);
    // The FLAC marker and its STREAMINFO block take 42 bytes, so the stream parameters are all
    // there and the file ends soon after them.
    b.resize(60);
    return b;
}
std::vector<uint8_t> ogg_without_audio(const std::string& dir) {
    const std::string path = dir + "/whole.ogg";
    if (!make_sound_file(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, {{440, 0.5}}, 44100))
        return {};
    std::vector<uint8_t> b = read_file(path);
    // Removed for the same reason as in flac_bytes.
    fs::remove(path);
    b.resize(4000);  // the headers, no audio page
    return b;
}
// The unnamed parameter is there to fit the signature of RefusalCase::make. 400 times 'x' matches
// no format's signature.
std::vector<uint8_t> text(const std::string&) {
    return std::vector<uint8_t>(400, 'x');
}
// There are 400 bytes of audio data, so the refusal must come from the channel count of 0 and not
// from a lack of data.
std::vector<uint8_t> float_no_channels(const std::string&) {
    return wav_bytes(std::vector<uint8_t>(400, 0), 44100, 0, 32, 3);
}
std::vector<uint8_t> nine_channels(const std::string&) {
    // 100 frames of nine 16-bit samples, one channel above the limit of 8.
    return wav_bytes(std::vector<uint8_t>(9 * 2 * 100, 0), 44100, 9, 16);
}
std::vector<uint8_t> float_at_1_hz(const std::string&) {
    // Well formed apart from its rate of 1 Hz.
    return wav_bytes(std::vector<uint8_t>(400, 0), 1, 1, 32, 3);
}
std::vector<uint8_t> float_without_audio(const std::string&) {
    // Valid rate and channel count with an empty data chunk.
    return wav_bytes({}, 44100, 2, 32, 3);
}

struct RefusalCase {
    const char* name;
    // A function and not ready bytes, since some makers need the test's own directory to let
    // libsndfile write a file first.
    std::vector<uint8_t> (*make)(const std::string& dir);
    bool via_stdin;
    const char* reason;  // after "Can't read `name': "
    const char* status;  // the start error
};

class RefusedInput : public ::testing::TestWithParam<RefusalCase> {};

// Runs the program on an unusable input and checks the exit status, both parts of the message and
// that the directory is left as it was.
TEST_P(RefusedInput, IsAStartErrorThatNamesTheFileAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const std::string dir = temp_dir(std::string("inrefused_") + c.name);
    // Runs before in.snd is written; the makers that use the directory clean up after themselves.
    const std::vector<uint8_t> bytes = c.make(dir);
    ASSERT_FALSE(bytes.empty());
    const std::string in = dir + "/in.snd", out = dir + "/out.mp3";
    CliResult r;
    std::string shown;
    if (c.via_stdin) {
        // The name "stdin" also selects standard input, and the message must show that name in
        // place of a path.
        r = run_vantrel({"stdin", out, "-silent"}, as_text(bytes));
        shown = "stdin";
    } else {
        write_file(in, bytes);
        // -delete is given to prove that a refused input stays in place, which is checked right
        // below.
        r = run_vantrel({in, out, "-silent", "-delete"});
        shown = in;
        EXPECT_TRUE(fs::exists(in)) << "-delete removed a refused input";
    }
    EXPECT_EQ(r.exit_status, 1) << r.err;
    // A search for a part of the output, so `reason` may be just the start of the text. With an
    // empty reason the quoted name must still appear.
    EXPECT_TRUE(contains(r.err, "Can't read `" + shown + "': " + c.reason)) << r.err;
    EXPECT_TRUE(contains(r.err, c.status)) << r.err;
    // This text must be missing, since the refusal has to come at start and not after an encoding
    // run.
    EXPECT_FALSE(contains(r.err, "End of encoding")) << r.err;
    // Goes through the whole directory and doesn't just look for out.mp3, so a partial or
    // temporary file under another name fails too. With standard input the directory must be
    // empty.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "in.snd") << "written: " << entry.path();
}

// Only the rate case expects the sampling frequency status. The header-only FLAC leaves its reason
// empty, so any wording after the name is accepted there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInput,
    ::testing::Values(RefusalCase{"truncated_flac", truncated_flac, false,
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
    // The text stops before the permitted range, so this test doesn't tie down the native reader's
    // limits.
    EXPECT_TRUE(
        contains(r.err, "Can't read `" + dir + "/in.wav': its sampling rate, 4 Hz, is outside"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "Illegal input sampling frequency")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.mp3"));
}

// ---- Tags ----------------------------------------------------------------------------

struct TagCase {
    // Names the test, its directory and the input's extension.
    const char* name;
    int format;
    bool full;  // the format carries album, track, date and genre too
};

// The tagged input's fields as ffprobe and mutagen read them from the output
// file (album, track, date and genre only where the format has them); mp3val
// finds the stream clean. Returns false when neither reader is installed.
bool expect_input_tags(const std::string& mp3, bool full) {
    const std::vector<uint8_t> bytes = read_file(mp3);
    // The size is tested first because the range of three bytes must exist before it is read.
    EXPECT_TRUE(bytes.size() > 3 && std::string(bytes.begin(), bytes.begin() + 3) == "ID3")
        << mp3 << " starts with no ID3v2 tag";
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // Stays false if no tag reader is found. The caller then skips the test, but only after the
    // checks that need no reader have run.
    bool read = false;
    if (have_program("ffprobe")) {
        read = true;
        const FfprobeTags f = ffprobe_tags(mp3);
        EXPECT_EQ(f.diagnostics, "");
        // A missing key becomes "(none)", so a field that must be absent is told apart from one
        // that is present but empty.
        const auto tag = [&f](const char* key) {
            const auto it = f.tags.find(key);
            return it == f.tags.end() ? std::string("(none)") : it->second;
        };
        EXPECT_EQ(tag("title"), "Night Train");
        EXPECT_EQ(tag("artist"), "The Sleepers");
        EXPECT_EQ(tag("comment"), "first take");
        EXPECT_EQ(tag("album"), full ? "Platforms" : "(none)");
        EXPECT_EQ(tag("track"), full ? "4" : "(none)");
        EXPECT_EQ(tag("date"), full ? "1987" : "(none)");
        EXPECT_EQ(tag("genre"), full ? "Blues" : "(none)");
    }
    if (have_program("mutagen-inspect")) {
        read = true;
        const MutagenTags m = mutagen_tags(mp3);
        EXPECT_EQ(m.error, "");
        // ID3v2.4 is what the program writes without an option; the frames below, such as TDRC for
        // the date, are those of that version.
        EXPECT_EQ(m.version, 4);
        const auto frame = [&m](const char* id) {
            const auto it = m.frames.find(id);
            return it == m.frames.end() ? std::string("(none)") : it->second;
        };
        EXPECT_EQ(frame("TIT2"), "Night Train");
        EXPECT_EQ(frame("TPE1"), "The Sleepers");
        EXPECT_EQ(frame("COMM:"), "first take");
        EXPECT_EQ(frame("TALB"), full ? "Platforms" : "(none)");
        EXPECT_EQ(frame("TRCK"), full ? "4" : "(none)");
        EXPECT_EQ(frame("TDRC"), full ? "1987" : "(none)");
        EXPECT_EQ(frame("TCON"), full ? "Blues" : "(none)");
    }
    if (have_program("mp3val")) {
        EXPECT_EQ(mp3val_problems(mp3), std::vector<std::string>{});
    }
    return read;
}

class InputTagsKept : public ::testing::TestWithParam<TagCase> {};

// From a file and from standard input the output carries the input's tags;
// --notags writes no tag at all.
TEST_P(InputTagsKept, InTheOutputFileUnlessRefused) {
    const TagCase& c = GetParam();
    const std::string dir = temp_dir(std::string("intags_") + c.name);
    const std::string in = dir + "/tagged." + c.name;
    // A quarter second of stereo with all seven strings set; the tags matter here, not the sound.
    ASSERT_TRUE(make_sound_file(in, c.format, 44100, {{440, 0.3}, {550, 0.3}}, 11025, true));

    const std::string from_file = dir + "/file.mp3", from_stdin = dir + "/stdin.mp3";
    CliResult r = run_vantrel({in, from_file, "-silent"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> input = read_file(in);
    r = run_vantrel({"-", from_stdin, "-silent"}, std::string(input.begin(), input.end()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The streams must match byte for byte, tag included, so the input's fields can't depend on a
    // file name or on seeking in the input.
    EXPECT_EQ(read_file(from_stdin), read_file(from_file));
    bool read = expect_input_tags(from_file, c.full);
    // The call stands before `&& read` so that it runs even if the first one returned false; the
    // other way round, the second file would go unchecked.
    read = expect_input_tags(from_stdin, c.full) && read;

    const std::string none = dir + "/notags.mp3";
    r = run_vantrel({in, none, "-silent", "--notags"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(none);
    // Fatal, as the next line takes the first three bytes.
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    if (have_program("ffprobe")) {
        EXPECT_EQ(ffprobe_tags(none).tags.count("title"), 0u);
    }
    // Comes last, so everything that needs no reader has been checked by now. A failure recorded
    // earlier still counts as a failure.
    if (!read) GTEST_SKIP() << "neither ffprobe nor mutagen is installed";
}

// AIFF is the one format here expected to lose album, track, date and genre; title, artist and
// comment must survive in all of them.
INSTANTIATE_TEST_SUITE_P(
    Formats, InputTagsKept,
    ::testing::Values(TagCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
                      TagCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
                      TagCase{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
                      TagCase{"pcm_wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                      TagCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A FLAC tagged as people tag them: a full date, a track "N of M" and a
// Latin-1 title in a WAVE's LIST/INFO.
bool make_tagged(const std::string& path, int format,
                 const std::vector<std::pair<int, const char*>>& strings) {
    // One channel, so frames and samples are the same number, and sf_write_short below can be
    // compared with the sample count directly.
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    // Set before the audio, as in make_sound_file. Each pair is an SF_STR_ identifier and its
    // text, whose bytes go to libsndfile as they are, valid UTF-8 or not.
    for (const auto& [id, text] : strings) sf_set_string(sf, id, text);
    std::vector<short> pcm(8192);
    // A sine of about 351 Hz at a quarter of full scale, well inside the range of a short.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short(8000 * std::sin(0.05 * double(i)));
    const bool ok =
        sf_write_short(sf, pcm.data(), sf_count_t(pcm.size())) == sf_count_t(pcm.size());
    sf_close(sf);
    return ok;
}

struct MergeCase {
    const char* name;
    int format;
    // Pairs of an SF_STR_ identifier and the text stored in the input.
    std::vector<std::pair<int, const char*>> input;
    std::vector<std::string> options;
    // If the options contain --id3v1, the first entry must be the title, because the ID3v1 check
    // reads want[0].
    std::vector<std::pair<const char*, const char*>> want;    // ffprobe key, value ("" none)
    std::vector<std::pair<const char*, const char*>> frames;  // mutagen frame, value ("" none)
};

class InputTagMerge : public ::testing::TestWithParam<MergeCase> {};

// Every field the command line gives wins over the input's, each of the
// others comes from the input in the form the frame takes.
TEST_P(InputTagMerge, CommandLineWinsPerField) {
    const MergeCase& c = GetParam();
    const std::string dir = temp_dir(std::string("intagmerge_") + c.name);
    // The extension names no format, so the input has to be recognised by its content.
    const std::string in = dir + "/in.in", out = dir + "/out.mp3";
    ASSERT_TRUE(make_tagged(in, c.format, c.input));
    std::vector<std::string> args = {in, out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    if (have_program("mp3val")) {
        EXPECT_EQ(mp3val_problems(out), std::vector<std::string>{});
    }
    if (std::find(c.options.begin(), c.options.end(), "--id3v1") != c.options.end()) {
        // The same title in the 30 bytes after "TAG" of the last 128.
        const std::vector<uint8_t> bytes = read_file(out);
        ASSERT_GT(bytes.size(), 128u);
        // An ID3v1 tag is the last 128 bytes of the file: "TAG", then the title in bytes 3 to 32.
        const std::string v1(bytes.end() - 128, bytes.end());
        EXPECT_EQ(v1.substr(0, 3), "TAG");
        // c_str() ends the title at its first zero byte, so the padding isn't compared: "In both
        // tags" takes 12 of the 30 bytes. A title longer than 30 bytes would be cut and fail here.
        EXPECT_EQ(v1.substr(3, 30).c_str(), std::string(c.want[0].second));
    }
    bool read = false;
    if (have_program("ffprobe")) {
        read = true;
        const FfprobeTags f = ffprobe_tags(out);
        for (const auto& [key, value] : c.want) {
            // A missing key counts as "", which is how a case says that a field must not be there.
            // A field that is present but empty passes too.
            const auto it = f.tags.find(key);
            EXPECT_EQ(it == f.tags.end() ? "" : it->second, value) << key;
        }
    }
    if (have_program("mutagen-inspect")) {
        read = true;
        const MutagenTags m = mutagen_tags(out);
        EXPECT_EQ(m.error, "");
        for (const auto& [id, value] : c.frames) {
            // The same rule as for ffprobe. Looking at the frames as well shows which one was
            // used, such as TYER or TDRC, where ffprobe reports "date" for both.
            const auto it = m.frames.find(id);
            EXPECT_EQ(it == m.frames.end() ? "" : it->second, value) << id;
        }
    }
    if (!read) GTEST_SKIP() << "neither ffprobe nor mutagen is installed";
}

// The two containers the tag cases are written in; both hold 16-bit samples, which make_tagged
// supplies.
const int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
const int kWave = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A full date is cut to its year and "04 of 12" to "04", leading zero kept. "May 1987" and "A1"
// begin with no number and give no frame at all. In the Latin-1 case the lone byte F6 isn't valid
// UTF-8 and becomes C3 B6, while C3 A9 already is valid and must pass unchanged, not be converted
// a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputTagMerge,
    ::testing::Values(
        MergeCase{"options_win",
                  kFlac,
                  {{SF_STR_TITLE, "Flac Title"}, {SF_STR_ARTIST, "Someone"}, {SF_STR_ALBUM, "LP"}},
                  {"--tt", "Given", "--tv", "TPE1=Also given"},
                  {{"title", "Given"}, {"artist", "Also given"}, {"album", "LP"}},
                  {{"TIT2", "Given"}, {"TPE1", "Also given"}, {"TALB", "LP"}}},
        MergeCase{"date_and_track_forms",
                  kFlac,
                  {{SF_STR_DATE, "1987-05-02"}, {SF_STR_TRACKNUMBER, "04 of 12"}},
                  {},
                  {{"date", "1987"}, {"track", "04"}},
                  {{"TDRC", "1987"}, {"TRCK", "04"}}},
        MergeCase{"unusable_date_and_track",
                  kFlac,
                  {{SF_STR_TITLE, "T"}, {SF_STR_DATE, "May 1987"}, {SF_STR_TRACKNUMBER, "A1"}},
                  {},
                  {{"title", "T"}, {"date", ""}, {"track", ""}},
                  {{"TIT2", "T"}, {"TDRC", ""}, {"TRCK", ""}}},
        MergeCase{"latin1_wave_info",
                  kWave,
                  {{SF_STR_TITLE, "Mot\xF6rhead"}, {SF_STR_ARTIST, "Caf\xC3\xA9"}},
                  {},
                  {{"title", "Mot\xC3\xB6rhead"}, {"artist", "Caf\xC3\xA9"}},
                  {{"TIT2", "Mot\xC3\xB6rhead"}, {"TPE1", "Caf\xC3\xA9"}}},
        MergeCase{"id3v23_year",
                  kFlac,
                  {{SF_STR_DATE, "2001"}, {SF_STR_TITLE, "Old players"}},
                  {"--id3v2.3", "--tc", "given"},
                  {{"date", "2001"}, {"title", "Old players"}, {"comment", "given"}},
                  {{"TYER", "2001"}, {"TDRC", ""}, {"TIT2", "Old players"}, {"COMM:", "given"}}},
        MergeCase{"id3v1_of_input_fields",
                  kFlac,
                  {{SF_STR_TITLE, "In both tags"}},
                  {"--id3v1"},
                  {{"title", "In both tags"}},
                  {{"TIT2", "In both tags"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A RIFF wrapped output takes no tags: the input's are dropped, not refused.
TEST(InputTags, RiffOutputTakesNone) {
    const std::string dir = temp_dir("intags_riff");
    const std::string in = dir + "/in.flac", out = dir + "/out.wav";
    ASSERT_TRUE(make_tagged(in, kFlac, {{SF_STR_TITLE, "Flac Title"}}));
    const CliResult r = run_vantrel({in, out, "-silent", "-riff", "wave"});
    // Success is part of the test: tags that can't be stored must not stop the encoding.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The string is built from the range, so the search covers the whole file and doesn't stop at
    // the first zero byte.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("ID3"), std::string::npos);
    EXPECT_EQ(text.find("Flac Title"), std::string::npos);
}

// -batch: each output carries its own input's tags.
TEST(InputTags, EachBatchOutputHasItsInputsTags) {
    const std::string dir = temp_dir("intags_batch");
    // libsndfile doesn't create directories, so this one must exist before the inputs are written.
    fs::create_directories(dir + "/in");
    const char* titles[] = {"First", "Second", "Third"};
    // The file name carries the index into `titles`, which lets an output be matched to its input
    // later.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(make_tagged(dir + "/in/" + std::to_string(k) + ".flac", kFlac,
                                {{SF_STR_TITLE, titles[k]}}));
    const CliResult r =
        run_vantrel({"-batch", "-j", "2", "-silent", "-o", dir + "/out", dir + "/in"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    int found = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/out")) {
        const std::string name = entry.path().filename().string();
        // Directory entries come in no particular order, so the first character of the name tells
        // which title belongs to the file: "2" and its extension give "Third". Anything outside 0
        // to 2 is an output nobody asked for.
        const int k = name[0] - '0';
        ASSERT_TRUE(k >= 0 && k < 3) << name;
        ++found;
        if (have_program("ffprobe")) {
            // Indexing a missing key gives an empty string, so an output without a title fails the
            // comparison.
            EXPECT_EQ(ffprobe_tags(entry.path().string()).tags["title"], titles[k]);
        }
        if (have_program("mutagen-inspect")) {
            EXPECT_EQ(mutagen_tags(entry.path().string()).frames["TIT2"], titles[k]);
        }
    }
    // The loop looks only at outputs that exist; the count makes a missing one fail.
    EXPECT_EQ(found, 3);
    if (!have_program("ffprobe") && !have_program("mutagen-inspect"))
        GTEST_SKIP() << "neither ffprobe nor mutagen is installed";
}

}  // namespace
}  // namespace vantrel::test

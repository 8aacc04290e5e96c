// The header frame's low-pass field against the audio a decoder gets: under
// every setting the band just under the field is coded, the band 700 to 1200
// Hz above it is at least 20 dB down, and a field of 0 means the audio
// reaches the top of the band. The field is read from the file's Info/Xing
// frame, the spectrum from libmpg123's decode, both compared with the input's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/header_frame_reader.h"
#include "support/signals.h"
#include "support/spectrum.h"

namespace vantrel::test {
namespace {

// White noise through a pink filter (-3 dB per octave), channels independent.
std::vector<int16_t> pink_noise(int rate, int channels, double seconds) {
    const std::vector<int16_t> white = noise(rate, channels, seconds, 20000.0, 7);
    std::vector<int16_t> out(white.size());
    double b[2][3] = {};
    for (size_t i = 0; i < white.size(); ++i) {
        double* s = b[i % channels];
        const double w = white[i] / 32768.0;
        s[0] = 0.99765 * s[0] + w * 0.0990460;
        s[1] = 0.96300 * s[1] + w * 0.2965164;
        s[2] = 0.57000 * s[2] + w * 1.0526913;
        const double p = (s[0] + s[1] + s[2] + w * 0.1848) * 0.2;
        out[i] = static_cast<int16_t>(std::clamp(p * 32768.0, -32768.0, 32767.0));
    }
    return out;
}

struct Case {
    const char* name;
    int rate, channels;
    std::vector<std::string> options;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LowpassField : public ::testing::TestWithParam<Case> {};

TEST_P(LowpassField, MatchesTheDecodedSpectrum) {
    const Case& c = GetParam();
    const std::string dir = temp_dir(std::string("lowpass_field_") + c.name);
    const std::vector<int16_t> pcm = pink_noise(c.rate, c.channels, 4.0);
    write_wav(dir + "/in.wav", pcm, c.rate, c.channels);
    std::vector<std::string> args = {dir + "/in.wav", dir + "/out.mp3", "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    const std::vector<uint8_t> bytes = read_file(dir + "/out.mp3");
    const HeaderFrameView h = read_header_frame(bytes);
    ASSERT_TRUE(h.found) << h.error;
    ASSERT_FALSE(h.encoder.empty()) << "no extension, no low-pass field";
    const DecodeResult d = decode_mp3_bytes(bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;

    const Psd in = psd(pcm, c.channels, c.rate, 0);
    const Psd out = psd(d.pcm, d.channels, d.rate, 4096);
    const double nyquist = d.rate / 2.0;
    // Decoded density against the input's over a band, in dB. Coded: within
    // 15 dB of the input (a coarse coding loses some level, a cut 40 dB and more).
    auto level = [&](double lo, double hi) { return out.band_db(lo, hi) - in.band_db(lo, hi); };
    constexpr double kCoded = -15.0, kCut = -20.0;
    const int field = h.lowpass_hz;
    if (field == 0) {
        const double top = level(0.9 * nyquist - 400.0, 0.9 * nyquist);
        EXPECT_GT(top, kCoded) << "field 0, but the top of the band is not coded";
    } else {
        ASSERT_LT(field + 1200.0, nyquist);
        EXPECT_GT(level(field - 400.0, field), kCoded) << "field " << field;
        EXPECT_LT(level(field + 700.0, field + 1200.0), kCut) << "field " << field;
    }

    // -debug states the same low-pass, to the field's 100 Hz.
    args.push_back("-debug");
    const CliResult debug = run_vantrel(args);
    ASSERT_EQ(debug.exit_status, 0) << debug.err;
    const size_t at = debug.err.find("low-pass: ");
    ASSERT_NE(at, std::string::npos) << debug.err;
    const std::string line = debug.err.substr(at, debug.err.find('\n', at) - at);
    int hz = 0;
    const size_t cut = line.find("cut at "), half = line.find("half power at ");
    if (cut != std::string::npos)
        hz = std::stoi(line.substr(cut + 7));
    else if (half != std::string::npos)
        hz = std::stoi(line.substr(half + 14));
    else
        EXPECT_EQ(line, "low-pass: none");
    EXPECT_EQ((hz + 50) / 100 * 100, field) << line;
    EXPECT_EQ(read_file(dir + "/out.mp3"), bytes) << "-debug changed the stream";
}

const Case kCases[] = {
    {"cbr128", 44100, 2, {"-b", "128"}},
    {"hq_cbr128", 44100, 2, {"-b", "128", "-hq"}},
    {"hq_cbr128_32k", 32000, 2, {"-b", "128", "-hq"}},
    {"hq_cbr64", 44100, 2, {"-b", "64", "-hq"}},
    {"cbr64", 44100, 2, {"-b", "64"}},
    {"vbr2", 44100, 2, {"-v", "2"}},
    {"vbr6", 44100, 2, {"-v", "6"}},
    {"hq_vbr4", 44100, 2, {"-v", "4", "-hq"}},
    {"mpeg2_22k_64", 22050, 2, {"-b", "64"}},
    {"hq_mpeg2_22k_64", 22050, 2, {"-b", "64", "-hq"}},
    {"hq_mpeg2_24k_64", 24000, 2, {"-b", "64", "-hq"}},
    {"hq_mpeg2_16k_64", 16000, 2, {"-b", "64", "-hq"}},
    {"mono96", 44100, 1, {"-b", "96"}},
    {"mono64", 44100, 1, {"-b", "64"}},
    {"lpf_given", 44100, 2, {"-b", "128", "-lpf", "50", "55"}},
    {"lpf_off", 44100, 2, {"-b", "128", "-lpf", "off"}},
    {"hq_lpf_off", 44100, 2, {"-b", "128", "-hq", "-lpf", "off"}},
    {"cbr32", 44100, 2, {"-b", "32"}},
    {"mono24_low", 44100, 1, {"-b", "24"}},
    {"hq_vbr7", 44100, 2, {"-v", "7", "-hq"}},
    {"abr", 44100, 2, {"-abr", "112"}},
};

INSTANTIATE_TEST_SUITE_P(Settings, LowpassField, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a stream of pink noise at `rate` keeps the whole band (the header
// frame's low-pass field 0) or has a cut (a field), as `whole_band` says.
void expect_field(const std::string& dir, int rate, const std::vector<std::string>& options,
                  bool whole_band) {
    write_wav(dir + "/in.wav", pink_noise(rate, 2, 1.0), rate, 2);
    std::vector<std::string> args = {dir + "/in.wav", dir + "/out.mp3", "-silent"};
    args.insert(args.end(), options.begin(), options.end());
    std::string shown = std::to_string(rate);
    for (const std::string& o : options) shown += " " + o;
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << shown << ": " << r.err;
    const HeaderFrameView h = read_header_frame(read_file(dir + "/out.mp3"));
    ASSERT_TRUE(h.found) << shown << ": " << h.error;
    if (whole_band)
        EXPECT_EQ(h.lowpass_hz, 0) << shown;
    else
        EXPECT_NE(h.lowpass_hz, 0) << shown;
}

struct BandRow {
    int rate;
    std::vector<std::string> options;
    bool whole_band;
};

// "-lpf off" under -hq keeps the whole band at every constant bitrate, the
// forced mid/side rates included; without -hq those rates keep their fixed
// band edges (0.4 to 0.5 of the band below 33 kbit/s a channel).
TEST(LowpassOff, HqKeepsTheWholeBandTheDefaultItsLowRateEdges) {
    const std::string dir = temp_dir("lowpass_off");
    const BandRow rows[] = {
        {44100, {"-lpf", "off", "-hq", "-b", "64"}, true},
        {44100, {"-lpf", "off", "-hq", "-b", "96"}, true},
        {44100, {"-lpf", "off", "-hq", "-b", "128"}, true},
        {44100, {"-lpf", "off", "-hq", "-b", "48"}, true},
        {44100, {"-lpf", "off", "-b", "64"}, false},
        {44100, {"-lpf", "off", "-b", "128"}, true},
    };
    for (const BandRow& row : rows) expect_field(dir, row.rate, row.options, row.whole_band);
}

// -hq at 128 kbit/s keeps the whole band of a 32 to 48 kHz input (the
// MatchesTheDecodedSpectrum cases show that field 0 means the top is coded);
// the default at 128 and -hq at 112 keep their cuts.
TEST(LowpassHq128, KeepsTheWholeBandFrom32kHz) {
    const std::string dir = temp_dir("lowpass_hq128");
    const BandRow rows[] = {
        {48000, {"-hq", "-b", "128"}, true},  {44100, {"-hq", "-b", "128"}, true},
        {32000, {"-hq", "-b", "128"}, true},  {44100, {"-b", "128"}, false},
        {44100, {"-hq", "-b", "112"}, false}, {48000, {"-b", "128"}, false},
    };
    for (const BandRow& row : rows) expect_field(dir, row.rate, row.options, row.whole_band);
}

}  // namespace
}  // namespace vantrel::test

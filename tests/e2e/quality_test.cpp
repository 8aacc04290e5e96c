// Decoded audio against the input: tone levels, and a signal-to-noise ratio
// that rises with the bitrate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Tone levels and signal-to-noise ratios are measured on audio that has gone through the encoder
// and an MP3 decoder. One helper encodes PCM at a given rate and bitrate, decodes the bytes and
// finds the lag between the two signals. Both tests then compare first channels only, and shift
// the output by that lag before setting it against the input.
struct Decoded {
    std::vector<int16_t> input;   // first channel of the input
    std::vector<int16_t> output;  // first channel of the decoded stream
    int delay = 0;
};

Decoded round_trip(const std::vector<int16_t>& pcm, int rate, int channels, int kbps, bool psy) {
    const EncodeResult r = encode_pcm(pcm, rate, channels, [&] {
        encoder_set(CFG_BITRATE, kbps, nullptr);
        // Pinning the output rate to the input's prevents automatic resampling at low bitrates,
        // which would leave input and output samples on different time grids.
        encoder_set(CFG_OUTPUT_RATE, rate, nullptr);
        encoder_set(CFG_PSYCHO, psy ? 1 : 0, nullptr);
    });
    EXPECT_EQ(r.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    Decoded out;
    out.input = take_channel(pcm, channels, 0);
    // EXPECT failures above do not stop this function, so a decode that reports zero channels
    // gives an empty output here.
    out.output = d.channels ? take_channel(d.pcm, d.channels, 0) : std::vector<int16_t>{};
    out.delay = find_delay(out.input, out.output, 3000);
    return out;
}

struct ToneCase {
    int rate;
    double freq;
    int kbps;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.freq << " Hz at " << c.rate << " Hz, " << c.kbps << " kbit/s";
}

class ToneLevel : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneLevel, WithinHalfADecibel) {
    const ToneCase c = GetParam();
    const auto pcm = sine(c.rate, 2, 2.0, c.freq, 10000);
    const Decoded d = round_trip(pcm, c.rate, 2, c.kbps, true);
    ASSERT_GT(d.output.size(), size_t(c.rate));
    // The half second from 0.5 s to 1.0 s of a 2 s tone leaves out its start and end.
    const size_t from = c.rate / 2, count = c.rate / 2;
    const double in = rms(d.input, from, count), out = rms(d.output, from + d.delay, count);
    // Half a decibel allows an output-to-input RMS ratio of about 0.944 to 1.059.
    EXPECT_NEAR(20 * std::log10(out / in), 0.0, 0.5) << "delay " << d.delay;
}

INSTANTIATE_TEST_SUITE_P(Rates, ToneLevel,
                         ::testing::Values(ToneCase{44100, 1000, 128}, ToneCase{48000, 440, 128},
                                           ToneCase{32000, 3000, 96}, ToneCase{22050, 1000, 64},
                                           ToneCase{24000, 2500, 64}, ToneCase{16000, 500, 32}));

TEST(Quality, SignalToNoiseRisesWithBitrate) {
    const int rate = 44100;
    // A chord over broadband noise: every band needs bits.
    auto pcm = chord(rate, 2, 2.0);
    const auto hiss = noise(rate, 2, 2.0, 3000, 11);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(pcm[i] + hiss[i]);
    // Measured: 12.5, 13.5, 14.6, 20.5, 24.1 and 27.3 dB.
    double previous = -100;
    for (int kbps : {64, 96, 128, 192, 256, 320}) {
        const Decoded d = round_trip(pcm, rate, 2, kbps, false);
        const double snr = snr_db(d.input, d.output, d.delay, rate / 4, rate);
        std::printf("%d kbit/s: SNR %.1f dB (delay %d)\n", kbps, snr, d.delay);
        // The smallest measured step is 1.0 dB, from 64 to 96 kbit/s, so this asks for half of it.
        // The first pass compares with -100 and cannot fail on any plausible figure, hence the
        // separate floor at 64.
        EXPECT_GT(snr, previous + 0.5) << kbps;
        if (kbps == 64) {
            EXPECT_GT(snr, 10.0);
        }
        previous = snr;
    }
    // After the loop this holds the 320 kbit/s result.
    EXPECT_GT(previous, 25.0);
}

}  // namespace
}  // namespace vantrel::test

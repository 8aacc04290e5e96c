// What the psychoacoustic model buys: short blocks around attacks keep the
// quantization noise from spreading into the silence before them.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Energy of the decoded signal in the quiet stretch just before each attack.
double pre_echo_energy(bool psy, int kbps) {
    const int rate = 44100;
    const double period = 0.5;
    const auto pcm = clicks(rate, 1, 4.0, period);
    const EncodeResult r = encode_pcm(pcm, rate, 1, [&] {
        encoder_set(CFG_BITRATE, kbps, nullptr);
        encoder_set(CFG_PSYCHO, psy ? 1 : 0, nullptr);
    });
    EXPECT_EQ(r.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    const int delay = find_delay(pcm, d.pcm, 3000);
    double e = 0;
    const size_t step = size_t(rate * period);
    for (size_t attack = step / 2 + 1; attack + step < pcm.size(); attack += step)
        for (size_t i = attack - 1000; i < attack - 50; ++i) {  // input is silent here
            const double v = d.pcm[i + delay];
            e += v * v;
        }
    return e;
}

TEST(PsyQuality, ShortBlocksCutPreEcho) {
    for (int kbps : {64, 128}) {
        const double with_model = pre_echo_energy(true, kbps);
        const double without = pre_echo_energy(false, kbps);
        std::printf("%d kbit/s: pre-echo energy %.3g with the model, %.3g without\n", kbps,
                    with_model, without);
        // Measured: about 1/80 of the energy at both rates.
        EXPECT_LT(with_model, 0.05 * without) << kbps;
    }
}

}  // namespace
}  // namespace vantrel::test

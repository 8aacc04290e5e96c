// Whole encodes under every kernel selection the feature word can make.
#include <gtest/gtest.h>

#include <cmath>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Each feature selection is paired with each stream format, 8 by 5 giving 40 encodes, and the
// decoded output of each pair is compared in level with its input. The features are set inside the
// callback handed to encode_pcm, followed by the mode, bitrate and rate of the stream. In a
// selection, and in the vbr field of a stream, -1 means that encoder_set is not called for that
// setting at all.
struct Selection {
    const char* name;
    int mmx, sse, e3dnow, threednow, spc1, spc2;  // -1 leaves the detected bit
};

constexpr Selection kSelections[] = {
    {"detected", -1, -1, -1, -1, -1, -1}, {"no_sse", -1, 0, -1, -1, -1, -1},
    {"no_mmx", 0, -1, -1, -1, -1, -1},    {"portable", 0, 0, 0, 0, 0, 0},
    {"threednow", 1, 1, 1, 1, 0, 0},      {"threednow_only", 1, 0, 0, 1, 0, 0},
    {"spc1", -1, -1, -1, -1, 1, -1},      {"spc2", -1, 1, 0, 0, -1, 1},
};

struct Stream {
    const char* name;
    int rate, channels, mode, kbps, vbr;
};

constexpr Stream kStreams[] = {
    {"joint128", 44100, 2, 2, 128, -1},    {"mono64", 48000, 1, 0, 64, -1},
    {"mpeg2_stereo", 22050, 2, 1, 64, -1}, {"forced_ms", 32000, 2, 3, 96, -1},
    {"vbr", 44100, 2, 2, 128, 3},
};

class Variants : public ::testing::TestWithParam<std::tuple<Selection, Stream>> {};

// Zero is passed on too, so it switches a feature off; only a negative value is skipped.
void apply(int key, int value) {
    if (value >= 0) encoder_set(key, value, nullptr);
}

TEST_P(Variants, EncodeDecodesCleanlyAtTheInputLevel) {
    // Named copies rather than a structured binding: clang 14 cannot capture
    // bindings in the lambda below.
    const Selection sel = std::get<0>(GetParam());
    const Stream st = std::get<1>(GetParam());
    auto pcm = chord(st.rate, st.channels, 1.5);
    const auto hits = clicks(st.rate, st.channels, 1.5, 0.5);
    // The sum is narrowed to 16 bits without clamping, so chord and quartered clicks together must
    // stay within that range or the sample wraps.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(pcm[i] + hits[i] / 4);
    const EncodeResult r = encode_pcm(pcm, st.rate, st.channels, [&] {
        // 3DNow! is switched on first: clearing it also clears extended 3DNow!.
        apply(CFG_USE_3DNOW, sel.threednow);
        apply(CFG_USE_E3DNOW, sel.e3dnow);
        apply(CFG_USE_MMX, sel.mmx);
        apply(CFG_USE_SSE, sel.sse);
        apply(CFG_SPC1, sel.spc1);
        apply(CFG_SPC2, sel.spc2);
        encoder_set(CFG_MODE, st.mode, nullptr);
        encoder_set(CFG_BITRATE, st.kbps, nullptr);
        encoder_set(CFG_OUTPUT_RATE, st.rate, nullptr);
        if (st.vbr >= 0) encoder_set(CFG_VBR, st.vbr, nullptr);
    });
    ASSERT_EQ(r.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    const auto in = take_channel(pcm, st.channels, 0);
    const auto out = take_channel(d.pcm, d.channels, 0);
    // Half a second is measured from a quarter second in, past the start-up. At 44100 Hz that is
    // samples 11025 to 33074, and the 1.5 s signal leaves room for a delay of up to 3000.
    const size_t from = st.rate / 4, count = st.rate / 2;
    const int delay = find_delay(in, out, 3000);
    // Shifting the output window by the delay makes both rms values cover the same audio. One dB
    // allows an amplitude ratio of about 0.89 to 1.12.
    EXPECT_NEAR(20 * std::log10(rms(out, from + delay, count) / rms(in, from, count)), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(AllSelections, Variants,
                         ::testing::Combine(::testing::ValuesIn(kSelections),
                                            ::testing::ValuesIn(kStreams)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace vantrel::test

#include "quantize/abr.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// A bank of this many frames' worth of bits moves the offset by the gains
// below: short enough to follow a change of material within half a second,
// long enough that one loud frame does not swing the next.
constexpr double kWindowFrames = 16.0;
constexpr double kProportionalDb = 10.0;
constexpr double kIntegralDb = 0.4;
// Material that needs fewer bits than the mean even at the finest steps (a
// pure tone, silence) cannot be steered up to it, nor can the range's
// lowest bitrate go below it: the offset stops here, and the bank keeps no
// more than a few windows of debt or credit, so that the music after such
// a passage is not spent on settling it.
constexpr double kMaxIntegralDb = 20.0;
constexpr double kMaxOffsetDb = 30.0;
constexpr double kMaxBankWindows = 4.0;
// Where the steering starts: measured on music, the offset that holds a
// mean falls by about 6.4 dB per doubling of the bits per sample and
// channel, and is 3.2 dB at 128 kbit/s for 44.1 kHz stereo.
constexpr double kStartOffsetDb = 3.2;
constexpr double kStartBitsPerSample = 128000.0 / (44100.0 * 2.0);
constexpr double kStartDbPerDoubling = 6.4;

}  // namespace

void abr_init(AbrControl& a, int kbps, int frame_samples, int output_rate, int channels) {
    a = AbrControl{};
    if (kbps <= 0 || output_rate <= 0 || channels <= 0) return;
    a.enabled = true;
    a.frame_target_bits = double(kbps) * 1000.0 * double(frame_samples) / double(output_rate);
    const double bits_per_sample = double(kbps) * 1000.0 / (double(output_rate) * channels);
    a.integral_db = std::clamp(
        kStartOffsetDb - kStartDbPerDoubling * std::log2(bits_per_sample / kStartBitsPerSample),
        -kMaxIntegralDb, kMaxIntegralDb);
    a.offset_db = a.integral_db;
}

void abr_frame_done(AbrControl& a, int frame_bits) {
    if (!a.enabled) return;
    const double window = a.frame_target_bits * kWindowFrames;
    a.bank_bits = std::clamp(a.bank_bits + double(frame_bits) - a.frame_target_bits,
                             -kMaxBankWindows * window, kMaxBankWindows * window);
    const double surplus = a.bank_bits / window;
    a.integral_db =
        std::clamp(a.integral_db + kIntegralDb * surplus, -kMaxIntegralDb, kMaxIntegralDb);
    a.offset_db =
        std::clamp(a.integral_db + kProportionalDb * surplus, -kMaxOffsetDb, kMaxOffsetDb);
}

}  // namespace vantrel

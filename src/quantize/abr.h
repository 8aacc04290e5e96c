// Average bitrate: a variable-bitrate stream steered to a mean. The VBR loop
// allows each frame's noise an offset in dB over the masking threshold; the
// controller moves that offset after every frame from the bits the stream
// is ahead of or behind its mean (a bank of bits, which the reservoir-like
// freedom of VBR spends over the next frames). Plain double arithmetic in a
// fixed order: the same input gives the same offsets on every machine.
#pragma once

#include <cstdint>

namespace vantrel {

struct AbrControl {
    bool enabled = false;
    double frame_target_bits = 0.0;  // the mean bitrate's bits per frame
    double bank_bits = 0.0;          // bits written beyond the mean so far (negative: behind)
    double integral_db = 0.0;        // the slowly learnt offset for this input
    double offset_db = 0.0;          // the next frame's allowed-noise offset
};

// No steering for kbps <= 0.
void abr_init(AbrControl& a, int kbps, int frame_samples, int output_rate, int channels);
// After a frame of `frame_bits` bits (header, side information and slot).
void abr_frame_done(AbrControl& a, int frame_bits);

}  // namespace vantrel

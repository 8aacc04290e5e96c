// Loudness of the PCM the encoder codes, for ReplayGain 2.0: integrated
// loudness after EBU R 128 (ITU-R BS.1770 K-weighting and gating) and the
// sample peak, measured with libebur128. A meter is one stream's; a group's
// loudness (an album) is gated over all its meters together.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/pcm_input.h"

namespace vantrel {

// ReplayGain 2.0's reference loudness: the gain brings a stream to it.
constexpr double kReplayGainReferenceLufs = -18.0;

struct LoudnessMeterDeleter {
    void operator()(ebur128_state* s) const;
};
using LoudnessMeterState = std::unique_ptr<ebur128_state, LoudnessMeterDeleter>;

struct LoudnessMeter {
    LoudnessMeterState state;  // null: not measuring
    int channels = 0;
    int64_t frames_fed = 0;  // sample frames measured so far
};

// Starts measuring interleaved 16-bit PCM of 1 or 2 channels at `rate` Hz;
// false when the meter cannot be had (out of memory, a rate it refuses).
bool loudness_begin(LoudnessMeter& m, int channels, int rate);
void loudness_add(LoudnessMeter& m, const int16_t* pcm, size_t frames);
// A frame just read from `in` (read_frame_pcm): only the samples that came
// from the input, not the silence that fills its last frame.
void loudness_add_read(LoudnessMeter& m, const PcmInput& in, const int16_t* pcm, int frame_samples);

struct LoudnessResult {
    bool measured = false;  // false: nothing above the gates (silence)
    double lufs = 0.0;      // integrated loudness
    double gain_db = 0.0;   // kReplayGainReferenceLufs - lufs
    double peak = 0.0;      // largest sample magnitude, 1.0 full scale
};

LoudnessResult loudness_result(const LoudnessMeter& m);
// The loudness of several streams gated together, the peak the largest.
LoudnessResult loudness_result(const std::vector<const LoudnessMeter*>& meters);

}  // namespace vantrel

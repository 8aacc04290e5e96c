// The per-frame encoding driver.
#pragma once

#include <cstdint>

#include "model/granule.h"

namespace vantrel {

struct Encoder;

// Lag, in output samples, between the input and the decoded stream as a
// decoder that outputs every sample sees it: the filterbank reads the sample
// history from its start (632 samples behind the newest input), the MDCT
// overlaps one granule (576) and analysis plus synthesis filterbank add
// 512 - 31 = 481.
inline constexpr int kEncoderDelay = 632 + kGranuleLines + 481;

// Frames that carry `samples` input samples (per channel, output rate) fully
// through the encoder's delay; 0 for no samples.
inline int64_t frames_for_samples(int64_t samples, int frame_samples) {
    if (samples <= 0 || frame_samples <= 0) return 0;
    return (samples + kEncoderDelay + frame_samples - 1) / frame_samples;
}

// Forced mid/side of interleaved 16-bit stereo, in place: each frame (l, r)
// becomes ((l + r) / 2, (l - r) / 2), the divisions rounding toward zero.
void pcm_to_mid_side(int16_t* pcm, int frames);

struct DriverState {
    float frac_bytes = 0;  // fractional part of the mean frame length in bytes
    float slot_lag = 0;    // padding accumulator
    int32_t check_ms = 0;  // mid/side decisions are made
    uint64_t xing_position = 0;
    int64_t frames_done = 0;

    // End of the stream: after the input ends, zero frames follow until the
    // last input sample has left the encoder's delay.
    bool input_ended = false;
    bool stream_ended = false;    // the last frame is written
    int64_t frames_target = 0;    // frames of the whole stream, known at the input's end
    int64_t samples_encoded = 0;  // output-rate samples per channel taken from the input
    bool input_complete = false;  // all the audio the input declared was read
    // The interrupt flag was set when the stream was put in place: it may be
    // short, and a file that existed under the output name was kept.
    bool ended_by_interrupt = false;
};

// Samples per channel after the last input sample once the stream has ended:
// decoded samples = kEncoderDelay + samples encoded + end padding.
int64_t end_padding(const Encoder& e);

// Encodes one frame: 0, or -1 at the end of the stream (nothing written).
// A failed write shows in e.writer.failed.
int encode_one_frame(Encoder& e);

// Stops the stream after a failed write (the output is already discarded):
// ST_WRITE.
int write_failure(Encoder& e);

}  // namespace vantrel

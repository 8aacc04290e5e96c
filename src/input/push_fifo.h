// Input of the push interface: interleaved 16-bit PCM the caller handed
// over, waiting for the frame reads. The reads go through the same path as
// files (resampling, downmix), so a push stream and a file stream of the
// same audio are the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct PcmInput;

struct PushFifo {
    std::vector<int16_t> samples;  // interleaved; samples[read..] wait
    size_t read = 0;
    int32_t channels = 2;
    int64_t frames_in = 0;  // sample frames handed over since start

    size_t available() const { return samples.size() - read; }
    void clear();
    void append(const int16_t* pcm, size_t count);
    // Converted as float files are (float_to_s16).
    void append_float(const float* pcm, size_t count);
    // Moves up to n samples out; returns the samples moved.
    size_t take(int16_t* out, size_t n);
};

// Reads of the frame driver: what waits, fewer samples once it runs short.
int read_push(PcmInput& in, int16_t* buffer, int n);

// A whole frame can be read without running short: true when the waiting
// input covers it. With rate conversion, whole blocks are fed to the
// resampler exactly when the frame read itself would feed them.
bool push_frame_ready(PcmInput& in);

}  // namespace vantrel

// Sample-rate conversion through libsoxr: a linear-phase filter whose stop
// band begins below the output's Nyquist frequency, so content above it is
// removed instead of folded back into the band. Streamed block by block; the
// filter's delay is compensated, so output sample 0 is input time 0 and the
// stream ends with exactly round(n * out / in) samples for n input samples.
// libsoxr takes and gives one float array per channel, which it filters
// without a conversion or interleaving pass of its own; the 16-bit samples
// are taken apart and put together again here in loops the compiler turns
// into vector code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct SoxrResampler {
    void* handle = nullptr;  // soxr_t, owned
    int channels = 0;
    int input_rate = 0;
    int output_rate = 0;
    bool ended = false;
    int64_t frames_in = 0;      // input frames fed
    int64_t frames_out = 0;     // output frames produced (taken or waiting)
    std::vector<int16_t> fifo;  // produced, not yet taken (interleaved)
    size_t fifo_read = 0;       // samples of fifo already taken
    std::vector<float> planes;  // input, then output, one block per channel

    SoxrResampler() = default;
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;
    ~SoxrResampler();
};

// The band the conversion keeps, as fractions of the lower of the two
// Nyquist frequencies: flat up to `pass`, fully attenuated from `stop`.
struct SoxrBand {
    double pass;
    double stop;
};

// The band for an encoder that keeps nothing above `lowpass_hz` (0: the
// whole band): the transition starts at its edge where that is lower than the
// full-band filter's (but spans at most about half the band, as libsoxr
// requires), which makes the filter shorter for the same stop-band
// attenuation.
SoxrBand soxr_band_for(int input_rate, int output_rate, int lowpass_hz);

// False when a rate or the channel count is unusable or libsoxr refuses.
// `lowpass_hz` as for soxr_band_for.
bool soxr_resampler_start(SoxrResampler& r, int input_rate, int output_rate, int channels,
                          int lowpass_hz = 0);
void soxr_resampler_stop(SoxrResampler& r);

// Feeds interleaved input frames; frames == 0 ends the input and drains the
// filter. Everything fed is converted now; the output waits in the FIFO.
void soxr_resampler_feed(SoxrResampler& r, const int16_t* in, size_t frames);

// Frames waiting to be taken.
size_t soxr_resampler_available(const SoxrResampler& r);

// Moves up to `frames` frames from the FIFO to `out`; returns the frames moved.
size_t soxr_resampler_take(SoxrResampler& r, int16_t* out, size_t frames);

// The output length of a whole stream of n input frames.
int64_t resampled_length(int64_t n, int input_rate, int output_rate);

}  // namespace vantrel

#include "input/soxr_resampler.h"

#include <algorithm>

#include "input/libraries.h"

namespace vantrel {

namespace {

soxr_t as_soxr(void* h) {
    return static_cast<soxr_t>(h);
}

// libsoxr's functions; reached only once soxr_resampler_start found them.
const SoxrLibrary& lib() {
    return *soxr_library();
}

constexpr size_t kChunkFrames = 4096;

// The full-band filter keeps 90% of the band and stops just below Nyquist.
constexpr SoxrBand kFullBand = {0.90, 0.995};
// libsoxr refuses a pass band that ends below half of the band.
constexpr double kLowestPassEnd = 0.5;

float* in_plane(SoxrResampler& r, int c) {
    return r.planes.data() + size_t(c) * kChunkFrames;
}

float* out_plane(SoxrResampler& r, int c) {
    return r.planes.data() + size_t(2 + c) * kChunkFrames;
}

// Interleaved 16-bit frames to one float plane per channel, full scale 1.0.
void split(SoxrResampler& r, const int16_t* in, size_t frames) {
    constexpr float k = 1.0f / 32768.0f;
    if (r.channels == 1) {
        float* m = in_plane(r, 0);
        for (size_t i = 0; i < frames; ++i) m[i] = float(in[i]) * k;
        return;
    }
    float* left = in_plane(r, 0);
    float* right = in_plane(r, 1);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = float(in[2 * i]) * k;
        right[i] = float(in[2 * i + 1]) * k;
    }
}

// float_to_s16's rule for the filter's output, which is never NaN (its input
// is 16-bit), in two passes that the compiler vectorizes (one pass with both
// steps it leaves scalar): scaled, offset by a half and clipped in place...
void clip_plane(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        x[i] = std::min(std::max(x[i] * 32768.0f + 0.5f, -32768.0f), 32767.0f);
}

// ...then rounded down (truncation, one less below zero) into the FIFO.
inline int16_t floor_s16(float s) {
    const int t = int(s);
    return int16_t(t - (float(t) > s ? 1 : 0));
}

// Appends `frames` output frames from the output planes to the FIFO, after
// dropping what was taken before.
void append(SoxrResampler& r, size_t frames) {
    if (r.fifo_read > 0 && r.fifo_read >= r.fifo.size() / 2) {
        r.fifo.erase(r.fifo.begin(), r.fifo.begin() + std::ptrdiff_t(r.fifo_read));
        r.fifo_read = 0;
    }
    const size_t used = r.fifo.size();
    r.fifo.resize(used + frames * size_t(r.channels));
    int16_t* out = r.fifo.data() + used;
    float* left = out_plane(r, 0);
    clip_plane(left, frames);
    if (r.channels == 1) {
        for (size_t i = 0; i < frames; ++i) out[i] = floor_s16(left[i]);
    } else {
        float* right = out_plane(r, 1);
        clip_plane(right, frames);
        for (size_t i = 0; i < frames; ++i) {
            out[2 * i] = floor_s16(left[i]);
            out[2 * i + 1] = floor_s16(right[i]);
        }
    }
    r.frames_out += int64_t(frames);
}

// Runs the filter on `frames` frames of the input planes (nullptr: the end
// of input); returns the input frames taken.
size_t process(SoxrResampler& r, size_t frames, bool end, size_t* produced) {
    const float* in[2] = {in_plane(r, 0), in_plane(r, 1)};
    float* out[2] = {out_plane(r, 0), out_plane(r, 1)};
    size_t idone = 0;
    lib().soxr_process(as_soxr(r.handle), end ? nullptr : in, frames, end ? nullptr : &idone, out,
                       kChunkFrames, produced);
    append(r, *produced);
    return idone;
}

}  // namespace

SoxrResampler::~SoxrResampler() {
    soxr_resampler_stop(*this);
}

int64_t resampled_length(int64_t n, int input_rate, int output_rate) {
    // 1000 frames from 44100 to 48000 Hz give 96044100 / 88200, so 1088 (1088.44 before rounding).
    if (input_rate <= 0) return 0;
    // Round half up in integers: exact for any length.
    return (n * output_rate * 2 + input_rate) / (2 * int64_t(input_rate));
}

SoxrBand soxr_band_for(int input_rate, int output_rate, int lowpass_hz) {
    const double nyquist = 0.5 * double(std::min(input_rate, output_rate));
    if (lowpass_hz <= 0 || nyquist <= 0.0) return kFullBand;
    const double edge = double(lowpass_hz) / nyquist;
    if (edge >= kFullBand.pass) return kFullBand;
    return {std::max(edge, kLowestPassEnd), kFullBand.stop};
}

bool soxr_resampler_start(SoxrResampler& r, int input_rate, int output_rate, int channels,
                          int lowpass_hz) {
    soxr_resampler_stop(r);
    if (input_rate <= 0 || output_rate <= 0 || channels < 1 || channels > 2) return false;
    if (!soxr_library()) return false;
    const soxr_io_spec_t io = lib().soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // 20-bit precision puts every alias near -120 dB. The filter's cost
    // barely depends on its band here (a tenth less from 0.9 to 0.5 of
    // Nyquist at 44.1 to 32 kHz): most of it is libsoxr's fixed work per sample.
    soxr_quality_spec_t q = lib().soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    const SoxrBand band = soxr_band_for(input_rate, output_rate, lowpass_hz);
    q.passband_end = band.pass;
    q.stopband_begin = band.stop;
    // One thread: the encoder runs one resampler per encoding, and results
    // must not depend on scheduling.
    const soxr_runtime_spec_t rt = lib().soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t h = lib().soxr_create(double(input_rate), double(output_rate), unsigned(channels), &err,
                                 &io, &q, &rt);
    if (!h || err) {
        if (h) lib().soxr_delete(h);
        return false;
    }
    r.handle = h;
    r.channels = channels;
    r.input_rate = input_rate;
    r.output_rate = output_rate;
    r.ended = false;
    r.frames_in = r.frames_out = 0;
    r.fifo.clear();
    r.fifo_read = 0;
    r.planes.assign(4 * kChunkFrames, 0.0f);
    return true;
}

void soxr_resampler_stop(SoxrResampler& r) {
    if (r.handle) lib().soxr_delete(as_soxr(r.handle));
    r.handle = nullptr;
}

void soxr_resampler_feed(SoxrResampler& r, const int16_t* in, size_t frames) {
    if (!r.handle || r.ended) return;
    if (frames > 0) {
        r.frames_in += int64_t(frames);
        for (size_t done = 0; done < frames;) {
            const size_t block = std::min(frames - done, kChunkFrames);
            split(r, in + done * size_t(r.channels), block);
            // The filter takes the whole block, perhaps in several calls
            // when its output fills the output planes.
            size_t taken = 0;
            for (;;) {
                size_t produced = 0;
                const size_t got = process(r, block - taken, false, &produced);
                if (taken + got >= block || (got == 0 && produced == 0)) break;
                // Move what is left to the front of the planes.
                for (int c = 0; c < r.channels; ++c)
                    std::copy(in_plane(r, c) + got, in_plane(r, c) + (block - taken),
                              in_plane(r, c));
                taken += got;
            }
            done += block;
        }
        return;
    }
    // End of input: drain the filter, then make the length exact.
    r.ended = true;
    for (;;) {
        size_t produced = 0;
        process(r, 0, true, &produced);
        if (produced == 0) break;
    }
    const int64_t want = resampled_length(r.frames_in, r.input_rate, r.output_rate);
    if (r.frames_out > want) {
        const size_t extra =
            std::min(size_t(r.frames_out - want) * size_t(r.channels), r.fifo.size() - r.fifo_read);
        r.fifo.resize(r.fifo.size() - extra);
        r.frames_out -= int64_t(extra / size_t(r.channels));
    } else if (r.frames_out < want) {
        const int64_t missing = want - r.frames_out;
        r.fifo.insert(r.fifo.end(), size_t(missing) * size_t(r.channels), int16_t(0));
        r.frames_out = want;
    }
}

size_t soxr_resampler_available(const SoxrResampler& r) {
    if (r.channels <= 0) return 0;
    return (r.fifo.size() - r.fifo_read) / size_t(r.channels);
}

size_t soxr_resampler_take(SoxrResampler& r, int16_t* out, size_t frames) {
    const size_t n = std::min(frames, soxr_resampler_available(r)) * size_t(r.channels);
    std::copy_n(r.fifo.begin() + std::ptrdiff_t(r.fifo_read), n, out);
    r.fifo_read += n;
    return r.channels > 0 ? n / size_t(r.channels) : 0;
}

}  // namespace vantrel

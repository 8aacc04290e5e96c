/*
 * Converts interleaved 16-bit audio from one sample rate to another through libsoxr and queues the
 * result until the caller takes it. Start checks its arguments and creates the filter. Feed then
 * pushes input through the float scratch buffer, and append converts that output into the FIFO
 * that take copies from. A feed of zero frames drains the filter and trims or pads the tail to the
 * length given by resampled_length. Later feeds are ignored until the next start, but take still
 * works.
 */
#include "input/soxr_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "input/sample_convert.h"

namespace vantrel {

namespace {

soxr_t as_soxr(void* h) {
    return static_cast<soxr_t>(h);
}

constexpr size_t kChunkFrames = 4096;

void append(SoxrResampler& r, const float* out, size_t frames) {
    const size_t n = frames * size_t(r.channels);
    // Keep the FIFO from growing: drop what was taken before appending.
    if (r.fifo_read > 0 && r.fifo_read >= r.fifo.size() / 2) {
        // Waiting until at least half is taken means the erase never moves more samples than it
        // removes: with 1000 held and 600 taken, 400 move.
        r.fifo.erase(r.fifo.begin(), r.fifo.begin() + std::ptrdiff_t(r.fifo_read));
        r.fifo_read = 0;
    }
    for (size_t i = 0; i < n; ++i) r.fifo.push_back(float_to_s16(out[i]));
    r.frames_out += int64_t(frames);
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

bool soxr_resampler_start(SoxrResampler& r, int input_rate, int output_rate, int channels) {
    // Releasing any earlier handle first means a failed start leaves none behind, and feed then
    // does nothing.
    soxr_resampler_stop(r);
    if (input_rate <= 0 || output_rate <= 0 || channels < 1 || channels > 2) return false;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    // 20-bit precision puts every alias near -120 dB; the stop band starts
    // just below the output's Nyquist frequency, the pass band keeps 90% of it.
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    q.passband_end = 0.90;
    q.stopband_begin = 0.995;
    // One thread: the encoder runs one resampler per encoding, and results
    // must not depend on scheduling.
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t h = soxr_create(double(input_rate), double(output_rate), unsigned(channels), &err, &io,
                           &q, &rt);
    if (!h || err) {
        if (h) soxr_delete(h);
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
    r.scratch.resize(kChunkFrames * size_t(channels));
    return true;
}

void soxr_resampler_stop(SoxrResampler& r) {
    if (r.handle) soxr_delete(as_soxr(r.handle));
    // Clearing the handle lets the destructor stop again without a double delete. The FIFO is
    // kept, so queued output can still be taken.
    r.handle = nullptr;
}

void soxr_resampler_feed(SoxrResampler& r, const int16_t* in, size_t frames) {
    if (!r.handle || r.ended) return;
    soxr_t h = as_soxr(r.handle);
    if (frames > 0) {
        r.frames_in += int64_t(frames);
        size_t done_in = 0;
        while (done_in < frames) {
            size_t idone = 0, odone = 0;
            // One call may stop early because scratch is full, so the loop resumes at the first
            // frame not yet consumed.
            soxr_process(h, in + done_in * size_t(r.channels), frames - done_in, &idone,
                         r.scratch.data(), kChunkFrames, &odone);
            append(r, r.scratch.data(), odone);
            done_in += idone;
            if (idone == 0 && odone == 0) break;  // nothing moves: never spin
        }
        return;
    }
    // End of input: drain the filter, then make the length exact.
    r.ended = true;
    for (;;) {
        size_t odone = 0;
        // A null input tells libsoxr that no more will come; calls repeat until it has no output
        // left.
        soxr_process(h, nullptr, 0, nullptr, r.scratch.data(), kChunkFrames, &odone);
        if (odone == 0) break;
        append(r, r.scratch.data(), odone);
    }
    const int64_t want = resampled_length(r.frames_in, r.input_rate, r.output_rate);
    if (r.frames_out > want) {
        // Only samples still in the FIFO can be cut, so the excess is capped at what has not been
        // taken.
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

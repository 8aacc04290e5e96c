#include "input/push_fifo.h"

#include <algorithm>
#include <cstring>

#include "input/pcm_input.h"
#include "input/sample_convert.h"

namespace vantrel {

namespace {

// Drops what was taken before the block grows, so a steady push reuses it.
void compact(PushFifo& f) {
    if (f.read == 0) return;
    if (f.read == f.samples.size()) {
        f.samples.clear();
    } else {
        f.samples.erase(f.samples.begin(), f.samples.begin() + std::ptrdiff_t(f.read));
    }
    f.read = 0;
}

}  // namespace

void PushFifo::clear() {
    samples.clear();
    read = 0;
    frames_in = 0;
}

void PushFifo::append(const int16_t* pcm, size_t count) {
    compact(*this);
    samples.insert(samples.end(), pcm, pcm + count);
    frames_in += int64_t(count / size_t(channels));
}

void PushFifo::append_float(const float* pcm, size_t count) {
    compact(*this);
    const size_t at = samples.size();
    samples.resize(at + count);
    for (size_t i = 0; i < count; ++i) samples[at + i] = float_to_s16(pcm[i]);
    frames_in += int64_t(count / size_t(channels));
}

size_t PushFifo::take(int16_t* out, size_t n) {
    const size_t k = std::min(n, available());
    std::memcpy(out, samples.data() + read, k * sizeof(int16_t));
    read += k;
    return k;
}

int read_push(PcmInput& in, int16_t* buffer, int n) {
    if (in.fifo == nullptr || n <= 0) return 0;
    return int(in.fifo->take(buffer, size_t(n)));
}

bool push_frame_ready(PcmInput& in) {
    if (in.fifo == nullptr) return false;
    const PushFifo& f = *in.fifo;
    const int read_channels = (in.channels == 2 || in.downmix_to_mono) ? 2 : 1;
    const size_t frames = size_t(in.frame_samples);
    if (!in.rs.active) return f.available() >= frames * size_t(read_channels);
    ResamplerState& rs = in.rs;
    if (!resampler_begin(in)) return true;  // the read ends the stream
    // The same feeding loop as read_resampled, stopped before a block that
    // is not all there yet: a short block would end the stream.
    while (soxr_resampler_available(rs.soxr) < frames && !rs.input_done) {
        if (f.available() < size_t(kResampleBlock)) return false;
        const int got = read_samples(in, rs.block.data(), kResampleBlock);
        soxr_resampler_feed(rs.soxr, rs.block.data(), size_t(got / read_channels));
    }
    return true;
}

}  // namespace vantrel

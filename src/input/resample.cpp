// Sample-rate conversion of the frame reads through the libsoxr wrapper, and
// the per-frame read with stereo-to-mono averaging.
#include <algorithm>
#include <string>

#include "input/libraries.h"
#include "input/pcm_input.h"

namespace vantrel {

int resampler_init(ResamplerState& rs, int input_rate, int output_rate, int channels) {
    soxr_resampler_stop(rs.soxr);
    rs.active = 0;
    rs.input_done = 0;
    rs.input_rate = input_rate;
    rs.output_rate = output_rate;
    rs.channels = channels == 1 ? 1 : 2;
    rs.lowpass_hz = 0;
    if (input_rate <= 0 || output_rate <= 0) return 0;
    if (input_rate == output_rate) return 1;
    rs.active = 1;
    return 1;
}

void resampler_set_lowpass(ResamplerState& rs, int lowpass_hz) {
    rs.lowpass_hz = std::max(0, lowpass_hz);
}

bool resampler_begin(PcmInput& in) {
    ResamplerState& rs = in.rs;
    if (rs.soxr.handle || rs.input_done) return true;
    if (!soxr_resampler_start(rs.soxr, rs.input_rate, rs.output_rate, rs.channels, rs.lowpass_hz)) {
        rs.input_done = 1;
        if (!in.read_error) {
            std::string why;
            in.read_error = true;
            in.failure = soxr_library(&why) ? "libsoxr refused the rate conversion"
                                            : "its rate conversion needs libsoxr, and " + why;
        }
        return false;
    }
    // Room for what one block read can produce plus a frame left over and a
    // chunk of the wrapper's, so that the FIFO never grows while frames are
    // encoded.
    const int64_t frames =
        resampled_length(kResampleBlock, rs.input_rate, rs.output_rate) + 2 * 1152 + 4096 + 64;
    rs.soxr.fifo.reserve(size_t(2 * frames * 2));
    return true;
}

int read_resampled(PcmInput& in, int16_t* buffer, int n, int channels) {
    if (!in.rs.active) return read_samples(in, buffer, n);
    ResamplerState& rs = in.rs;
    if (!resampler_begin(in)) return 0;
    const size_t frames = size_t(n / channels);
    // Feed whole blocks until a frame's worth waits; a short block is the
    // end of the input, which drains the filter's tail.
    while (soxr_resampler_available(rs.soxr) < frames && !rs.input_done) {
        const int got = read_samples(in, rs.block.data(), kResampleBlock);
        const size_t got_frames = size_t((got + channels - 1) / channels);
        if (got_frames > 0) soxr_resampler_feed(rs.soxr, rs.block.data(), got_frames);
        if (got < kResampleBlock) {
            rs.input_done = 1;
            soxr_resampler_feed(rs.soxr, nullptr, 0);
        }
    }
    const size_t took = soxr_resampler_take(rs.soxr, buffer, frames);
    if (took == 0) return 0;
    std::fill(buffer + took * size_t(channels), buffer + n, int16_t(0));
    return n;
}

int read_frame_pcm(PcmInput& in, int16_t* buffer) {
    const int fs = in.frame_samples;
    if (in.channels == 2) return read_resampled(in, buffer, 2 * fs, 2);
    if (!in.downmix_to_mono) return read_resampled(in, buffer, fs, 1);

    int16_t* pair = in.mix.data();
    const int got = read_resampled(in, pair, 2 * fs, 2);
    for (int i = 0; i < fs; ++i) buffer[i] = int16_t((int(pair[2 * i]) + int(pair[2 * i + 1])) / 2);
    return got;
}

int64_t resampled_length(const ResamplerState& rs, int64_t input_frames) {
    if (input_frames <= 0) return 0;
    if (!rs.active) return input_frames;
    return resampled_length(input_frames, rs.input_rate, rs.output_rate);
}

int64_t pcm_input_output_samples(const PcmInput& in) {
    const int64_t read_channels = (in.channels == 2 || in.downmix_to_mono) ? 2 : 1;
    const int64_t frames = (in.samples_read + read_channels - 1) / read_channels;
    return resampled_length(in.rs, frames);
}

}  // namespace vantrel

// Linear-interpolation sample-rate conversion in 32.32 fixed point over a
// block cache, and the per-frame read with stereo-to-mono averaging.
#include <algorithm>

#include "input/pcm_input.h"

namespace vantrel {

int resampler_init(ResamplerState& rs, int input_rate, int output_rate) {
    rs = ResamplerState{};
    if (input_rate <= 0 || output_rate <= 0) return 0;
    if (input_rate != output_rate) {
        rs.step_int = input_rate / output_rate;
        const uint64_t r = uint64_t(input_rate >= output_rate ? input_rate % output_rate : input_rate);
        rs.step_frac = uint32_t((r << 32) / uint64_t(output_rate));
        rs.active = 1;
    }
    return 1;
}

namespace {

// Loads the next block behind the 4 carried samples. Every block before the
// last one is full, so the carried samples are always cache[2304..2307].
void load_block(PcmInput& in) {
    ResamplerState& rs = in.rs;
    std::copy_n(rs.cache.begin() + kResampleBlock, kResampleCarry, rs.cache.begin());
    const int got = read_samples(in, rs.cache.data() + kResampleCarry, kResampleBlock);
    if (got < kResampleBlock) rs.input_done = 1;
    rs.cache_base += kResampleBlock;
    rs.cache_count = got + kResampleCarry;
}

}  // namespace

int16_t fetch_sample(PcmInput& in, int64_t k) {
    ResamplerState& rs = in.rs;
    for (;;) {
        if (k < rs.cache_base + rs.cache_count) {
            const int64_t i = k - rs.cache_base;
            return i >= 0 ? rs.cache[size_t(i)] : int16_t(0);
        }
        if (rs.input_done) return 0;
        load_block(in);
    }
}

int read_resampled(PcmInput& in, int16_t* buffer, int n, int channels) {
    if (!in.rs.active) return read_samples(in, buffer, n);
    ResamplerState& rs = in.rs;
    const int c = channels;
    // Look ahead so that an input ending exactly at a block boundary is seen
    // as ended before a frame of nothing but padding is produced.
    if (!rs.input_done && rs.position * c >= rs.cache_base + rs.cache_count) load_block(in);
    if (rs.input_done && rs.position * c >= rs.cache_base + rs.cache_count) return 0;

    const int frames = n / c;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < c; ++ch) {
            int32_t s = fetch_sample(in, int64_t(c) * rs.position + ch);
            if (rs.phase != 0) {
                const int32_t w = int32_t(rs.phase >> 17);
                const int32_t next = fetch_sample(in, int64_t(c) * (rs.position + 1) + ch);
                s = (next * w + s * (32768 - w)) >> 15;
            }
            buffer[i * c + ch] = int16_t(s);
        }
        const uint32_t before = rs.phase;
        rs.phase += rs.step_frac;
        rs.position += rs.step_int + (rs.phase < before ? 1 : 0);
    }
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

// Output sample j reads from input position floor(j * S / 2^32), S being the
// step in 32.32 fixed point: the first j at or past the end is the count.
int64_t resampled_length(const ResamplerState& rs, int64_t input_frames) {
    if (input_frames <= 0) return 0;
    if (!rs.active) return input_frames;
    __extension__ typedef unsigned __int128 u128;  // M * 2^32 needs more than 64 bits
    const u128 step = (u128(uint32_t(rs.step_int)) << 32) + rs.step_frac;
    const u128 end = u128(uint64_t(input_frames)) << 32;
    return int64_t((end + step - 1) / step);
}

int64_t pcm_input_output_samples(const PcmInput& in) {
    const int64_t read_channels = (in.channels == 2 || in.downmix_to_mono) ? 2 : 1;
    const int64_t frames = (in.samples_read + read_channels - 1) / read_channels;
    return resampled_length(in.rs, frames);
}

}  // namespace vantrel

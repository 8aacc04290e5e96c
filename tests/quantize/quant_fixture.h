// Shared set-up of the quantizer tests: a portable kernel table, the frame
// size tables of a stream, and generated spectra.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "bitstream/huffman.h"
#include "cpu/kernel_table.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/frame_spectrum.h"
#include "quantize/kernels.h"
#include "quantize/quantizer_state.h"
#include "support/portable_kernels.h"

namespace vantrel::test {

inline KernelTable quant_kernels() {
    return portable_kernels();
}

// Frame length and mean bits per granule as the encoder start derives them
// (ISO Layer III bitrates; side information 136/256 or 72/136 bits).
inline FrameSizeTables frame_sizes(int version, int sfreq_index, int channels) {
    static const int kbps[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const float rate_khz[2][3] = {{22.05f, 24.0f, 16.0f}, {44.1f, 48.0f, 32.0f}};
    const int samples = version ? 1152 : 576;
    const int granules = version ? 2 : 1;
    const int side_bits = version ? (channels == 2 ? 256 : 136) : (channels == 2 ? 136 : 72);
    FrameSizeTables t;
    for (int i = 0; i < 15; ++i)
        for (int p = 0; p < 2; ++p) {
            const int bytes = static_cast<int>(samples / rate_khz[version][sfreq_index] *
                                               kbps[version][i] * 0.125f) +
                              p;
            t.frame_bits[i][p] = 8 * bytes;
            t.granule_bits[i][p] = i == 0 ? 0 : (8 * bytes - 32 - side_bits) / granules;
        }
    return t;
}

inline StreamParams stream(int version, int sfreq_index, int channels, int mode) {
    StreamParams sp;
    sp.channels = channels;
    sp.granules = version ? 2 : 1;
    sp.version = version;
    sp.frame_samples = version ? 1152 : 576;
    sp.sfreq_index = sfreq_index;
    sp.mode = mode;
    return sp;
}

// The plan the frame driver gives a frame whose block types, mid/side choice,
// bitrate and padding the test has set in `side` (no -hq stereo choice), with
// the quantizer's first-frame set-up as the driver makes it.
inline FramePlan plan_as_set(QuantizerState& q, const QuantizerConfig& cfg, SideInfo& side,
                             const float ms_ratio[2]) {
    const StreamParams& sp = cfg.params;
    const EncoderSettings& st = cfg.settings;
    quantizer_first_frame(q, sp, side);
    set_band_counts(side, sp.granules, sp.channels);
    FramePlan plan;
    for (int g = 0; g < sp.granules; ++g)
        for (int c = 0; c < sp.channels; ++c) plan.block_type[g][c] = side.gr[g][c].block_type;
    plan.mode_extension = side.mode_extension;
    plan.ms_ratio[0] = ms_ratio[0];
    plan.ms_ratio[1] = ms_ratio[1];
    plan.flags = stereo_coding(side.mode_extension, st.ms_forced, sp.channels);
    plan.padding = side.padding ? 1 : 0;
    plan.bitrate_index = std::clamp(side.bitrate_index, 0, 14);
    plan.frame_bits = cfg.sizes.frame_bits[plan.bitrate_index][plan.padding];
    plan.mean_bits = cfg.sizes.granule_bits[plan.bitrate_index][plan.padding];
    plan.min_index = std::clamp(st.vbr_min_index, 1, 14);
    plan.max_index = std::clamp(st.vbr_max_index, plan.min_index, 14);
    return plan;
}

// Noise-like spectrum falling off with frequency, as MDCT output of music at
// full-scale-normalized input roughly looks.
inline void random_spectrum(float* x, std::mt19937& rng, float level, int top = 576) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 576; ++i) x[i] = i < top ? level * std::exp(-i / 160.0f) * n(rng) : 0.0f;
}

// A few strong partials on a faint floor.
inline void tonal_spectrum(float* x, std::mt19937& rng, float level) {
    std::uniform_int_distribution<int> pos(2, 300);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 576; ++i) x[i] = 1e-4f * level * n(rng);
    for (int k = 0; k < 6; ++k) {
        const int p = pos(rng);
        x[p] = level * (k % 2 ? -1.0f : 1.0f);
        x[p + 1] = -0.4f * x[p];
    }
}

}  // namespace vantrel::test

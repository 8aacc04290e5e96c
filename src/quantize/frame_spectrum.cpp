/*
 * Readies a frame's spectra and side fields for the quantizer. The low-pass and the band counts
 * read each granule's block_type, so the block types must be set before either runs. Only the
 * first-frame step touches the quantizer's state, and it disarms itself.
 */
#include "quantize/frame_spectrum.h"

#include <algorithm>
#include <cstdint>

#include "model/granule.h"
#include "quantize/noise.h"

namespace vantrel {

void apply_lowpass(const Lowpass& lp, float xr[2][2][kGranuleLines], const SideInfo& side,
                   int granules, int channels) {
    if (lp.shape == LOWPASS_FADE) {
        for (int g = 0; g < granules; ++g)
            for (int c = 0; c < channels; ++c) {
                float* x = xr[g][c];
                if (side.gr[g][c].block_type == SHORT) {
                    // Short lines are interleaved by window: line j of window w sits at 3 * j + w,
                    // and the three windows share one gain.
                    for (int j = lp.short_first; j < kShortWindowLines; ++j)
                        for (int w = 0; w < 3; ++w) x[3 * j + w] *= lp.short_gain[j];
                } else {
                    for (int i = lp.long_first; i < kGranuleLines; ++i) x[i] *= lp.long_gain[i];
                }
            }
    } else if (lp.shape == LOWPASS_CUT) {
        // A cut takes the granule's first channel's block kind for both.
        for (int g = 0; g < granules; ++g) {
            // In the interleaved layout a short_first of 100 becomes index 300, which cuts all
            // three windows at the same line.
            const int start =
                side.gr[g][0].block_type == SHORT ? 3 * lp.short_first : lp.long_first;
            for (int c = 0; c < channels; ++c)
                std::fill(xr[g][c] + start, xr[g][c] + kGranuleLines, 0.0f);
        }
    }
}

void quantizer_first_frame(QuantizerState& q, const StreamParams& sp, SideInfo& side) {
    if (!q.first_frame) return;
    side.main_data_begin = 0;
    q.noise.bands = &select_band_table(sp.version, sp.sfreq_index);
    compute_band_thresholds(q.noise, sp.version, sp.sfreq_index);
    q.first_frame = 0;
}

FrameFlags stereo_coding(int mode_extension, int ms_forced, int channels) {
    FrameFlags f;
    if (channels != 2) return f;
    // Forced coding wins even when mode_extension is 2, so spectra matrixed already are not
    // converted again.
    if (ms_forced) {
        f.use_side_reduction = 1;
    } else if (mode_extension == 2) {
        f.use_pair_search = f.use_side_reduction = f.convert_to_mid_side = 1;
    }
    return f;
}

void set_band_counts(SideInfo& side, int granules, int channels) {
    for (int g = 0; g < granules; ++g) {
        for (int c = 0; c < channels; ++c) {
            GranuleInfo& gi = side.gr[g][c];
            const bool short_block = gi.block_type == SHORT;
            // The unused kind gets an empty range: loops up to long_band_count, or from
            // short_band_first to 12, then do nothing.
            gi.long_band_count = short_block ? 0 : 21;
            gi.short_band_first = short_block ? 0 : 12;
        }
    }
}

}  // namespace vantrel

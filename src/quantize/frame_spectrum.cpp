// The spectrum as the quantizer codes it: the low-pass cut, the frame's
// mid/side flags and the band counts of every granule.
#include "quantize/frame_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/granule.h"
#include "quantize/hq.h"

namespace vantrel {

void apply_lowpass(const Lowpass& lp, float xr[2][2][kGranuleLines], const SideInfo& side,
                   int granules, int channels) {
    if (lp.shape == LOWPASS_FADE) {
        for (int g = 0; g < granules; ++g)
            for (int c = 0; c < channels; ++c) {
                float* x = xr[g][c];
                if (side.gr[g][c].block_type == SHORT) {
                    for (int j = lp.short_first; j < kShortWindowLines; ++j)
                        for (int w = 0; w < 3; ++w) x[3 * j + w] *= lp.short_gain[j];
                } else {
                    for (int i = lp.long_first; i < kGranuleLines; ++i) x[i] *= lp.long_gain[i];
                }
            }
    } else if (lp.shape == LOWPASS_CUT) {
        // A cut takes the granule's first channel's block kind for both.
        for (int g = 0; g < granules; ++g) {
            const int start =
                side.gr[g][0].block_type == SHORT ? 3 * lp.short_first : lp.long_first;
            for (int c = 0; c < channels; ++c)
                std::fill(xr[g][c] + start, xr[g][c] + kGranuleLines, 0.0f);
        }
    }
}

FrameFlags prepare_frame_spectrum(QuantizerState& q, const QuantizerConfig& cfg,
                                  float xr[2][2][kGranuleLines], SideInfo& side,
                                  const PsyRatio (*ratio)[2], float* ms_ratio) {
    const EncoderSettings& st = cfg.settings;
    const StreamParams& sp = cfg.params;
    if (q.first_frame) {
        side.main_data_begin = 0;
        q.noise.bands = &select_band_table(sp.version, sp.sfreq_index);
        compute_band_thresholds(q.noise, sp.version, sp.sfreq_index);
        q.first_frame = 0;
    }

    const BandTable& bt = *q.noise.bands;
    apply_lowpass(sp.lowpass, xr, side, sp.granules, sp.channels);

    // The -hq stereo decision sees the spectrum as it will be coded.
    if (st.high_quality && ratio && ms_ratio && sp.channels == 2 && sp.mode == MODE_JOINT &&
        !st.ms_forced && !st.psycho_off) {
        const float analysed[2] = {ms_ratio[0], ms_ratio[1]};
        side.mode_extension =
            hq_choose_mid_side(xr, ratio, side, sp.granules, bt, q.noise, ms_ratio) ? 2 : 0;
        // Constant bitrate at the MPEG-1 rates, where the analysis measures the
        // side's share, splits the bits by that share as the default mode does:
        // the entropy share gave the side of reverberant and wide mixes too many
        // (orchestra at 48 kHz, -b 192: -1.81 to -0.48). VBR budgets each channel
        // from the entropy share, which scores better there.
        if (side.mode_extension == 2 && !st.vbr && sp.version == 1)
            for (int g = 0; g < sp.granules; ++g) ms_ratio[g] = std::min(analysed[g], 0.5f);
    }

    FrameFlags f;
    if (side.mode_extension == 2 && sp.channels == 2) {
        f.use_pair_search = f.use_side_reduction = f.convert_to_mid_side = 1;
    }
    if (st.ms_forced && sp.channels == 2) {
        f.use_pair_search = 0;
        f.use_side_reduction = 1;
        f.convert_to_mid_side = 0;
    }
    q.flags = f;

    for (int g = 0; g < sp.granules; ++g) {
        for (int c = 0; c < sp.channels; ++c) {
            GranuleInfo& gi = side.gr[g][c];
            const bool short_block = gi.block_type == SHORT;
            gi.long_band_count = short_block ? 0 : 21;
            gi.short_band_first = short_block ? 0 : 12;
        }
    }
    return f;
}

}  // namespace vantrel

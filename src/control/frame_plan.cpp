#include "control/frame_plan.h"

#include <algorithm>

#include "control/encoder.h"
#include "quantize/frame_spectrum.h"
#include "quantize/hq.h"

namespace vantrel {

namespace {

void plan_blocks(const int32_t block_type[2][2], int granules, int channels, SideInfo& side,
                 FramePlan& plan) {
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            plan.block_type[gr][ch] = block_type[gr][ch];
            GranuleInfo& gi = side.gr[gr][ch];
            gi.mixed_block_flag = 0;
            gi.block_type = block_type[gr][ch];
            gi.window_switching_flag = block_type[gr][ch] != NORM;
        }
    set_band_counts(side, granules, channels);
}

// Mid/side or left/right, and the side's share of the bits of each granule.
void plan_stereo(const Encoder& e, bool first, const float psy_ms_ratio[2],
                 const PsyRatio ratio[2][2], const float xr[2][2][kGranuleLines],
                 const SideInfo& side, FramePlan& plan) {
    const EncoderSettings& s = e.settings;
    const StreamParams& p = e.params;
    float* ms_ratio = plan.ms_ratio;
    const int32_t(&bt)[2][2] = plan.block_type;
    ms_ratio[0] = psy_ms_ratio[0];
    ms_ratio[1] = psy_ms_ratio[1];
    plan.mode_extension = 0;
    if (s.ms_forced || s.psycho_off) ms_ratio[0] = ms_ratio[1] = s.ms_default_ratio;
    // The analysis' hint, from the second frame on, for granules of one block type.
    if (!first && e.driver.check_ms && bt[0][0] == bt[0][1] && bt[1][0] == bt[1][1] &&
        ms_ratio[0] + ms_ratio[1] < s.ms_threshold) {
        plan.mode_extension = 2;
        for (int g = 0; g < 2; ++g) ms_ratio[g] = std::min(ms_ratio[g], 0.5f);
    }
    // Coded both ways (control/stereo_trial.h): planned as left/right here.
    if (e.stereo_trial) {
        plan.mode_extension = 0;
        plan.flags = stereo_coding(0, 0, p.channels);
        return;
    }
    // -hq chooses from the masking thresholds, on the spectra as they will be coded.
    if (s.high_quality && p.channels == 2 && p.mode == MODE_JOINT && !s.ms_forced &&
        !s.psycho_off) {
        const float analysed[2] = {ms_ratio[0], ms_ratio[1]};
        plan.mode_extension = hq_choose_mid_side(xr, ratio, side, p.granules, *e.quant.noise.bands,
                                                 e.quant.noise, ms_ratio)
                                  ? 2
                                  : 0;
        // Constant bitrate at the MPEG-1 rates, where the analysis measures the
        // side's share, splits the bits by that share as the default mode does:
        // the entropy share gave the side of reverberant and wide mixes too many
        // (orchestra at 48 kHz, -b 192: -1.81 to -0.48). VBR budgets each channel
        // from the entropy share, which scores better there.
        plan.side_entropy_share[0] = plan.side_entropy_share[1] = 0.0f;
        if (plan.mode_extension == 2)
            for (int g = 0; g < p.granules; ++g) plan.side_entropy_share[g] = ms_ratio[g];
        if (plan.mode_extension == 2 && !s.vbr && p.version == 1)
            for (int g = 0; g < p.granules; ++g) ms_ratio[g] = std::min(analysed[g], 0.5f);
    }
    plan.flags = stereo_coding(plan.mode_extension, s.ms_forced, p.channels);
    // Forced mid/side matrixes the input itself; the header says so.
    if (s.ms_forced) plan.mode_extension = 2;
}

// A constant bitrate pads the frames whose mean length has gathered a
// byte; a variable one keeps the first frame's padding.
void update_padding(Encoder& e) {
    DriverState& d = e.driver;
    if (e.settings.vbr || d.frac_bytes == 0.0f) return;
    const float t = d.frac_bytes - 1.0f;
    if (d.slot_lag > t) {
        e.side.padding = 0;
        d.slot_lag -= d.frac_bytes;
    } else {
        e.side.padding = 1;
        d.slot_lag -= t;
    }
}

void plan_budget(const Encoder& e, const SideInfo& side, FramePlan& plan) {
    const EncoderSettings& s = e.settings;
    const FrameSizeTables& sizes = e.start.sizes;
    plan.padding = side.padding ? 1 : 0;
    plan.bitrate_index = std::clamp(side.bitrate_index, 0, 14);
    plan.frame_bits = sizes.frame_bits[plan.bitrate_index][plan.padding];
    plan.mean_bits = sizes.granule_bits[plan.bitrate_index][plan.padding];
    plan.min_index = std::clamp(s.vbr_min_index, 1, 14);
    plan.max_index = std::clamp(s.vbr_max_index, plan.min_index, 14);
}

}  // namespace

void plan_frame(Encoder& e, bool first, const int32_t block_type[2][2], const float psy_ms_ratio[2],
                const PsyRatio ratio[2][2], float xr[2][2][kGranuleLines], FramePlan& plan) {
    const StreamParams& p = e.params;
    plan_blocks(block_type, p.granules, p.channels, e.side, plan);
    quantizer_first_frame(e.quant, p, e.side);
    apply_lowpass(p.lowpass, xr, e.side, p.granules, p.channels);
    plan_stereo(e, first, psy_ms_ratio, ratio, xr, e.side, plan);
    e.side.mode_extension = plan.mode_extension;
    update_padding(e);
    plan_budget(e, e.side, plan);
}

}  // namespace vantrel

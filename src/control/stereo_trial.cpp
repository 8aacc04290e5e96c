/*
 * Codes one frame twice from the same starting state and keeps the coding whose noise costs less.
 * The mid/side analysis supplies ratios and entropy beside the left/right ones;
 * encode_frame_by_trial then runs code_frame for left/right, sets that result aside, rolls the
 * encoder back and runs mid/side. Both runs write the same side information, reservoir, step
 * search start and output arrays, so whatever is kept must be put back as one set.
 */
#include "control/stereo_trial.h"

#include <cstring>

#include "control/encoder.h"
#include "psy/analysis.h"
#include "quantize/cbr_loop.h"
#include "quantize/frame_spectrum.h"
#include "quantize/hq.h"

namespace vantrel {

bool stereo_by_trial(const Encoder& e) {
    const EncoderSettings& s = e.settings;
    const StreamParams& p = e.params;
    return s.ms_by_trial && s.high_quality && !s.vbr && !s.psycho_off && !s.ms_forced &&
           p.channels == 2 && p.mode == MODE_JOINT;
}

void analyze_mid_side(Encoder& e, const int32_t* const samples[2], PsyRatio ratio[2], float pe[2],
                      int32_t block_type[2]) {
    alignas(16) int32_t mid[kGranuleLines], side[kGranuleLines];
    for (int i = 0; i < kGranuleLines; ++i) {
        const int32_t l = samples[0][i], r = samples[1][i];
        // Division truncates toward zero: l = 3, r = -4 gives mid 0 and side 3. The sum and the
        // difference must fit in 32 bits.
        mid[i] = (l + r) / 2;
        side[i] = (l - r) / 2;
    }
    const int32_t* ms[2] = {mid, side};
    // Filled by psy_analyze but not used afterwards; the mid/side plan takes its ratio from
    // ms_default_ratio.
    float ms_ratio = 0.0f;
    psy_analyze(e.psy_ms, e.psy_ms_tables, e.kernels, e.psy_ms_config, ms, 0, &ms_ratio, ratio, pe,
                block_type);
}

namespace {

// What coding a frame changes outside its own values: the side information
// and the reservoir, and where the step search starts.
struct CoderState {
    SideInfo side;
    BitReservoir reservoir;
    int32_t step_search_start;
};

CoderState save_state(const Encoder& e) {
    return CoderState{e.side, e.quant.reservoir, e.quant.step_search_start};
}

void restore_state(Encoder& e, const CoderState& s) {
    e.side = s.side;
    e.quant.reservoir = s.reservoir;
    e.quant.step_search_start = s.step_search_start;
}

// Codes the frame as the plan says and returns its audible cost. `ratio` steers the search, while
// `ratio_lr` weighs the noise in both trials, which is what makes their two costs comparable.
float code_frame(Encoder& e, FramePlan& plan, const float pe[2][2],
                 const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                 const PsyRatio ratio_lr[2][2], int32_t quantized[2][2][kGranuleLines],
                 ScalefactorSet& sf) {
    const QuantizerConfig cfg{e.settings, e.params, e.start.sizes};
    e.side.mode_extension = plan.mode_extension;
    encode_frame_cbr(e.quant, cfg, e.kernels, plan, pe, xr, ratio, e.side, quantized, sf);
    const SearchPolicy& p = e.quant.policy;
    return hq_stereo_cost(e.quant.noise, e.kernels, xr, quantized, sf, e.side, e.params.granules,
                          plan.mode_extension == 2, ratio_lr, p.mask_scale, p.hearing_scale);
}

}  // namespace

void encode_frame_by_trial(Encoder& e, FramePlan& plan, const float pe_lr[2][2],
                           const float pe_ms[2][2], const float xr[2][2][kGranuleLines],
                           const PsyRatio ratio_lr[2][2], const PsyRatio ratio_ms[2][2],
                           int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf) {
    const int granules = e.params.granules;
    // The mode extension holds for the whole frame, so one granule with differing block types
    // rules out mid/side for all of them.
    bool same_blocks = true;
    for (int g = 0; g < granules; ++g)
        same_blocks = same_blocks && plan.block_type[g][0] == plan.block_type[g][1];

    FramePlan lr = plan;
    lr.mode_extension = 0;
    lr.flags = stereo_coding(0, 0, 2);
    // With a single coding there is nothing to compare or roll back, so no state is saved.
    if (!same_blocks) {
        code_frame(e, lr, pe_lr, xr, ratio_lr, ratio_lr, quantized, sf);
        plan = lr;
        return;
    }

    const CoderState before = save_state(e);
    const float cost_lr = code_frame(e, lr, pe_lr, xr, ratio_lr, ratio_lr, quantized, sf);
    const CoderState after_lr = save_state(e);
    alignas(16) int32_t quantized_lr[2][2][kGranuleLines];
    std::memcpy(quantized_lr, quantized, sizeof quantized_lr);
    const ScalefactorSet sf_lr = sf;

    // Mid/side must start from the same reservoir and step search start as left/right did, or the
    // second trial would be charged for the bits of the first.
    restore_state(e, before);
    FramePlan ms = plan;
    ms.mode_extension = 2;
    // As forced mid/side: the side's share from the pair's entropy, the
    // default share where that is not measured (short blocks).
    ms.ms_ratio[0] = ms.ms_ratio[1] = e.settings.ms_default_ratio;
    ms.side_entropy_share[0] = ms.side_entropy_share[1] = 0.0f;
    ms.flags = FrameFlags{};
    ms.flags.use_side_reduction = ms.flags.convert_to_mid_side = 1;
    const float cost_ms = code_frame(e, ms, pe_ms, xr, ratio_ms, ratio_lr, quantized, sf);
    // Written as a negation so that a NaN cost selects mid/side. The encoder state and output
    // arrays already hold that coding, so only the plan is copied.
    if (!(cost_lr <= kHqStereoLeftRightWeight * cost_ms)) {
        plan = ms;
        return;
    }
    // The mid/side run overwrote all of these; side information, reservoir, quantized lines,
    // scalefactors and plan must describe the same coding.
    restore_state(e, after_lr);
    std::memcpy(quantized, quantized_lr, sizeof quantized_lr);
    sf = sf_lr;
    plan = lr;
}

}  // namespace vantrel

// -hq's stereo coding at the rates where the automatic rule would force
// mid/side on every frame (stereo at 64-112 kbit/s, coded at 32 kHz): each
// frame is coded as left/right and as mid/side, and the coding whose noise
// is less audible in left and right is kept.
#pragma once

#include <cstdint>

#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/psy_types.h"

namespace vantrel {

struct Encoder;

// Whether the stream codes its frames this way.
bool stereo_by_trial(const Encoder& e);

// The analysis of the granule's mid and side, (l + r) / 2 and (l - r) / 2 of
// the newest samples as forced mid/side matrixes them, by the mid/side
// analysis state beside the left/right one: the masking ratios and
// perceptual entropy the mid/side coding searches with, and the block types
// both codings take, as forced mid/side takes them (the left/right analysis
// switches both channels to short blocks on an attack in either, which on
// wide mixes cost 0.2 ODG at 96 kbit/s).
void analyze_mid_side(Encoder& e, const int32_t* const samples[2], PsyRatio ratio[2], float pe[2],
                      int32_t block_type[2]);

// Codes the frame of the plan (block types, low-pass, budget) both ways:
// left/right from the left/right analysis, mid/side from the mid/side one
// (the side's bits by its share of the pair's entropy, as forced mid/side
// gives them), granules whose channels differ in block type left/right only.
// Each coding's loss is weighed in left and right (hq_stereo_cost, against
// the left/right allowed noise); left/right is kept where its cost is at
// most mid/side's times hq_stereo_left_right_weight, with its reservoir,
// and the plan and side information say which coding the frame has.
void encode_frame_by_trial(Encoder& e, FramePlan& plan, const float pe_lr[2][2],
                           const float pe_ms[2][2], const float xr[2][2][kGranuleLines],
                           const PsyRatio ratio_lr[2][2], const PsyRatio ratio_ms[2][2],
                           int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf);

}  // namespace vantrel

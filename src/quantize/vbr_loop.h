// Variable bitrate as a bit allocation: per granule and channel the smallest
// budget whose noise shaping leaves no band above the (quality-scaled) allowed
// noise, then the smallest bitrate of the range that holds the budgets.
#pragma once

#include "model/granule.h"
#include "quantize/cbr_loop.h"

namespace vantrel {

// 10^(((bits - 2500) * 6 / 2375 + offset_db) / 10): a quality shifts the
// allowed noise by vbr_quality_offset_db (an average bitrate steers the
// offset itself), small budgets lower it by up to 6 dB more.
float vbr_masking_scale_at(double offset_db, int bits);
// 2q - 10 dB, q clamped to 0..9.
double vbr_quality_offset_db(int quality);

// As encode_frame_cbr; chooses side.bitrate_index within the plan's
// [min_index, max_index].
void encode_frame_vbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf);

}  // namespace vantrel

// Each frame's decisions, made in one place before quantization.
#pragma once

#include <cstdint>

#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/psy_types.h"

namespace vantrel {

struct Encoder;

// Fills the plan of a frame from its analysis: the block types (also into the
// side information), the stream's low-pass on the spectra, the stereo coding
// (the analysis' mid/side hint, the -hq choice on the cut spectra, forced
// mid/side) and the bit budget. `psy_ms_ratio` is the analysis' side share of
// each granule; `first` marks the stream's first frame.
void plan_frame(Encoder& e, bool first, const int32_t block_type[2][2], const float psy_ms_ratio[2],
                const PsyRatio ratio[2][2], float xr[2][2][kGranuleLines], FramePlan& plan);

}  // namespace vantrel

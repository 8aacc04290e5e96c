// The spectrum as the quantizer codes it: the low-pass cut, the frame's
// mid/side flags and the band counts of every granule.
#pragma once

#include "model/granule.h"
#include "model/lowpass.h"
#include "model/psy_types.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/cbr_loop.h"

namespace vantrel {

// The stream's low-pass on the spectra of a frame, as the block types of
// `side` lay them out.
void apply_lowpass(const Lowpass& lp, float xr[2][2][kGranuleLines], const SideInfo& side,
                   int granules, int channels);

// Band tables at the first frame, the low-pass on xr, the mid/side flags and
// the band counts of every granule. Returns the flags (also kept in q.flags).
// With -hq and the psychoacoustic ratios given, the frame's stereo coding is
// chosen here (mode_extension, and ms_ratio when mid/side is taken).
FrameFlags prepare_frame_spectrum(QuantizerState& q, const QuantizerConfig& cfg,
                                  float xr[2][2][kGranuleLines], SideInfo& side,
                                  const PsyRatio (*ratio)[2] = nullptr, float* ms_ratio = nullptr);

}  // namespace vantrel

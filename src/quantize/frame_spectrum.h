// The pieces of a frame's plan that touch the quantizer's records: the
// stream's band tables at the first frame, the low-pass cut of the spectra,
// the coding that a stereo choice implies and the band counts of every granule.
#pragma once

#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/lowpass.h"
#include "model/stream_params.h"
#include "quantize/quantizer_state.h"

namespace vantrel {

// At the stream's first frame: the band table and the hearing thresholds of
// the stream's rate, and main_data_begin 0. Nothing after.
void quantizer_first_frame(QuantizerState& q, const StreamParams& sp, SideInfo& side);

// The stream's low-pass on the spectra of a frame, as the block types of
// `side` lay them out.
void apply_lowpass(const Lowpass& lp, float xr[2][2][kGranuleLines], const SideInfo& side,
                   int granules, int channels);

// Mid/side (mode_extension 2) is searched as a pair on the converted spectra;
// forced mid/side, whose input is matrixed already, moves bits from side to
// mid only.
FrameFlags stereo_coding(int mode_extension, int ms_forced, int channels);

// Long blocks code 21 long bands, short blocks the short bands from 0.
void set_band_counts(SideInfo& side, int granules, int channels);

}  // namespace vantrel

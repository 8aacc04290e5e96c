// Constant bitrate as a bit allocation for the noise-shaping search, and the
// quantizer's start.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/noise.h"
#include "quantize/noise_shaping.h"
#include "quantize/quantizer_state.h"
#include "quantize/reservoir.h"
#include "quantize/step_search.h"

namespace vantrel {

// Encoder start: pow43, step search start, first-frame flag.
// The reservoir is set up separately by reservoir_init, the policy by
// quantizer_choose_policy once the average-bitrate state is set.
void quantizer_init(QuantizerState& q);

// The search policy of the stream (search_policy.h), chosen at start and
// kept to the end.
void quantizer_choose_policy(QuantizerState& q, const QuantizerConfig& cfg);

// Bits of perceptual-entropy bonus per bit of entropy over 750, and the share
// of the side's target a mid/side pair moves to the mid per unit of
// (0.5 - side share), as the described search policy gives them.
constexpr float kPeBonusSlope = 0.7142857143f;
constexpr float kSideToMid = 0.66f;

void targets_from_pe(const BitReservoir& r, const float pe[2], const SideInfo& side, int gr,
                     int mean_bits, int channels, int target[2], float pe_slope = kPeBonusSlope);
void shift_bits_to_mid(int target[2], float ms_ratio, int mean_bits,
                       float side_to_mid = kSideToMid);

// A forced mid/side granule's targets split anew: the side `share` of their
// sum (at least 125 bits), the mid the rest, each capped as shift_bits_to_mid caps.
void split_by_side_share(int target[2], float share, int mean_bits);

// The side's target raised to `share` (at most 0.5) of the pair's sum where
// it has less, by split_by_side_share; otherwise unchanged.
void raise_side_share(int target[2], float share, int mean_bits);

// Targets of the two channels of a mid/side pair: half the granule's bits
// each plus the entropy bonus, optionally bits moved from side to mid, capped.
void pair_targets(const BitReservoir& r, const SideInfo& side, int gr, const float pe[2],
                  float ms_ratio, int mean_bits, int side_reduction, int target[2],
                  float pe_slope = kPeBonusSlope, float side_to_mid = kSideToMid);

// Quantizes a frame to its plan (block types, stereo coding, bit budget) with
// the spectra the plan has cut: scalefactors, side fields and values within
// the frame's bits and the reservoir.
void encode_frame_cbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf);

}  // namespace vantrel

// Constant-bitrate iteration loop, and what the VBR loop shares with it: frame
// preparation, the step-size searches and the noise shaping.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/noise.h"
#include "quantize/quantizer_state.h"
#include "quantize/reservoir.h"
#include "quantize/step_search.h"

namespace vantrel {

// Encoder start: pow43, step search start, first-frame flag, masking scale.
// The reservoir is set up separately by reservoir_init.
void quantizer_init(QuantizerState& q);

// The VBR searches' amplification: a band over by more than 5 dB takes two
// scalefactor steps at once, more than 10 dB three. Measured on music, this
// costs under 0.01 on the quality scale at the same bitrate and saves about a
// tenth of the encoding time.
constexpr int kVbrAmplifyMaxSteps = 3;
constexpr float kVbrAmplifyStepDb = 5.0f;

// Bits of perceptual-entropy bonus per bit of entropy over 750, and the share
// of the side's target a mid/side pair moves to the mid per unit of
// (0.5 - side share); -hq passes its own.
constexpr float kPeBonusSlope = 0.7142857143f;
constexpr float kSideToMid = 0.66f;

void targets_from_pe(const BitReservoir& r, const float pe[2], const SideInfo& side, int gr,
                     int mean_bits, int channels, int target[2], float pe_slope = kPeBonusSlope);
void shift_bits_to_mid(int target[2], float ms_ratio, int mean_bits,
                       float side_to_mid = kSideToMid);

void prepare_channel_start(const QuantizerState& q, const KernelTable& kt, const float* work,
                           const GranuleInfo& gi, ChannelStart& cs);

// Noise-shaping search of one channel; returns the best over count. `start`,
// when given, must have been prepared from the same spectrum as `work` and
// the same block type.
float shape_channel_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                          float* work, int target_bits, NoiseSummary* summary, int search_only,
                          AllowedNoise& an, int32_t* quantized, ScalefactorSet& sf, int gr,
                          SideInfo& side, const PsyRatio& ratio, int ch,
                          ChannelStart* start = nullptr);

// Joint search of a mid/side pair. work, xr and quantized hold both channels
// of the granule, channel 1 576 values after channel 0.
void shape_pair_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      float* work, const float* xr, int mean_bits, AllowedNoise& an,
                      int32_t* quantized, ScalefactorSet& sf, int gr, SideInfo& side,
                      const PsyRatio ratio[2], const float pe[2], float ms_ratio);

// Targets of the two channels of a mid/side pair: half the granule's bits
// each plus the entropy bonus, optionally bits moved from side to mid, capped.
void pair_targets(const BitReservoir& r, const SideInfo& side, int gr, const float pe[2],
                  float ms_ratio, int mean_bits, int side_reduction, int target[2],
                  float pe_slope = kPeBonusSlope, float side_to_mid = kSideToMid);

void pair_is_better(const int flags[2], const int best_over[2], const float best_over_noise[2],
                    const int over[2], const float over_noise[2], int better[2]);

// Quantizes a frame to its plan (block types, stereo coding, bit budget) with
// the spectra the plan has cut: scalefactors, side fields and values within
// the frame's bits and the reservoir.
void encode_frame_cbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf);

}  // namespace vantrel

// The noise-shaping search: over one channel, or the two channels of a
// mid/side pair searched together, step and scalefactors are tried until no
// band's noise is above its allowance or nothing more can be amplified. What
// the search aims at and how it ranks its trials come from the quantizer's
// search policy; what it is given (spectra, bit targets, the masking scale)
// from the bit allocation of the CBR or VBR loop.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "quantize/noise.h"
#include "quantize/quantizer_state.h"

namespace vantrel {

// One channel searched alone, or a pair searched together. The rows differ
// in what the pair's joint measurement asks, not in how a trial is made.
struct ShapingMode {
    int32_t channels;
    // The noise of both channels is measured together, in left/right terms
    // (measure_pair_noise); the distortion the amplification reads is the
    // worse of the two.
    int32_t joint_noise;
    // A channel that ran out of bits is still measured with the other, and
    // the trial still ranked; alone, the search ends there.
    int32_t measure_spent_channels;
    // The first raise of the step skips the steps the step search's memo
    // shows too big.
    int32_t memo_first_raise;
    // A trial that amplifies no band ends the channel's search.
    int32_t stop_when_unamplified;
};
inline constexpr ShapingMode kOneChannel = {1, 0, 0, 1, 1};
inline constexpr ShapingMode kMidSidePair = {2, 1, 1, 0, 0};

// What the bit allocation gives one search.
struct ShapingJob {
    const ShapingMode* mode = &kOneChannel;
    int32_t gr = 0;
    int32_t ch = 0;  // the first channel searched
    // mode->channels spectra of kGranuleLines, one after the other.
    float* work = nullptr;
    int32_t* quantized = nullptr;
    // The pair's spectra before the mid/side conversion, which its allowed
    // noise is computed from (null: from work).
    const float* unconverted = nullptr;
    const PsyRatio* ratio = nullptr;  // one per channel
    int32_t target[2] = {0, 0};       // Huffman and scalefactor bits, by channel
    // The allocation's scale of the masked level (VBR: the budget's).
    float masking_scale = 1.0f;
    // One channel's start prepared from the same spectrum and block type
    // (null: worked out here).
    ChannelStart* start = nullptr;
    // Search only: the best trial is not put in place.
    int32_t search_only = 0;
};

// Runs the search; returns the best trial's summary of the first channel
// (over is 100 when nothing was measured). global_gain is set; the reservoir
// is the allocation's to adjust.
NoiseSummary shape_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                         const ShapingJob& job, AllowedNoise& an, ScalefactorSet& sf,
                         SideInfo& side);

// Whether a search keeps this trial of its n channels over the best so far,
// by channel: by the policy's summed distortion (best_cost, updated), or by
// the summed over counts and then the summed noise over the allowance. The
// first trial is always kept; after it, only channels still searched.
struct SearchPolicy;
void rank_trial(const SearchPolicy& p, const NoiseSummary* now, const NoiseSummary* best,
                const int32_t* active, int n, int iteration, float& best_cost, int32_t keep[2]);

// What a search takes from its untouched spectrum before the first trial,
// worked out once for the several budgets VBR searches one spectrum for.
void prepare_channel_start(const QuantizerState& q, const KernelTable& kt, const float* work,
                           const GranuleInfo& gi, ChannelStart& cs);

}  // namespace vantrel

// How hard and by what measure the quantizer searches: one row of a table,
// chosen once per stream from the settings. The described constant and
// variable bitrates and the -hq searches are rows; the noise-shaping loop and
// the bit allocations read the row and test no mode themselves.
#pragma once

#include <cstdint>

#include "model/granule.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/noise.h"

namespace vantrel {

struct HqVbrLevel;  // quantize/hq.h
struct SearchPolicy;

// How one amplification step of a search scales a band: by how many
// scalefactor steps, and how close to the worst band a band must be.
struct AmplifyRule {
    AmplifySteps steps;
    float width_db = 0.0f;
};
// One amplification step of a search; returns the number of bands amplified
// and sets bit k of *changed for every band it scaled (numbered as
// BandNoise::v) where it keeps that count.
using amplify_step_fn = int (*)(const NoiseContext& ctx, float* work, float* xrpow,
                                AllowedNoise& an, SideInfo& side, ScalefactorSet& sf, int gr,
                                int ch, const BandDistortion& dist, uint64_t* changed,
                                const AmplifyRule& rule);
// Moves a channel whose scalefactors outgrow their fields to the coarse
// scale; returns 0 when it cannot.
using coarse_scale_fn = int (*)(const NoiseContext& ctx, float* work, float* xrpow,
                                AllowedNoise& an, GranuleInfo& gi, ScalefactorSet& sf, int gr,
                                int ch);
// Limits the allowed noise just computed (allowed_noise_from_energies's, with
// the same scales) for one channel.
using allowed_limit_fn = void (*)(const NoiseContext& ctx, const BandEnergies& en,
                                  const PsyRatio& ratio, const GranuleInfo& gi, AllowedNoise& an,
                                  int gr, int ch, float mask_scale, float hearing_scale);
// The perceptual distortion of a trial; lower is better.
using distortion_fn = float (*)(const NoiseSummary& s);
// The masking scale of a variable-bitrate budget of `bits`, `offset_db` the
// quality's (or the average bitrate's) offset of the allowed noise.
using budget_scale_fn = float (*)(const SearchPolicy& p, double offset_db, int bits);
// The share by which a mid/side pair's side budget lies below the mid's.
using side_cut_fn = float (*)(float ms_ratio);

struct SearchPolicy {
    const char* name = "";

    // --- The noise-shaping search ---
    // Trials are ranked by this distortion when given; without it, by fewer
    // bands over their allowance, then by less noise over it.
    distortion_fn distortion = nullptr;
    // Trials made after the first that fits the masking.
    int32_t trials_past_fit = 0;
    // How much of the weighing a trial needs (kOverBands suffices for the
    // ranking by over bands with an amplification of every over band).
    NoiseDetail detail = NoiseDetail::kOverBands;
    // A trial at the step of the last measurement remeasures only the bands
    // scaled since: the amplification keeps count of them.
    int32_t reuse_unchanged_bands = 1;
    amplify_step_fn amplify = nullptr;
    AmplifyRule amplify_rule;
    // When the scalefactors do not fit, the channel may move to the coarse
    // scale (null: the search ends there).
    coarse_scale_fn coarse_scale = nullptr;
    // On the coarse scale the step may rise at most this many units over the
    // step at the move (negative: no limit); a trial past it ends the
    // channel's search.
    int32_t coarse_step_rise = -1;
    // The allowed noise recomputed from band energies with these scales of
    // the masked level and of the hearing threshold (0: the described
    // allowed noise stays).
    int32_t scaled_allowed_noise = 0;
    float mask_scale = 1.0f;
    float hearing_scale = 1.0f;
    // Applied to the scaled allowed noise when given.
    allowed_limit_fn limit_allowed_noise = nullptr;

    // --- The bit allocations ---
    // Constant bitrate: entropy bonus per bit over 750, share of the side's
    // target moved to the mid.
    float pe_slope = 0.0f;
    float side_to_mid = 0.0f;
    // Forced mid/side: above 0, the side's share of each granule's bits is
    // its share of the pair's perceptual entropy, at most this
    // (hq_forced_side_share); 0 moves side_to_mid's share.
    float forced_side_cap = 0.0f;
    // A mid/side pair: the side gets at least its share of the pair's
    // perceptual entropy (FramePlan::side_entropy_share), where that is more
    // than side_to_mid leaves it.
    int32_t pair_side_by_entropy = 0;
    // Variable bitrate: the masking scale of a budget, and the side's budget.
    budget_scale_fn budget_scale = nullptr;
    side_cut_fn side_cut = nullptr;
    // A budget's bisection stops once its step is this many bits or fewer.
    int32_t budget_last_step = 40;
    const HqVbrLevel* level = nullptr;  // the quality's level, for budget_scale
    int32_t version = 1;                // the stream's MPEG version
};

// The row for these settings, its stream-dependent fields filled. `abr`:
// the variable-bitrate search is steered by an average bitrate.
SearchPolicy choose_search_policy(const EncoderSettings& st, const StreamParams& sp, bool abr);

}  // namespace vantrel

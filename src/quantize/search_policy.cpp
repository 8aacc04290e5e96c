#include "quantize/search_policy.h"

#include <algorithm>
#include <limits>

#include "quantize/cbr_loop.h"
#include "quantize/hq.h"
#include "quantize/vbr_loop.h"

namespace vantrel {

namespace {

// The VBR searches' amplification: a band over by more than 5 dB takes two
// scalefactor steps at once, more than 10 dB three. Measured on music, this
// costs under 0.01 on the quality scale at the same bitrate and saves about a
// tenth of the encoding time.
constexpr int kVbrAmplifyMaxSteps = 3;
constexpr float kVbrAmplifyStepDb = 5.0f;

// Every band above its allowance, by one step (or several, by the rule's steps).
int amplify_over_bands(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                       SideInfo& side, ScalefactorSet& sf, int gr, int ch,
                       const BandDistortion& dist, uint64_t* changed, const AmplifyRule& rule) {
    return amplify_distorted_bands(ctx, work, xrpow, an, side, sf, gr, ch, dist, changed,
                                   rule.steps);
}

// The over bands near the worst; keeps no count of the bands it scaled.
int amplify_near_worst(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                       SideInfo& side, ScalefactorSet& sf, int gr, int ch,
                       const BandDistortion& dist, uint64_t*, const AmplifyRule& rule) {
    return hq_amplify(ctx, work, xrpow, an, side.gr[gr][ch], sf, gr, ch, dist, rule.width_db);
}

float perceptual_distortion(const NoiseSummary& s) {
    return hq_distortion(s);
}

float budget_scale_by_offset(const SearchPolicy&, double offset_db, int bits) {
    return vbr_masking_scale_at(offset_db, bits);
}

float budget_scale_by_level(const SearchPolicy& p, double, int bits) {
    return hq_vbr_masking_scale(*p.level, p.version, bits);
}

float side_cut_described(float ms_ratio) {
    return 0.33f - 0.66f * ms_ratio;
}
float side_cut_wide(float ms_ratio) {
    return kHqSideToMid * (0.5f - ms_ratio);
}
// The -hq VBR side budget: as side_cut_wide, and less in proportion below a
// side share of 5 % of the pair's entropy. There the side is all but silent
// (a mono recording in two channels, a centred synthetic chord): its budget
// bought nothing the listening model measured.
constexpr float kNearMonoSideShare = 0.05f;
float side_cut_near_mono(float ms_ratio) {
    const float cut = side_cut_wide(ms_ratio);
    if (ms_ratio >= kNearMonoSideShare) return cut;
    const float share = (1.0f - cut) / (1.0f + cut) * ms_ratio / kNearMonoSideShare;
    return (1.0f - share) / (1.0f + share);
}

// The described searches: trials ranked by their over bands, every over
// band amplified by a step (or several, by `steps`).
constexpr SearchPolicy described_row(const char* name, AmplifySteps steps) {
    SearchPolicy p;
    p.name = name;
    p.amplify = amplify_over_bands;
    p.amplify_rule.steps = steps;
    p.pe_slope = kPeBonusSlope;
    p.side_to_mid = kSideToMid;
    p.budget_scale = budget_scale_by_offset;
    p.side_cut = side_cut_described;
    return p;
}

// The -hq searches rank trials by their perceptual distortion, make a few
// more past the first fit and keep the least distorted; they read every
// band's decibels, amplify the over bands near the worst, aim at an allowed
// noise of their own and move bits from side to mid more widely.
constexpr SearchPolicy wide_row(const char* name, coarse_scale_fn coarse, budget_scale_fn budget,
                                float hearing_scale) {
    SearchPolicy p;
    p.name = name;
    p.distortion = perceptual_distortion;
    p.trials_past_fit = kHqTrialsPastFit;
    p.detail = NoiseDetail::kAllBands;
    p.reuse_unchanged_bands = 0;  // the amplification keeps no count of its bands
    p.amplify = amplify_near_worst;
    p.amplify_rule.width_db = kHqAmplifyWidthDb;
    p.coarse_scale = coarse;
    p.scaled_allowed_noise = 1;
    p.hearing_scale = hearing_scale;
    p.pe_slope = kHqPeBonusSlope;
    p.side_to_mid = kHqSideToMid;
    p.budget_scale = budget;
    p.side_cut = side_cut_wide;
    return p;
}

// The -hq VBR search: each budget's trial is a whole search, so one trial
// past the fit, a bisection that stops at 80 bits in place of 40 and the over
// bands within 8 dB of the worst amplified at once in place of 5 (each level
// in the listening model over two corpora; together a quarter less time), and
// the near-silent side's budget cut.
constexpr float kHqVbrAmplifyWidthDb = 8.0f;
constexpr SearchPolicy hq_vbr_row() {
    SearchPolicy p = wide_row("-hq variable bitrate", nullptr, budget_scale_by_level, 1.0f);
    p.trials_past_fit = 1;
    p.amplify_rule.width_db = kHqVbrAmplifyWidthDb;
    p.budget_last_step = 80;
    p.side_cut = side_cut_near_mono;
    return p;
}

// The -hq constant bitrate search: the coarse scalefactor scale with its
// step limit, and every band's allowed noise held to its own floor.
constexpr SearchPolicy hq_cbr_row() {
    SearchPolicy p = wide_row("-hq constant bitrate", hq_coarse_scalefactors,
                              budget_scale_by_offset, kHqHearingScale);
    p.coarse_step_rise = kHqCoarseStepRise;
    p.limit_allowed_noise = hq_limit_to_own_floor;
    return p;
}

enum Row { kConstant, kVariable, kHqConstant, kHqVariable, kHqAverage };

// In Row order. Fields that depend on the stream (the -hq masking scales,
// the VBR level's hearing scale, the version) are filled by
// choose_search_policy.
constexpr SearchPolicy kPolicies[] = {
    described_row("constant bitrate", {}),
    // VBR searches every granule several times: far-over bands take several
    // scalefactor steps at once there.
    described_row("variable bitrate", {kVbrAmplifyMaxSteps, kVbrAmplifyStepDb, 1}),
    // Constant bitrate may move to the coarse scalefactor scale.
    hq_cbr_row(),
    // A VBR quality's whole scale is in its level's budget scale.
    hq_vbr_row(),
    // An average bitrate's allowed noise is steered by its mean and aimed lower.
    wide_row("-hq average bitrate", nullptr, budget_scale_by_offset, kHqVbrHearingScale),
};

}  // namespace

SearchPolicy choose_search_policy(const EncoderSettings& st, const StreamParams& sp, bool abr) {
    const Row row = !st.high_quality ? (st.vbr ? kVariable : kConstant)
                    : !st.vbr        ? kHqConstant
                    : abr            ? kHqAverage
                                     : kHqVariable;
    SearchPolicy p = kPolicies[row];
    p.version = sp.version;
    p.amplify_rule.steps.version = sp.version;
    p.level = &hq_vbr_level(st.vbr_quality);
    if (row == kHqConstant) p.mask_scale = hq_cbr_mask_scale(sp);
    // MPEG-2 streams keep the coarse scale's step free: there the limit
    // cost a dark mix coded at 24 kHz 0.3 (bench/CORPUS.md).
    if (row == kHqConstant && sp.version == 0) p.coarse_step_rise = -1;
    // From 128 kbit/s MPEG-1 streams weigh the allowed noise by the ear's
    // transfer as well (hq_limit_by_ear).
    if (row == kHqConstant && sp.version == 1 && sp.bitrate_kbps >= kHqEarWeightFromKbps)
        p.limit_allowed_noise = hq_limit_by_ear;
    if (row == kHqVariable) p.hearing_scale = hq_vbr_hearing_scale(*p.level);
    if (row == kHqAverage) p.mask_scale = hq_abr_mask_scale(st.vbr_quality);
    // Forced mid/side (the low rates) does better amplifying every over band
    // where the row amplifies only those near the worst.
    // So do both codings -hq tries there (ms_by_trial).
    const bool low_rate_stereo = st.ms_forced || st.ms_by_trial;
    if (low_rate_stereo && p.amplify_rule.width_db > 0.0f)
        p.amplify_rule.width_db = std::numeric_limits<float>::infinity();
    p.pair_side_by_entropy = row == kHqConstant;
    if (row == kHqConstant && low_rate_stereo && sp.channels == 2)
        p.forced_side_cap = hq_forced_side_cap(sp.bitrate_kbps / 2);
    return p;
}

}  // namespace vantrel

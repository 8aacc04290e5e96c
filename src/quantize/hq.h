// The -hq mode's choices: the per-frame stereo decision, the allowed noise its
// searches aim at, and the distortion measure they keep the best trial by.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "model/stream_params.h"
#include "quantize/noise.h"

namespace vantrel {

// Trials the -hq searches make after the first that fits the masking.
constexpr int kHqTrialsPastFit = 2;

// Bands amplified per -hq trial while noise is over the allowed level: those
// within this many dB of the worst (all over bands at once waste the trial on
// bands that were close).
constexpr float kHqAmplifyWidthDb = 5.0f;

// -hq constant bitrate, once on the coarse scalefactor scale: the step may
// rise at most 6 units (9 dB, three coarse units) over the step at the move.
// The coarse scale is there for bands that need more amplification than the
// fine fields hold (a dark mix's quiet top); without a limit the search went
// on amplifying every band still over (a faint noise floor under a chord)
// and raising the step, until the bands that fitted from the start, the
// tones, carried their noise 20-30 dB coarser, and a granule on the coarse
// scale 30 dB coarser than its neighbour on the fine one. MPEG-1 streams only.
constexpr int kHqCoarseStepRise = 6;

// -hq bit targets: the perceptual-entropy bonus per bit of entropy over 750
// (the default takes 0.714; a flatter bonus keeps the reservoir for the
// granules that need it most), and the share of the side's target moved to
// the mid by (0.5 - side share) (0.66 by default), in a searched pair and at
// the forced mid/side rates alike.
constexpr float kHqPeBonusSlope = 0.4f;
constexpr float kHqSideToMid = 1.3f;

// -hq at the forced mid/side rates: the side's share of a granule's bits is
// its share of the perceptual entropy of the pair, at most the cap. Each
// band's tolerated noise is the larger of the channel's own allowed noise
// and the mean of both channels': side noise is heard in left and right,
// where what masks the mid masks it too, so a side of little more than
// dither gets next to nothing (it spent a quarter of the bits on dither on
// mono material). en, ratio and gi are mid's and side's; long blocks only.
float hq_forced_side_share(const NoiseContext& ctx, const BandEnergies en[2],
                           const PsyRatio* const ratio[2], const GranuleInfo* const gi[2],
                           float mask_scale, float hearing_scale, float cap);

// The cap on that share by the bitrate per channel: up to 32 kbit/s per
// channel the share the fixed rule of kHqSideToMid leaves the side (0.175;
// a larger one costs the wide mixes up to 1.2 ODG there), from 48 up none
// (0.5), linear in between.
float hq_forced_side_cap(int kbps_per_channel);

// Mid/side or left/right for one frame from the masking thresholds: the
// perceptual entropy each coding would spend, mid/side taking the lower of
// the two channels' thresholds so that its noise stays masked in both.
// Granules whose channels differ in block type keep left/right. On mid/side
// sets ms_ratio[g], the side's share of the entropy (at most 0.5), and
// returns 1.
int hq_choose_mid_side(const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                       const SideInfo& side, int granules, const BandTable& bands,
                       const NoiseContext& ctx, float ms_ratio[2]);

// What a listener loses in one coded frame, to compare a frame's left/right
// and mid/side codings on like terms: the coded values are dequantized as a
// decoder does, mid/side turned back into left and right, and every band's
// decoded energy in left and right set against the source's, in dB, each
// over the band's allowed noise (that channel's own masking ratio,
// mask_scale, the hearing floor at hearing_scale) as its floor, plus a tenth
// of the band's noise in dB over that allowance. Summed over bands, channels
// and granules; lower is better. At these bitrates what tells the codings
// apart is mostly what comes through: a band left out (the allocation's
// holes, which come and go from frame to frame), a source of one channel
// heard in the other (a starved side). A measure of the noise against the
// masking alone chose left/right on rock mixes the listening model scores
// up to 1.7 lower so at 64 kbit/s, 0.55 at 96; its tenth only settles the
// frames the levels leave even (a source in one channel alone, which
// mid/side codes twice). xr holds the left/right spectra as coded (after the
// low-pass), quantized the signed values, mid_side the frame's coding.
float hq_stereo_cost(const NoiseContext& ctx, const KernelTable& kt,
                     const float xr[2][2][kGranuleLines],
                     const int32_t quantized[2][2][kGranuleLines], const ScalefactorSet& sf,
                     const SideInfo& side, int granules, bool mid_side, const PsyRatio ratio[2][2],
                     float mask_scale, float hearing_scale);

// Left/right is kept where its cost is at most this share of mid/side's. The
// cost weighs little of the noise within the coded bands, which mid/side's
// pooled bits keep lower on channels that are alike; left/right must win by
// about 1 dB. Over two corpora at 96 kbit/s, 0.8 gave +0.02 mean ODG over 1.0
// (a string mix +0.14, a sine chord -0.04); 0.65 took a chord 0.14 lower.
constexpr float kHqStereoLeftRightWeight = 0.8f;

// How far below the masked level -hq aims in constant bitrate: 3 dB up to 64
// kbit/s per channel, 9 dB from 96 up, in between by the bitrate; with that
// many bits the stricter aim places them better.
float hq_cbr_mask_scale(int kbps_per_channel);
inline float hq_cbr_mask_scale(const StreamParams& sp) {
    return hq_cbr_mask_scale(sp.bitrate_kbps / (sp.channels > 1 ? sp.channels : 1));
}

// An average bitrate under -hq: its allowed noise, steered by the mean, is
// aimed 6 dB lower, 8 at quality 5 and 10 from quality 6.
float hq_abr_mask_scale(int quality);

// One quality of the -hq VBR scale. The allowed noise of a granule's channel
// is offset_db over the masked level plus slope times the budget's term
// (bits * 6 / 2375 - 6.3 dB: 0 at 2500 bits, lower for small budgets), so a
// steeper slope leaves busy granules more noise and quiet ones less.
// Inputs at 32 kHz and above are coded at output_rate when it is lower (0
// keeps theirs), the way the low qualities spend their bits best; lower
// input rates are kept. Measured with the listening model on two corpora
// against another encoder's scale (bench/CORPUS.md).
struct HqVbrLevel {
    int32_t output_rate;
    int32_t max_index[2];  // highest bitrate index, by MPEG version (0: MPEG-2)
    float offset_db[2];    // by MPEG version
    float slope;
    float hearing_db;  // the hearing floor's offset from the threshold in dB
};
const HqVbrLevel& hq_vbr_level(int quality);

// The hearing floor's scale at that level.
float hq_vbr_hearing_scale(const HqVbrLevel& level);

// The masking scale of a budget of `bits` at that level.
float hq_vbr_masking_scale(const HqVbrLevel& level, int version, int bits);

// The hearing threshold -hq keeps as the floor of the allowed noise: 10 dB
// lower in constant bitrate (quiet passages keep their detail), 5 dB in an
// average bitrate, where the lower floor spent bits on quiet passages for
// nothing PEAQ or an ear finds. The VBR qualities take theirs from their
// level (hearing_db).
constexpr float kHqHearingScale = 0.1f;
constexpr float kHqVbrHearingScale = 0.3162278f;

// -hq constant bitrate: a band's allowed noise is at most its own floor (the
// analysis's energy of the band, on the quantizer's scale) times the masking
// scale. Next to a strong tone the analysis's spreading counts the band as
// masked 20-30 dB over what it holds, and its transform lines carry the
// tone's leakage, so the search left noise there 20 dB over the source's
// floor: a tone masks its neighbours less than a noise of the same level
// would (and than the listening model's measurement finds). The scale
// between the two energies is the granule's: the transform's summed band
// energies over the analysis's. Long blocks only; a granule the analysis
// gave no energies keeps its allowed noise.
void hq_limit_to_own_floor(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                           const GranuleInfo& gi, AllowedNoise& an, int gr, int ch,
                           float mask_scale, float hearing_scale);

// -hq constant bitrate from 128 kbit/s (MPEG-1): the own-floor limit, and
// each long band's allowed noise scaled by the ear's transfer
// (NoiseContext::ear_noise_scale_long) to the power -kHqEarWeight: about 1.4 dB more
// noise at 100-200 Hz and above 10 kHz, 2 dB less at 2-4 kHz, where the ear
// is most sensitive and the analysis's masking (which leaves the outer and
// middle ear out) had let the search put it. On two corpora at 128 kbit/s the
// noise at 0.6-4.4 kHz lay 1-5 dB over the other encoder's, and 3-10 dB
// under it at 100-500 Hz, at the same bitrate. Weights 0.3 and 0.6 were
// measured; 0.3 scored best at 128 and 192 (bench/CORPUS.md). The hearing
// floor stays as it is.
constexpr int kHqEarWeightFromKbps = 128;
void hq_limit_by_ear(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                     const GranuleInfo& gi, AllowedNoise& an, int gr, int ch, float mask_scale,
                     float hearing_scale);

// One amplification step of the -hq search: while some band is over its
// allowed noise, the over bands within width_db of the worst; once none is,
// the bands next to the worst (as the default step does). The step is one
// scalefactor unit: 1.5 dB, or 3 dB after hq_coarse_scalefactors. Returns
// the number of bands amplified.
int hq_amplify(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
               const GranuleInfo& gi, ScalefactorSet& sf, int gr, int ch,
               const BandDistortion& dist, float width_db);

// When the scalefactors outgrow their fields, the channel moves to
// scalefac_scale 1: every value halved (rounded up, odd ones amplified one
// more 1.5 dB step, the pre-emphasis doubled) so the spectrum, the allowed
// noise and the coded values still agree. Returns 0 when already there.
int hq_coarse_scalefactors(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                           GranuleInfo& gi, ScalefactorSet& sf, int gr, int ch);

// The perceptual distortion of one trial: the summed excess over the masked
// level in dB plus twice the worst band's; below the mask, a little credit
// for the margin. Lower is better.
inline float hq_distortion(const NoiseSummary& s) {
    const float excess = s.over_noise * static_cast<float>(s.over > 1 ? s.over : 1);
    return excess + 2.0f * (s.max_noise > 0.0f ? s.max_noise : 0.0f) +
           0.05f * (s.max_noise > 0.0f ? 0.0f : s.max_noise);
}

}  // namespace vantrel

// The -hq mode's choices: the per-frame stereo decision, the allowed noise its
// searches aim at, and the distortion measure they keep the best trial by.
#pragma once

#include <cstdint>

#include "model/psy_types.h"
#include "model/granule.h"
#include "quantize/noise.h"

namespace vantrel {

// Trials the -hq channel search makes after the first that fits the masking.
constexpr int kHqTrialsPastFit = 2;

// Mid/side or left/right for one frame from the masking thresholds: the
// perceptual entropy each coding would spend, mid/side taking the lower of
// the two channels' thresholds so that its noise stays masked in both.
// Granules whose channels differ in block type keep left/right. On mid/side
// sets ms_ratio[g], the side's share of the entropy (at most 0.5), and
// returns 1.
int hq_choose_mid_side(const float xr[2][2][576], const PsyRatio ratio[2][2], const SideInfo& side,
                       int granules, const BandTable& bands, const NoiseContext& ctx,
                       float ms_ratio[2]);

// Allowed noise for -hq from band energies: the masked level 3 dB lower than
// the default search takes, the hearing threshold 10 dB lower (quiet
// passages keep their detail).
void hq_allowed_noise(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                      const GranuleInfo& gi, AllowedNoise& an, int gr, int ch);

// The perceptual distortion of one trial: the summed excess over the masked
// level in dB plus twice the worst band's; below the mask, a little credit
// for the margin. Lower is better.
inline float hq_distortion(const NoiseSummary& s) {
    const float excess = s.over_noise * static_cast<float>(s.over > 1 ? s.over : 1);
    return excess + 2.0f * (s.max_noise > 0.0f ? s.max_noise : 0.0f) +
           0.05f * (s.max_noise > 0.0f ? 0.0f : s.max_noise);
}

}  // namespace vantrel

// Constant bitrate as a bit allocation: each granule's targets from its
// perceptual entropy and the reservoir, given to the noise-shaping search.
#include "quantize/cbr_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bitstream/huffman.h"
#include "model/granule.h"
#include "quantize/hq.h"
#include "quantize/kernels.h"
#include "quantize/noise_shaping.h"
#include "quantize/search_policy.h"

namespace vantrel {

namespace {

// Largest perceptual-entropy bonus considered; keeps the integer arithmetic safe.
constexpr float kMaxPeBonus = 100000.0f;

// Entropy over 750 times the slope, truncated toward zero and held within 100000 either way: a pe
// of 1750 at slope 0.5 gives 500. Below 750 the result is negative, and the caller sets the lower
// bound. A NaN fails the second test and comes out as -100000 instead of reaching the integer
// conversion.
inline int pe_bonus(float pe, float slope) {
    const float a = std::min((pe - 750.0f) * slope, kMaxPeBonus);
    return a > -kMaxPeBonus ? static_cast<int>(a) : -static_cast<int>(kMaxPeBonus);
}

}  // namespace

void quantizer_init(QuantizerState& q) {
    (void)pow43();
    q.step_search_start = -30;
    // quantizer_first_frame loads the band table and thresholds into the noise context reset here,
    // but only while this is 1, so it has to run before a frame is quantized.
    q.first_frame = 1;
    q.noise = NoiseContext{};
    q.vbr_last_budget[0] = q.vbr_last_budget[1] = 0;
}

void quantizer_choose_policy(QuantizerState& q, const QuantizerConfig& cfg) {
    q.policy = choose_search_policy(cfg.settings, cfg.params, q.abr.enabled != 0);
}

// Channel 0 draws on the reservoir's extra bits first and channel 1 gets what is left: with extra
// 600 and bonuses of 500 and 400 they receive 500 and 100.
void targets_from_pe(const BitReservoir& r, const float pe[2], const SideInfo& side, int gr,
                     int mean_bits, int channels, int target[2], float pe_slope) {
    const ReservoirTargets rt = reservoir_max_bits(r, mean_bits);
    int tbits = rt.target;
    if (channels == 2) tbits /= 2;
    int extra = rt.extra;
    target[0] = target[1] = 0;
    for (int c = 0; c < channels; ++c) {
        int add = pe_bonus(pe[c], pe_slope);
        if (side.gr[gr][c].block_type == SHORT && add < 500)
            add = 500;
        else if (add < 0)
            add = 0;
        add = std::min(add, extra);
        // If the base alone is over 4095 this turns negative: a base of 4200 gives -105, so the
        // target is 4095 and the 105 bits go back to extra for the next channel.
        add = std::min(add, 4095 - tbits);
        target[c] = tbits + add;
        extra -= add;
    }
}

// At a side share of 0.5 or more, or with a side under 125 bits, nothing moves. With ms_ratio
// 0.25, side_to_mid 0.5 and a side of 1000 bits the move is 125. Both results are truncated, so a
// fractional move can lose a bit of the sum.
void shift_bits_to_mid(int target[2], float ms_ratio, int mean_bits, float side_to_mid) {
    const float fac = 0.5f - ms_ratio;
    if (fac > 0.0f && target[1] >= 125) {
        const float move = side_to_mid * fac * static_cast<float>(target[1]);
        if (static_cast<float>(target[1]) - move > 125.0f) {
            target[0] = static_cast<int>(static_cast<float>(target[0]) + move);
            target[1] = static_cast<int>(static_cast<float>(target[1]) - move);
        } else {
            target[0] += target[1] - 125;
            target[1] = 125;
        }
    }
    // Bits cut by the cap are not handed to the other channel. A mean_bits of 3000 caps each at
    // 2700.
    const int m = std::min(mean_bits / 2 + 1200, 4095);
    target[0] = std::min(target[0], m);
    target[1] = std::min(target[1], m);
}

void split_by_side_share(int target[2], float share, int mean_bits) {
    const int sum = target[0] + target[1];
    target[1] = std::max(125, static_cast<int>(static_cast<float>(sum) * share));
    // The mid takes the remainder, so the sum is kept until the caps below: 2000 bits at share
    // 0.25 split into 1500 and 500.
    target[0] = sum - target[1];
    const int m = std::min(mean_bits / 2 + 1200, 4095);
    target[0] = std::min(target[0], m);
    target[1] = std::min(target[1], m);
}

void raise_side_share(int target[2], float share, int mean_bits) {
    const int sum = target[0] + target[1];
    // A pair with no bits counts as 0.5, which the capped want cannot exceed, so it is left alone.
    const float have = sum > 0 ? static_cast<float>(target[1]) / static_cast<float>(sum) : 0.5f;
    const float want = std::min(share, 0.5f);
    if (want > have) split_by_side_share(target, want, mean_bits);
}

void pair_targets(const BitReservoir& r, const SideInfo& side, int gr, const float pe[2],
                  float ms_ratio, int mean_bits, int side_reduction, int target[2], float pe_slope,
                  float side_to_mid) {
    const ReservoirTargets rt = reservoir_max_bits(r, mean_bits);
    target[0] = target[1] = rt.target / 2;
    const float a =
        std::max(0.0f, std::min((std::max(pe[0], pe[1]) - 750.0f) * pe_slope, kMaxPeBonus));
    int add[2];
    for (int c = 0; c < 2; ++c)
        add[c] = (side.gr[gr][c].block_type == SHORT && a < 500.0f) ? 500 : static_cast<int>(a);
    const int sum = add[0] + add[1];
    // Requests beyond the extra bits shrink in proportion, in 64 bits so the product cannot
    // overflow: two requests of 500 against 600 become 300 each. With extra at 0 or above, a zero
    // sum does not reach the division.
    if (sum > rt.extra)
        for (int c = 0; c < 2; ++c)
            add[c] = static_cast<int>(static_cast<int64_t>(rt.extra) * add[c] / sum);
    target[0] += add[0];
    target[1] += add[1];
    if (side_reduction) {
        const float fac = 0.5f - ms_ratio;
        if (fac <= 0.0f) {
            if (target[1] >= 125) {
                target[0] += target[1] - 125;
                target[1] = 125;
            }
        } else {
            const float move = side_to_mid * fac * static_cast<float>(target[1]);
            if (static_cast<float>(target[1]) - move > 125.0f) {
                target[0] = static_cast<int>(static_cast<float>(target[0]) + move);
                target[1] = static_cast<int>(static_cast<float>(target[1]) - move);
            }
        }
    }
    // 5791 / 2 + 1200 is exactly 4095, so this is the same cap as in shift_bits_to_mid.
    const int cap = mean_bits > 5791 ? 4095 : mean_bits / 2 + 1200;
    target[0] = std::min(target[0], cap);
    target[1] = std::min(target[1], cap);
}

// Granules are handled in order because each one's targets read the reservoir as reservoir_adjust
// left it after the one before. The band table in q.noise and the policy in q must be set
// beforehand.
void encode_frame_cbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf) {
    const StreamParams& sp = cfg.params;
    const FrameFlags f = plan.flags;
    const int mean_bits = plan.mean_bits;
    const float* ms_ratio = plan.ms_ratio;
    reservoir_frame_begin(q.reservoir, mean_bits, plan.frame_bits);

    const SearchPolicy& p = q.policy;

    // Each granule's bit targets from its entropy and the reservoir; a
    // mid/side pair searched together has targets of its own.
    alignas(16) float work[2][2][kGranuleLines];
    AllowedNoise an;
    for (int g = 0; g < sp.granules; ++g) {
        if (f.convert_to_mid_side)
            kt.ms_convert(work[g][0], xr[g][0]);
        else
            std::memcpy(work[g], xr[g], sizeof(float) * kGranuleLines * sp.channels);
        ShapingJob job;
        job.gr = g;
        if (f.use_pair_search) {
            job.mode = &kMidSidePair;
            job.work = work[g][0];
            job.quantized = quantized[g][0];
            job.unconverted = xr[g][0];
            job.ratio = ratio[g];
            pair_targets(q.reservoir, side, g, pe[g], ms_ratio[g], mean_bits, f.use_side_reduction,
                         job.target, p.pe_slope, p.side_to_mid);
            if (p.pair_side_by_entropy)
                raise_side_share(job.target, plan.side_entropy_share[g], mean_bits);
            shape_noise(q, cfg, kt, job, an, sf, side);
            for (int c = 0; c < 2; ++c) reservoir_adjust(q.reservoir, side.gr[g][c], mean_bits);
            continue;
        }
        int target[2];
        targets_from_pe(q.reservoir, pe[g], side, g, mean_bits, sp.channels, target, p.pe_slope);
        // hq_forced_side_share reads long bands only, so a granule with a short block in either
        // channel falls through to the move by ms_ratio.
        if (f.use_side_reduction && p.forced_side_cap > 0.0f && sp.channels == 2 &&
            side.gr[g][0].block_type != SHORT && side.gr[g][1].block_type != SHORT) {
            BandEnergies en[2];
            for (int c = 0; c < 2; ++c)
                compute_band_energies(q.noise, kt, work[g][c], side.gr[g][c], en[c]);
            const PsyRatio* r[2] = {&ratio[g][0], &ratio[g][1]};
            const GranuleInfo* gi[2] = {&side.gr[g][0], &side.gr[g][1]};
            split_by_side_share(target,
                                hq_forced_side_share(q.noise, en, r, gi, p.mask_scale,
                                                     p.hearing_scale, p.forced_side_cap),
                                mean_bits);
        } else if (f.use_side_reduction) {
            shift_bits_to_mid(target, ms_ratio[g], mean_bits, p.side_to_mid);
        }
        for (int c = 0; c < sp.channels; ++c) {
            job.ch = c;
            job.work = work[g][c];
            job.quantized = quantized[g][c];
            job.ratio = &ratio[g][c];
            job.target[0] = target[c];
            shape_noise(q, cfg, kt, job, an, sf, side);
            reservoir_adjust(q.reservoir, side.gr[g][c], mean_bits);
        }
    }
    // Signs are taken from work, so a converted pair gets those of mid and side, not of left and
    // right.
    for (int g = 0; g < sp.granules; ++g)
        for (int c = 0; c < sp.channels; ++c) kt.set_l3_enc_sign(work[g][c], quantized[g][c]);
    reservoir_frame_end(q.reservoir, side, mean_bits);
}

}  // namespace vantrel

// Constant-bitrate iteration loop: bit targets from the perceptual entropy
// and the noise-shaping searches.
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

namespace vantrel {

namespace {

// Largest perceptual-entropy bonus considered; keeps the integer arithmetic safe.
constexpr float kMaxPeBonus = 100000.0f;

// The best trial of a search so far, with its Huffman bits.
struct SavedChannel {
    ChannelSnapshot t;
    int32_t bits;
    int32_t valid;
};

void save_channel(SavedChannel& s, const int32_t* quantized, const ScalefactorSet& sf,
                  const GranuleInfo& gi, int gr, int ch, int bits) {
    take_snapshot(s.t, quantized, gi, sf, gr, ch);
    s.bits = bits;
    s.valid = 1;
}

int size_scalefactors(const QuantizerConfig& cfg, const ScalefactorSet& sf, GranuleInfo& gi, int gr,
                      int ch) {
    return cfg.params.granules == 2 ? size_scalefactors_mpeg1(sf, gi, gr, ch)
                                    : size_scalefactors_mpeg2(sf, gi, gr, ch);
}

}  // namespace

void take_snapshot(ChannelSnapshot& t, const int32_t* quantized, const GranuleInfo& gi,
                   const ScalefactorSet& sf, int gr, int ch) {
    std::memcpy(t.quantized, quantized, sizeof t.quantized);
    std::memcpy(t.l, sf.l[gr][ch], sizeof t.l);
    std::memcpy(t.s, sf.s[gr][ch], sizeof t.s);
    t.gi = gi;
}

void put_snapshot(const ChannelSnapshot& t, int32_t* quantized, GranuleInfo& gi, ScalefactorSet& sf,
                  int gr, int ch) {
    std::memcpy(quantized, t.quantized, sizeof t.quantized);
    std::memcpy(sf.l[gr][ch], t.l, sizeof t.l);
    std::memcpy(sf.s[gr][ch], t.s, sizeof t.s);
    gi = t.gi;
}

namespace {

// Puts the best saved state back; a channel that was never saved is coded silent.
void restore_channel(const SavedChannel& s, const QuantizerConfig& cfg, int32_t* quantized,
                     ScalefactorSet& sf, GranuleInfo& gi, int gr, int ch) {
    if (!s.valid) {
        std::fill(quantized, quantized + kGranuleLines, 0);
        gi.big_values = gi.count1_quads = 0;
        gi.count1table_select = 0;
        for (int& t : gi.table_select) t = 0;
        gi.region0_count = gi.region1_count = gi.region1_start = gi.region2_start = 0;
        gi.scalefactor_bits = gi.scalefac_compress = gi.preflag = 0;
        gi.part2_3_length = 0;
        return;
    }
    put_snapshot(s.t, quantized, gi, sf, gr, ch);
    size_scalefactors(cfg, sf, gi, gr, ch);
    gi.part2_3_length = gi.scalefactor_bits + s.bits;
}

inline int pe_bonus(float pe, float slope) {
    const float a = std::min((pe - 750.0f) * slope, kMaxPeBonus);
    return a > -kMaxPeBonus ? static_cast<int>(a) : -static_cast<int>(kMaxPeBonus);
}

}  // namespace

void quantizer_init(QuantizerState& q) {
    (void)pow43();
    q.step_search_start = -30;
    q.first_frame = 1;
    q.noise = NoiseContext{};
    q.noise.masking_scale = 1.0f;
    q.flags = FrameFlags{};
    q.vbr_last_budget[0] = q.vbr_last_budget[1] = 0;
}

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
        add = std::min(add, 4095 - tbits);
        target[c] = tbits + add;
        extra -= add;
    }
}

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
    const int m = std::min(mean_bits / 2 + 1200, 4095);
    target[0] = std::min(target[0], m);
    target[1] = std::min(target[1], m);
}

void prepare_channel_start(const QuantizerState& q, const KernelTable& kt, const float* work,
                           const GranuleInfo& gi, ChannelStart& cs) {
    compute_band_energies(q.noise, kt, work, gi, cs.energies);
    cs.nonzero = kt.count_nz_xr(work);
    cs.top = spectrum_top(work);
    cs.first_count = cs.first_next = 0;
    if (cs.nonzero != 0) kt.calc_pow075(work, cs.xrpow);
}

namespace {

// measure_band_noise of the first trial on the untouched spectrum, taken
// from an earlier search when it quantized to the same values at the same step.
void first_trial_noise(const QuantizerState& q, ChannelStart& cs, const float* work,
                       const int32_t* quantized, const GranuleInfo& gi, BandNoise& out) {
    for (int k = 0; k < cs.first_count; ++k) {
        const FirstTrialNoise& t = cs.first[k];
        if (t.step == gi.quantizer_step &&
            std::memcmp(t.quantized, quantized, sizeof t.quantized) == 0) {
            out = t.noise;
            return;
        }
    }
    measure_band_noise(q.noise, work, quantized, gi, cs.top, out);
    FirstTrialNoise& t = cs.first[cs.first_next];
    cs.first_next = (cs.first_next + 1) % ChannelStart::kFirstTrials;
    cs.first_count =
        std::max(cs.first_count, cs.first_next == 0 ? ChannelStart::kFirstTrials : cs.first_next);
    std::memcpy(t.quantized, quantized, sizeof t.quantized);
    t.step = gi.quantizer_step;
    t.noise = out;
}

// Pre-emphasis is tried only with the fine scalefactor scale: its gains
// follow the scale, and the coarse one is entered with the flag final.
int try_preemphasis_once(const QuantizerState& q, float* work, float* xrpow, AllowedNoise& an,
                         int gr, int ch, SideInfo& side, const BandDistortion& dist) {
    return side.gr[gr][ch].scalefac_scale == 0 &&
           try_preemphasis(q.noise, work, xrpow, an, gr, ch, side, dist);
}

// Sizes the scalefactors; when they do not fit and `coarse` is allowed, the
// channel moves to the coarse scale and is sized again.
bool scalefactors_fit(const QuantizerState& q, const QuantizerConfig& cfg, float* work,
                      float* xrpow, AllowedNoise& an, ScalefactorSet& sf, GranuleInfo& gi, int gr,
                      int ch, bool coarse) {
    if (size_scalefactors(cfg, sf, gi, gr, ch) == 0) return true;
    return coarse && hq_coarse_scalefactors(q.noise, work, xrpow, an, gi, sf, gr, ch) &&
           size_scalefactors(cfg, sf, gi, gr, ch) == 0;
}

}  // namespace

float shape_channel_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                          float* work, int target_bits, NoiseSummary* summary, int search_only,
                          AllowedNoise& an, int32_t* quantized, ScalefactorSet& sf, int gr,
                          SideInfo& side, const PsyRatio& ratio, int ch, ChannelStart* start) {
    GranuleInfo& gi = side.gr[gr][ch];
    const int psy_off = cfg.settings.psycho_off;
    if (start)
        start_channel_search(q.noise, start->energies, an, sf, gr, side, ratio, ch);
    else
        start_channel_search(q.noise, kt, work, nullptr, an, sf, gr, side, ratio, ch, 0);
    if (cfg.settings.high_quality) {
        BandEnergies en;
        if (start)
            en = start->energies;
        else
            compute_band_energies(q.noise, kt, work, gi, en);
        // A VBR quality's whole scale is in q.noise.masking_scale; an average
        // bitrate's is steered by its mean and aimed lower.
        if (cfg.settings.vbr)
            hq_allowed_noise(q.noise, en, ratio, gi, an, gr, ch,
                             q.abr.enabled ? hq_abr_mask_scale(cfg.settings.vbr_quality) : 1.0f,
                             q.abr.enabled
                                 ? kHqVbrHearingScale
                                 : hq_vbr_hearing_scale(hq_vbr_level(cfg.settings.vbr_quality)));
        else
            hq_allowed_noise(q.noise, en, ratio, gi, an, gr, ch, hq_cbr_mask_scale(cfg.params),
                             kHqHearingScale);
    }

    NoiseSummary best;
    best.over = 100;
    const bool hq = cfg.settings.high_quality != 0;
    // Without -hq the search compares over counts and over noise, and amplifies
    // every band above its allowance: the others' decibels are never read.
    const NoiseDetail detail = hq ? NoiseDetail::kAllBands : NoiseDetail::kOverBands;
    // VBR searches every granule several times: far-over bands take several
    // scalefactor steps at once there (CBR keeps single steps).
    const AmplifySteps steps =
        cfg.settings.vbr && !hq
            ? AmplifySteps{kVbrAmplifyMaxSteps, kVbrAmplifyStepDb, cfg.params.version}
            : AmplifySteps{};
    // Forced mid/side (the low rates) does better amplifying every over band.
    const float width =
        cfg.settings.ms_forced ? std::numeric_limits<float>::infinity() : kHqAmplifyWidthDb;
    int settled = 0;
    float best_cost = 0.0f;
    SavedChannel saved;
    saved.valid = 0;
    alignas(16) float xrpow[kGranuleLines];
    BandDistortion dist;

    const int nz = start ? start->nonzero : kt.count_nz_xr(work);
    if (nz == 0) {
        std::fill(quantized, quantized + kGranuleLines, 0);
    } else {
        // Amplification leaves zero lines zero: the top holds for the whole search.
        const int top = start ? start->top : spectrum_top(work);
        int b_s = kNoFitBits;
        // Bands scaled since the last measurement, and that measurement's step.
        BandNoise noise;
        uint64_t changed = ~uint64_t{0};
        int measured_step = kMaxQuantizerStep;
        for (int iteration = 1;; ++iteration) {
            if (iteration == 1) {
                if (start)
                    std::memcpy(xrpow, start->xrpow, sizeof xrpow);
                else
                    kt.calc_pow075(work, xrpow);
                b_s = search_step_size(q, kt, target_bits, quantized, xrpow, gi);
            }
            const int avail = target_bits - gi.scalefactor_bits;
            if (avail < 0) break;
            int bits;
            if (iteration == 1 && avail >= b_s) {
                bits = b_s;
            } else {
                // The first raise still sees the spectrum the step search saw.
                StepTrialMemo* memo = nullptr;
                if (iteration == 1) {
                    gi.quantizer_step += 1;
                    memo = &trial_memo(q.trials, kt, q.noise.bands, xrpow, gi);
                }
                bits = raise_step_with_memo(q, kt, xrpow, quantized, avail, gi, memo);
            }

            int over = 0;
            if (psy_off) {
                if (!search_only) save_channel(saved, quantized, sf, gi, gr, ch, bits);
            } else {
                const bool same = !hq && iteration > 1 && gi.quantizer_step == measured_step &&
                                  measured_step < kMaxQuantizerStep;  // not cut to fit at the cap
                if (start && iteration == 1)
                    first_trial_noise(q, *start, work, quantized, gi, noise);
                else if (same)
                    remeasure_band_noise(q.noise, work, quantized, gi, top, changed, noise);
                else
                    measure_band_noise(q.noise, work, quantized, gi, top, noise);
                const NoiseSummary s =
                    same ? reweigh_band_noise(q.noise, noise, gi, dist, an, gr, ch, changed, detail)
                         : weigh_band_noise(q.noise, noise, gi, dist, an, gr, ch, detail);
                measured_step = gi.quantizer_step;
                changed = 0;
                over = s.over;
                const bool better = hq ? hq_distortion(s) < best_cost
                                       : s.over < best.over || (s.over == best.over &&
                                                                s.over_noise < best.over_noise);
                if (iteration == 1 || better) {
                    best_cost = hq_distortion(s);
                    best = s;
                    if (!search_only) save_channel(saved, quantized, sf, gi, gr, ch, bits);
                }
            }
            // -hq makes a few more trials past the first fit and keeps the least distorted.
            if (over == 0 && (!hq || ++settled > kHqTrialsPastFit)) break;
            const int preflag = gi.preflag;
            if (!psy_off && !try_preemphasis_once(q, work, xrpow, an, gr, ch, side, dist) &&
                !(hq ? hq_amplify(q.noise, work, xrpow, an, gi, sf, gr, ch, dist, width)
                     : amplify_distorted_bands(q.noise, work, xrpow, an, side, sf, gr, ch, dist,
                                               &changed, steps)))
                break;
            if (gi.preflag != preflag) changed |= ~uint64_t{0} << 11;  // pre-emphasis: bands 11 up
            if (all_bands_amplified(sf, gi, gr, ch)) break;
            if (!scalefactors_fit(q, cfg, work, xrpow, an, sf, gi, gr, ch, hq && !cfg.settings.vbr))
                break;
        }
        if (!search_only) restore_channel(saved, cfg, quantized, sf, gi, gr, ch);
    }
    gi.global_gain = gi.quantizer_step + kGlobalGainOffset;
    if (cfg.settings.vbr && summary) *summary = best;
    return static_cast<float>(best.over);
}

void pair_is_better(const int flags[2], const int best_over[2], const float best_over_noise[2],
                    const int over[2], const float over_noise[2], int better[2]) {
    const int o = over[0] + over[1];
    const int bo = best_over[0] + best_over[1];
    const bool b = o < bo || (o == bo && over_noise[0] + over_noise[1] <
                                             best_over_noise[0] + best_over_noise[1]);
    better[0] = b && flags[0];
    better[1] = b && flags[1];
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
    const int cap = mean_bits > 5791 ? 4095 : mean_bits / 2 + 1200;
    target[0] = std::min(target[0], cap);
    target[1] = std::min(target[1], cap);
}

void shape_pair_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      float* work, const float* xr, int mean_bits, AllowedNoise& an,
                      int32_t* quantized, ScalefactorSet& sf, int gr, SideInfo& side,
                      const PsyRatio ratio[2], const float pe[2], float ms_ratio) {
    const int psy_off = cfg.settings.psycho_off;
    if (q.flags.convert_to_mid_side)
        kt.ms_convert(work, xr);
    else
        std::memcpy(work, xr, 2 * kGranuleLines * sizeof(float));
    for (int c = 0; c < 2; ++c)
        start_channel_search(q.noise, kt, work + kGranuleLines * c, xr + kGranuleLines * c, an, sf,
                             gr, side, ratio[c], c, 1);
    if (cfg.settings.high_quality) {
        for (int c = 0; c < 2; ++c) {
            BandEnergies en;
            compute_band_energies(q.noise, kt, xr + kGranuleLines * c, side.gr[gr][c], en);
            hq_allowed_noise(q.noise, en, ratio[c], side.gr[gr][c], an, gr, c,
                             hq_cbr_mask_scale(cfg.params), kHqHearingScale);
        }
    }

    GranuleInfo* gi[2] = {&side.gr[gr][0], &side.gr[gr][1]};
    int flag[2], nz[2], best_over[2];
    float best_over_noise[2] = {0.0f, 0.0f};
    for (int c = 0; c < 2; ++c) {
        nz[c] = kt.count_nz_xr(work + kGranuleLines * c);
        flag[c] = nz[c] != 0;
        best_over[c] = nz[c] != 0 ? 100 : 0;
        if (!nz[c])
            std::fill(quantized + kGranuleLines * c, quantized + kGranuleLines * (c + 1), 0);
    }

    const bool hq = cfg.settings.high_quality != 0;
    int target[2];
    if (hq)
        pair_targets(q.reservoir, side, gr, pe, ms_ratio, mean_bits, q.flags.use_side_reduction,
                     target, kHqPeBonusSlope, kHqSideToMid);
    else
        pair_targets(q.reservoir, side, gr, pe, ms_ratio, mean_bits, q.flags.use_side_reduction,
                     target);

    alignas(16) float xrpow[2][kGranuleLines];
    SavedChannel saved[2];
    saved[0].valid = saved[1].valid = 0;
    int b_s[2] = {kNoFitBits, kNoFitBits};
    int bits[2] = {0, 0};
    NoiseSummary summ[2];
    BandDistortion dist;
    float best_cost = 0.0f;
    int settled = 0;
    for (int iteration = 1; flag[0] || flag[1]; ++iteration) {
        if (iteration == 1) {
            for (int c = 0; c < 2; ++c) {
                if (!flag[c]) continue;
                kt.calc_pow075(work + kGranuleLines * c, xrpow[c]);
                b_s[c] = search_step_size(q, kt, target[c], quantized + kGranuleLines * c, xrpow[c],
                                          *gi[c]);
            }
        }
        for (int c = 0; c < 2; ++c) {
            if (!flag[c]) continue;
            const int avail = target[c] - gi[c]->scalefactor_bits;
            if (avail < 0) {
                flag[c] = 0;
                continue;
            }
            if (iteration == 1 && avail >= b_s[c]) {
                bits[c] = b_s[c];
            } else {
                if (iteration == 1) gi[c]->quantizer_step += 1;
                bits[c] = raise_step_until_fit(q, kt, xrpow[c], quantized + kGranuleLines * c,
                                               avail, *gi[c]);
            }
        }

        int better[2] = {1, 1};
        if (psy_off) {
            summ[0].over = summ[1].over = 0;
        } else {
            measure_pair_noise(q.noise, kt, work, quantized, *gi[0], *gi[1], dist, an, gr, summ);
            if (hq) {
                // Both channels' trials are kept together, by their summed distortion.
                const float cost = hq_distortion(summ[0]) + hq_distortion(summ[1]);
                const bool b = iteration == 1 || cost < best_cost;
                if (b) best_cost = cost;
                better[0] = b && (flag[0] || iteration == 1);
                better[1] = b && (flag[1] || iteration == 1);
            } else if (iteration > 1) {
                const int over[2] = {summ[0].over, summ[1].over};
                const float over_noise[2] = {summ[0].over_noise, summ[1].over_noise};
                pair_is_better(flag, best_over, best_over_noise, over, over_noise, better);
            }
        }
        for (int c = 0; c < 2; ++c) {
            if (!psy_off && !better[c]) continue;
            if (!psy_off) {
                best_over[c] = summ[c].over;
                best_over_noise[c] = summ[c].over_noise;
            }
            if (flag[c])
                save_channel(saved[c], quantized + kGranuleLines * c, sf, *gi[c], gr, c, bits[c]);
        }
        // -hq goes a few trials past the first fit, keeping the least distorted.
        if (summ[0].over == 0 && summ[1].over == 0 && (!hq || ++settled > kHqTrialsPastFit))
            flag[0] = flag[1] = 0;
        if (!psy_off) {
            for (int c = 0; c < 2; ++c) {
                if (!flag[c]) continue;
                float* wc = work + kGranuleLines * c;
                if (try_preemphasis_once(q, wc, xrpow[c], an, gr, c, side, dist)) continue;
                if (hq)
                    hq_amplify(q.noise, wc, xrpow[c], an, *gi[c], sf, gr, c, dist,
                               kHqAmplifyWidthDb);
                else
                    amplify_distorted_bands(q.noise, wc, xrpow[c], an, side, sf, gr, c, dist);
            }
        }
        for (int c = 0; c < 2; ++c) {
            if (!flag[c]) continue;
            if (all_bands_amplified(sf, *gi[c], gr, c) ||
                !scalefactors_fit(q, cfg, work + kGranuleLines * c, xrpow[c], an, sf, *gi[c], gr, c,
                                  hq))
                flag[c] = 0;
        }
    }

    for (int c = 0; c < 2; ++c) {
        if (nz[c]) restore_channel(saved[c], cfg, quantized + kGranuleLines * c, sf, *gi[c], gr, c);
        reservoir_adjust(q.reservoir, *gi[c], mean_bits);
        gi[c]->global_gain = gi[c]->quantizer_step + kGlobalGainOffset;
    }
}

void encode_frame_cbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf) {
    const StreamParams& sp = cfg.params;
    const FrameFlags f = q.flags = plan.flags;
    const int mean_bits = plan.mean_bits;
    const float* ms_ratio = plan.ms_ratio;
    reservoir_frame_begin(q.reservoir, mean_bits, plan.frame_bits);

    alignas(16) float work[2][2][kGranuleLines];
    AllowedNoise an;
    for (int g = 0; g < sp.granules; ++g) {
        if (f.use_pair_search) {
            shape_pair_noise(q, cfg, kt, work[g][0], xr[g][0], mean_bits, an, quantized[g][0], sf,
                             g, side, ratio[g], pe[g], ms_ratio[g]);
            continue;
        }
        if (f.convert_to_mid_side)
            kt.ms_convert(work[g][0], xr[g][0]);
        else
            std::memcpy(work[g], xr[g], sizeof(float) * kGranuleLines * sp.channels);
        int target[2];
        targets_from_pe(q.reservoir, pe[g], side, g, mean_bits, sp.channels, target,
                        cfg.settings.high_quality ? kHqPeBonusSlope : kPeBonusSlope);
        // -hq moves more of the side's bits at the forced mid/side rates too.
        if (f.use_side_reduction)
            shift_bits_to_mid(target, ms_ratio[g], mean_bits,
                              cfg.settings.high_quality ? kHqSideToMid : kSideToMid);
        for (int c = 0; c < sp.channels; ++c) {
            shape_channel_noise(q, cfg, kt, work[g][c], target[c], nullptr, 0, an, quantized[g][c],
                                sf, g, side, ratio[g][c], c);
            reservoir_adjust(q.reservoir, side.gr[g][c], mean_bits);
        }
    }
    for (int g = 0; g < sp.granules; ++g)
        for (int c = 0; c < sp.channels; ++c) kt.set_l3_enc_sign(work[g][c], quantized[g][c]);
    reservoir_frame_end(q.reservoir, side, mean_bits);
}

}  // namespace vantrel

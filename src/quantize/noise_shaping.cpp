#include "quantize/noise_shaping.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/granule.h"
#include "quantize/kernels.h"
#include "quantize/search_policy.h"
#include "quantize/step_search.h"

namespace vantrel {

namespace {

// The best trial of a search so far, with its Huffman bits. Its values are
// copied, or (a search of one channel) left in the buffer they were
// quantized into, which the next trials then leave alone.
struct SavedChannel {
    ChannelSnapshot t;
    const int32_t* values;  // t.quantized, or the buffer holding them
    int32_t bits;
    int32_t valid;
};

void save_channel(SavedChannel& s, const int32_t* quantized, const ScalefactorSet& sf,
                  const GranuleInfo& gi, int gr, int ch, int bits, bool in_place) {
    if (in_place) {
        std::memcpy(s.t.l, sf.l[gr][ch], sizeof s.t.l);
        std::memcpy(s.t.s, sf.s[gr][ch], sizeof s.t.s);
        s.t.gi = gi;
        s.values = quantized;
    } else {
        take_snapshot(s.t, quantized, gi, sf, gr, ch);
        s.values = s.t.quantized;
    }
    s.bits = bits;
    s.valid = 1;
}

int size_scalefactors(const QuantizerConfig& cfg, const ScalefactorSet& sf, GranuleInfo& gi, int gr,
                      int ch) {
    return cfg.params.granules == 2 ? size_scalefactors_mpeg1(sf, gi, gr, ch)
                                    : size_scalefactors_mpeg2(sf, gi, gr, ch);
}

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
    if (s.values != quantized) std::memcpy(quantized, s.values, sizeof s.t.quantized);
    std::memcpy(sf.l[gr][ch], s.t.l, sizeof s.t.l);
    std::memcpy(sf.s[gr][ch], s.t.s, sizeof s.t.s);
    gi = s.t.gi;
    size_scalefactors(cfg, sf, gi, gr, ch);
    gi.part2_3_length = gi.scalefactor_bits + s.bits;
}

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

// Sizes the scalefactors; when they do not fit and the policy allows it, the
// channel moves to the coarse scale and is sized again.
bool scalefactors_fit(const QuantizerState& q, const QuantizerConfig& cfg, float* work,
                      float* xrpow, AllowedNoise& an, ScalefactorSet& sf, GranuleInfo& gi, int gr,
                      int ch) {
    if (size_scalefactors(cfg, sf, gi, gr, ch) == 0) return true;
    const coarse_scale_fn coarse = q.policy.coarse_scale;
    return coarse && coarse(q.noise, work, xrpow, an, gi, sf, gr, ch) &&
           size_scalefactors(cfg, sf, gi, gr, ch) == 0;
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

void prepare_channel_start(const QuantizerState& q, const KernelTable& kt, const float* work,
                           const GranuleInfo& gi, ChannelStart& cs) {
    compute_band_energies(q.noise, kt, work, gi, cs.energies);
    cs.nonzero = kt.count_nz_xr(work);
    cs.top = spectrum_top(work);
    cs.first_count = cs.first_next = 0;
    if (cs.nonzero != 0) kt.calc_pow075(work, cs.xrpow);
}

namespace {

template <int n>
inline void rank(const SearchPolicy& p, const NoiseSummary* now, const NoiseSummary* best,
                 const int32_t* active, int iteration, float& best_cost, int32_t* keep) {
    bool b = iteration == 1;
    if (p.distortion) {
        float cost = p.distortion(now[0]);
        for (int c = 1; c < n; ++c) cost += p.distortion(now[c]);
        b = b || cost < best_cost;
        if (b) best_cost = cost;
    } else if (!b) {
        int over = now[0].over, best_over = best[0].over;
        float noise = now[0].over_noise, best_noise = best[0].over_noise;
        for (int c = 1; c < n; ++c) {
            over += now[c].over;
            best_over += best[c].over;
            noise += now[c].over_noise;
            best_noise += best[c].over_noise;
        }
        b = over < best_over || (over == best_over && noise < best_noise);
    }
    for (int c = 0; c < n; ++c) keep[c] = b && (active[c] || iteration == 1);
}

// The search, with the job's count of channels (mode.channels) known to the
// compiler: one body for both modes.
template <int n>
NoiseSummary shape(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                   const ShapingJob& job, AllowedNoise& an, ScalefactorSet& sf, SideInfo& side) {
    const SearchPolicy& p = q.policy;
    const ShapingMode& mode = *job.mode;
    const int gr = job.gr;
    const int psy_off = cfg.settings.psycho_off;
    ChannelStart* const start = job.start;
    float* work[2];
    int32_t* quantized[2];
    GranuleInfo* gi[2];
    for (int c = 0; c < n; ++c) {
        work[c] = job.work + kGranuleLines * c;
        quantized[c] = job.quantized + kGranuleLines * c;
        gi[c] = &side.gr[gr][job.ch + c];
    }
    auto source = [&](int c) {
        return job.unconverted ? job.unconverted + kGranuleLines * c : work[c];
    };

    // The allowed noise, and the channels' scalefactors and fields cleared.
    for (int c = 0; c < n; ++c) {
        if (start)
            start_channel_search(q.noise, start->energies, an, sf, gr, side, job.ratio[c],
                                 job.ch + c, job.masking_scale);
        else
            start_channel_search(q.noise, kt, work[c], job.unconverted ? source(c) : nullptr, an,
                                 sf, gr, side, job.ratio[c], job.ch + c, job.unconverted != nullptr,
                                 job.masking_scale);
    }
    if (p.scaled_allowed_noise) {
        for (int c = 0; c < n; ++c) {
            BandEnergies en;
            if (start)
                en = start->energies;
            else
                compute_band_energies(q.noise, kt, source(c), *gi[c], en);
            allowed_noise_from_energies(q.noise, en, job.ratio[c], *gi[c], an, gr, job.ch + c,
                                        job.masking_scale * p.mask_scale, p.hearing_scale);
            if (p.limit_allowed_noise)
                p.limit_allowed_noise(q.noise, en, job.ratio[c], *gi[c], an, gr, job.ch + c,
                                      job.masking_scale * p.mask_scale, p.hearing_scale);
        }
    }

    NoiseSummary best[n];
    int nz[2] = {0, 0}, top[2] = {0, 0};
    int32_t active[2] = {0, 0};
    for (int c = 0; c < n; ++c) {
        best[c].over = 100;
        nz[c] = start ? start->nonzero : kt.count_nz_xr(work[c]);
        active[c] = nz[c] != 0;
        if (!nz[c])
            std::fill(quantized[c], quantized[c] + kGranuleLines, 0);
        else if (!mode.joint_noise)
            // Amplification leaves zero lines zero: the top holds for the whole search.
            top[c] = start ? start->top : spectrum_top(work[c]);
    }

    alignas(16) float xrpow[n][kGranuleLines];
    SavedChannel saved[n];
    for (SavedChannel& v : saved) v.valid = 0;
    // One channel alone: a kept trial's values stay where they were
    // quantized and the next trials go to the other of two buffers (a pair's
    // joint measurement reads its two channels one after the other in the job's).
    constexpr bool kept_in_place = n == 1;
    alignas(16) int32_t spare[kept_in_place ? kGranuleLines : 1];
    int b_s[2] = {kNoFitBits, kNoFitBits};
    int bits[2] = {0, 0};
    NoiseSummary summ[n];
    BandDistortion dist;
    // Bands scaled since the last measurement, and that measurement's step.
    BandNoise noise[n];
    // The noise of the long bands that quantize to zeros, kept while they are
    // not scaled (the long bands are numbered first in `changed` too).
    ZeroBandNoise zero[n];
    uint64_t changed[2] = {~uint64_t{0}, ~uint64_t{0}};
    int measured_step[2] = {kMaxQuantizerStep, kMaxQuantizerStep};
    float best_cost = 0.0f;
    int settled = 0;
    // The step at which each channel moved to the coarse scale.
    int coarse_from[2] = {kMaxQuantizerStep, kMaxQuantizerStep};
    for (int iteration = 1; active[0] || active[1]; ++iteration) {
        if (iteration == 1) {
            for (int c = 0; c < n; ++c) {
                if (!active[c]) continue;
                if (start)
                    std::memcpy(xrpow[c], start->xrpow, sizeof xrpow[c]);
                else
                    kt.calc_pow075(work[c], xrpow[c]);
                b_s[c] = search_step_size(q, kt, job.target[c], quantized[c], xrpow[c], *gi[c]);
            }
        }
        int spent = 1;
        for (int c = 0; c < n; ++c) {
            if (!active[c]) continue;
            const int avail = job.target[c] - gi[c]->scalefactor_bits;
            if (avail < 0) {
                active[c] = 0;
                continue;
            }
            spent = 0;
            if (iteration == 1 && avail >= b_s[c]) {
                bits[c] = b_s[c];
            } else {
                // The first raise still sees the spectrum the step search saw.
                StepTrialMemo* memo = nullptr;
                if (iteration == 1) {
                    gi[c]->quantizer_step += 1;
                    if (mode.memo_first_raise)
                        memo = &trial_memo(q.trials, kt, q.noise.bands, xrpow[c], *gi[c]);
                }
                bits[c] = raise_step_with_memo(q, kt, xrpow[c], quantized[c], avail, *gi[c], memo);
                if (p.coarse_step_rise >= 0 && gi[c]->scalefac_scale != 0 &&
                    gi[c]->quantizer_step > coarse_from[c] + p.coarse_step_rise) {
                    // Past the coarse scale's limit: this trial is not taken.
                    active[c] = 0;
                    spent = 1;
                    for (int d = 0; d < n; ++d) spent = spent && !active[d];
                }
            }
        }
        if (spent && !mode.measure_spent_channels) break;

        int32_t keep[2] = {1, 1};
        if (psy_off) {
            for (int c = 0; c < n; ++c) summ[c].over = 0;
        } else {
            if (n == 2 && mode.joint_noise) {  // a joint measurement takes two channels
                measure_pair_noise(q.noise, kt, job.work, job.quantized, *gi[0], *gi[n - 1], dist,
                                   an, gr, summ);
            } else {
                for (int c = 0; c < n; ++c) {
                    const int ch = job.ch + c;
                    const bool same = p.reuse_unchanged_bands && iteration > 1 &&
                                      gi[c]->quantizer_step == measured_step[c] &&
                                      measured_step[c] < kMaxQuantizerStep;  // not cut at the cap
                    zero[c].valid &= ~static_cast<uint32_t>(changed[c]);
                    if (start && iteration == 1)
                        first_trial_noise(q, *start, work[c], quantized[c], *gi[c], noise[c]);
                    else if (same)
                        remeasure_band_noise(q.noise, work[c], quantized[c], *gi[c], top[c],
                                             changed[c], noise[c], &zero[c]);
                    else
                        measure_band_noise(q.noise, work[c], quantized[c], *gi[c], top[c], noise[c],
                                           &zero[c]);
                    summ[c] = same ? reweigh_band_noise(q.noise, noise[c], *gi[c], dist, an, gr, ch,
                                                        changed[c], p.detail)
                                   : weigh_band_noise(q.noise, noise[c], *gi[c], dist, an, gr, ch,
                                                      p.detail);
                    measured_step[c] = gi[c]->quantizer_step;
                    changed[c] = 0;
                }
            }
            rank<n>(p, summ, best, active, iteration, best_cost, keep);
        }
        for (int c = 0; c < n; ++c) {
            if (!psy_off && !keep[c]) continue;
            if (!psy_off) best[c] = summ[c];
            if (active[c] && !job.search_only) {
                save_channel(saved[c], quantized[c], sf, *gi[c], gr, job.ch + c, bits[c],
                             kept_in_place);
                if constexpr (kept_in_place)
                    quantized[c] = quantized[c] == spare ? job.quantized : spare;
            }
        }

        // The policy may go a few trials past the first fit, keeping the best.
        bool fit = true;
        for (int c = 0; c < n; ++c) fit = fit && summ[c].over == 0;
        if (fit && ++settled > p.trials_past_fit) active[0] = active[1] = 0;

        if (!psy_off) {
            for (int c = 0; c < n; ++c) {
                if (!active[c]) continue;
                const int ch = job.ch + c;
                const int preflag = gi[c]->preflag;
                const bool amplified =
                    try_preemphasis_once(q, work[c], xrpow[c], an, gr, ch, side, dist) ||
                    p.amplify(q.noise, work[c], xrpow[c], an, side, sf, gr, ch, dist, &changed[c],
                              p.amplify_rule);
                // An amplification that keeps no count of its bands may have
                // scaled any of them.
                if (!p.reuse_unchanged_bands) changed[c] = ~uint64_t{0};
                if (!amplified && mode.stop_when_unamplified) {
                    active[c] = 0;
                    continue;
                }
                // Pre-emphasis scales bands 11 up.
                if (gi[c]->preflag != preflag) changed[c] |= ~uint64_t{0} << 11;
            }
        }
        for (int c = 0; c < n; ++c) {
            if (!active[c]) continue;
            const int fine = gi[c]->scalefac_scale == 0;
            const int scale = gi[c]->scalefac_scale;
            if (all_bands_amplified(sf, *gi[c], gr, job.ch + c) ||
                !scalefactors_fit(q, cfg, work[c], xrpow[c], an, sf, *gi[c], gr, job.ch + c))
                active[c] = 0;
            // The coarse scale rescales every band.
            if (gi[c]->scalefac_scale != scale) changed[c] = ~uint64_t{0};
            if (fine && gi[c]->scalefac_scale != 0) coarse_from[c] = gi[c]->quantizer_step;
        }
    }

    for (int c = 0; c < n; ++c) {
        if (nz[c] && !job.search_only)
            restore_channel(saved[c], cfg, job.quantized + kGranuleLines * c, sf, *gi[c], gr,
                            job.ch + c);
        gi[c]->global_gain = gi[c]->quantizer_step + kGlobalGainOffset;
    }
    return best[0];
}

}  // namespace

void rank_trial(const SearchPolicy& p, const NoiseSummary* now, const NoiseSummary* best,
                const int32_t* active, int n, int iteration, float& best_cost, int32_t keep[2]) {
    if (n == 2)
        rank<2>(p, now, best, active, iteration, best_cost, keep);
    else
        rank<1>(p, now, best, active, iteration, best_cost, keep);
}

NoiseSummary shape_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                         const ShapingJob& job, AllowedNoise& an, ScalefactorSet& sf,
                         SideInfo& side) {
    return job.mode->channels == 2 ? shape<2>(q, cfg, kt, job, an, sf, side)
                                   : shape<1>(q, cfg, kt, job, an, sf, side);
}

}  // namespace vantrel

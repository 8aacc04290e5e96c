/*
 * Weighs stereo codings against each other, sets how much noise a band may hold, and amplifies
 * bands whose noise is too high. Stereo is judged in two ways: by an entropy estimate before
 * quantizing, and by the decoded error of a finished trial. The scale functions turn a bitrate,
 * quality or bit count into power factors on the allowed noise. Amplifying changes the
 * scalefactor, both spectra and the allowed noise of a band together, and these must stay in step.
 * Functions that take a NoiseContext without a separate band table read it through ctx.bands,
 * which must be set first.
 */
#include "quantize/hq.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/granule.h"

namespace vantrel {

namespace {

constexpr float kStep = 1.4142135f;      // one scalefactor unit, amplitude
// 2^(3/8), the three-quarter power of kStep, so that xrpow keeps its 3/4-power relation to the
// amplitudes when both are amplified.
constexpr float kStep34 = 1.2968396f;    // the same on xrpow
constexpr float kCoarse = 2.0f;          // one unit with scalefac_scale 1
constexpr float kCoarse34 = 1.6817928f;  // 2^(3/4)
// Starting value of the maxima in hq_amplify. If no band's distortion exceeds it, the threshold
// there becomes 1.05 times this, about -900.
constexpr float kNoDistortion = -857.1429f;

inline void amplify_lines(float* work, float* xrpow, int first, int end, int stride, float k,
                          float k34) {
    for (int i = first; i < end; i += stride) {
        work[i] *= k;
        xrpow[i] *= k34;
    }
}

// Entropy in bits of coding energy e against a tolerated noise t over n lines.
inline float band_entropy(float e, float t, int n) {
    // Energy four times the noise over 10 lines costs 0.5 * 10 * 2 = 10 bits. Energy at or below
    // the noise costs nothing, which also keeps a zero energy out of the logarithm.
    return e > t ? 0.5f * static_cast<float>(n) * std::log2(e / t) : 0.0f;
}

}  // namespace

// Sums the estimated bits of both codings over the whole frame, so one decision covers its
// granules. ms_ratio is written only when the result is 1.
int hq_choose_mid_side(const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                       const SideInfo& side, int granules, const BandTable& bt,
                       const NoiseContext& ctx, float ms_ratio[2]) {
    float pe_lr = 0.0f, pe_ms = 0.0f;
    float pe_m[2] = {0.0f, 0.0f}, pe_s[2] = {0.0f, 0.0f};
    for (int g = 0; g < granules; ++g) {
        // Lines of a long and a short block do not correspond, so one mismatched granule keeps the
        // whole frame in left/right.
        if (side.gr[g][0].block_type != side.gr[g][1].block_type) return 0;
        const float* l = xr[g][0];
        const float* r = xr[g][1];
        const bool short_block = side.gr[g][0].block_type == SHORT;
        const int bands = short_block ? 12 : 21;
        const int windows = short_block ? 3 : 1;
        for (int b = 0; b < bands; ++b) {
            const int lo = short_block ? bt.s[b] : bt.l[b];
            const int hi = short_block ? bt.s[b + 1] : bt.l[b + 1];
            const int n = hi - lo;
            const float ath =
                (short_block ? ctx.hearing_threshold_short[b] : ctx.hearing_threshold_long[b]) *
                static_cast<float>(n);
            for (int w = 0; w < windows; ++w) {
                float el = 0.0f, er = 0.0f, em = 0.0f, es = 0.0f;
                for (int j = lo; j < hi; ++j) {
                    const int i = short_block ? 3 * j + w : j;
                    const float a = l[i], c = r[i];
                    el += a * a;
                    er += c * c;
                    em += 0.5f * (a + c) * (a + c);
                    es += 0.5f * (a - c) * (a - c);
                }
                const float rl = short_block ? ratio[g][0].s[b][w] : ratio[g][0].l[b];
                const float rr = short_block ? ratio[g][1].s[b][w] : ratio[g][1].l[b];
                // The last bound keeps the tolerance above zero, and so the division in
                // band_entropy defined, when band and threshold are both zero.
                const float tl = std::max({rl * el, ath, 1e-30f});
                const float tr = std::max({rr * er, ath, 1e-30f});
                // Noise in the mid or the side spreads to both outputs when decoded, so both must
                // meet the stricter channel's tolerance.
                const float tm = std::min(tl, tr);
                pe_lr += band_entropy(el, tl, n) + band_entropy(er, tr, n);
                const float m = band_entropy(em, tm, n), s = band_entropy(es, tm, n);
                pe_m[g] += m;
                pe_s[g] += s;
                pe_ms += m + s;
            }
        }
    }
    // A tie, such as silence, stays left/right; the negated test sends a NaN the same way.
    if (!(pe_ms < pe_lr)) return 0;
    for (int g = 0; g < granules; ++g) {
        const float t = pe_m[g] + pe_s[g];
        ms_ratio[g] = t > 0.0f ? std::min(0.5f, pe_s[g] / t) : 0.5f;
    }
    return 1;
}

namespace {

// |q|^(4/3) in double for the values most lines hold, the same numbers as
// std::pow gives each time.
constexpr int kPowTableSize = 1024;
const double* pow43_table() {
    // Built once, on the first call, and shared by later ones.
    static const auto table = [] {
        std::array<double, kPowTableSize> t{};
        for (int i = 0; i < kPowTableSize; ++i) t[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
        return t;
    }();
    return table.data();
}

// One channel's values as a decoder reconstructs them: |q|^(4/3) times the
// global gain's 2^(step/4), divided by the scalefactors' amplification
// (2^(0.5 or 1 per unit), pre-emphasis on long bands).
void dequantize_channel(const BandTable& bt, const int32_t* q, const GranuleInfo& gi,
                        const ScalefactorSet& sf, int gr, int ch, float* out) {
    // With step 8, scalefac_scale 0 and a scalefactor of 2, the factor is 2^2 * 2^-1 = 2, so a
    // quantized 8 decodes to 16 * 2 = 32.
    const double gain = std::exp2(0.25 * gi.quantizer_step);
    const double unit = gi.scalefac_scale ? 1.0 : 0.5;
    auto value = [](int32_t v, double k) {
        const int32_t m = v < 0 ? -v : v;
        const double p =
            m < kPowTableSize ? pow43_table()[m] : std::pow(static_cast<double>(m), 4.0 / 3.0);
        const double a = p * k;
        return static_cast<float>(v < 0 ? -a : a);
    };
    // Lines above the last band visited below keep this zero.
    std::fill(out, out + kGranuleLines, 0.0f);
    if (gi.block_type == SHORT) {
        for (int b = 0; b < 12; ++b)
            for (int w = 0; w < 3; ++w) {
                const double k = gain * std::exp2(-unit * sf.s[gr][ch][b][w]);
                for (int j = bt.s[b]; j < bt.s[b + 1]; ++j) out[3 * j + w] = value(q[3 * j + w], k);
            }
        return;
    }
    for (int b = 0; b < 21; ++b) {
        const int amp = sf.l[gr][ch][b] + (gi.preflag ? pretab[b] : 0);
        const double k = gain * std::exp2(-unit * amp);
        for (int i = bt.l[b]; i < bt.l[b + 1]; ++i) out[i] = value(q[i], k);
    }
}

// One band's part of hq_stereo_cost: how far, in dB, its decoded energy lies
// from the source's, both over the band's allowed noise as their floor, and
// a tenth of its noise's decibels over the allowance (a twentieth of that
// credited below it, at most 20 dB).
constexpr float kNoiseWeight = 0.1f;
float band_trial_cost(const float* x, const float* y, int first, int end, int stride,
                      float allowed) {
    double ex = 0.0, ey = 0.0, noise = 0.0;
    for (int i = first; i < end; i += stride) {
        const double a = x[i], b = y[i];
        ex += a * a;
        ey += b * b;
        noise += (a - b) * (a - b);
    }
    // Allowed noise is per line, so it is multiplied by the number of lines visited. Rounding up
    // gives the same count for each short window: 4 lines from offset w to 12 give 4 for w of 0, 1
    // and 2.
    const double floor = static_cast<double>(allowed) * ((end - first + stride - 1) / stride);
    const double level = std::fabs(10.0 * std::log10((ey + floor) / (ex + floor)));
    // The bound of 0.01 keeps the logarithm finite for a perfect band and limits its credit to 0.1
    // * 0.05 * 20 = 0.1. Noise at ten times the floor adds 1.
    const double over = 10.0 * std::log10(std::max(noise / floor, 0.01));
    return static_cast<float>(level + kNoiseWeight * (over > 0.0 ? over : 0.05 * over));
}

}  // namespace

// Lower is better. The cost is a plain sum over bands, 21 for a long block and 36 for a short one,
// so it compares trials of the same frame with the same block types.
float hq_stereo_cost(const NoiseContext& ctx, const KernelTable& kt,
                     const float xr[2][2][kGranuleLines],
                     const int32_t quantized[2][2][kGranuleLines], const ScalefactorSet& sf,
                     const SideInfo& side, int granules, bool mid_side, const PsyRatio ratio[2][2],
                     float mask_scale, float hearing_scale) {
    const BandTable& bt = *ctx.bands;
    float cost = 0.0f;
    for (int g = 0; g < granules; ++g) {
        alignas(16) float rec[2][kGranuleLines];
        for (int c = 0; c < 2; ++c)
            dequantize_channel(bt, quantized[g][c], side.gr[g][c], sf, g, c, rec[c]);
        // Returns the pair to left and right, so that both kinds of trial are measured against the
        // same source spectra and masking.
        if (mid_side) {
            constexpr float k = 0.70710677f;
            for (int i = 0; i < kGranuleLines; ++i) {
                const float m = rec[0][i], s = rec[1][i];
                rec[0][i] = (m + s) * k;
                rec[1][i] = (m - s) * k;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const GranuleInfo& gi = side.gr[g][c];
            BandEnergies en;
            AllowedNoise an;
            compute_band_energies(ctx, kt, xr[g][c], gi, en);
            allowed_noise_from_energies(ctx, en, ratio[g][c], gi, an, 0, 0, mask_scale,
                                        hearing_scale);
            if (gi.block_type == SHORT) {
                for (int b = 0; b < 12; ++b)
                    for (int w = 0; w < 3; ++w)
                        cost += band_trial_cost(xr[g][c], rec[c], 3 * bt.s[b] + w, 3 * bt.s[b + 1],
                                                3, an.s[0][0][b][w]);
            } else {
                for (int b = 0; b < 21; ++b)
                    cost +=
                        band_trial_cost(xr[g][c], rec[c], bt.l[b], bt.l[b + 1], 1, an.l[0][0][b]);
            }
        }
    }
    return cost;
}

float hq_forced_side_share(const NoiseContext& ctx, const BandEnergies en[2],
                           const PsyRatio* const ratio[2], const GranuleInfo* const gi[2],
                           float mask_scale, float hearing_scale, float cap) {
    const BandTable& bt = *ctx.bands;
    AllowedNoise own;
    for (int c = 0; c < 2; ++c)
        allowed_noise_from_energies(ctx, en[c], *ratio[c], *gi[c], own, 0, c, mask_scale,
                                    hearing_scale);
    float pe[2] = {0.0f, 0.0f};
    // Only long bands are read; a caller has to keep short blocks away, as encode_frame_cbr does.
    for (int b = 0; b < 21; ++b) {
        const int n = bt.l[b + 1] - bt.l[b];
        // The smaller allowance is lifted to the mean of the two: allowances of 2 and 6 per line
        // become 4 and 6. Multiplying by the width matches them to the band's total energy.
        const float mean = 0.5f * (own.l[0][0][b] + own.l[0][1][b]);
        for (int c = 0; c < 2; ++c)
            pe[c] += band_entropy(en[c].l[b], std::max(own.l[0][c][b], mean) * float(n), n);
    }
    const float total = pe[0] + pe[1];
    // Without any entropy the share is 0, and split_by_side_share still leaves the side its 125
    // bits.
    return total > 0.0f ? std::min(cap, pe[1] / total) : 0.0f;
}

float hq_forced_side_cap(int kbps_per_channel) {
    constexpr float kLowKbps = 32.0f, kHighKbps = 48.0f;
    constexpr float kLowCap = 0.5f * (1.0f - kHqSideToMid * 0.5f), kHighCap = 0.5f;
    // Linear between the two rates and flat outside them: 40 kbps per channel lies halfway between
    // the caps.
    const float t = std::clamp(
        (static_cast<float>(kbps_per_channel) - kLowKbps) / (kHighKbps - kLowKbps), 0.0f, 1.0f);
    return kLowCap + t * (kHighCap - kLowCap);
}

float hq_cbr_mask_scale(int kbps_per_channel) {
    constexpr float kLowKbps = 64.0f, kHighKbps = 96.0f;
    constexpr float kLowDb = -3.0f, kHighDb = -9.0f;
    // 64 kbps per channel gives -3 dB, 80 gives -6 dB (a factor of about 0.25), and 96 or more
    // stays at -9 dB.
    const float t = std::clamp(
        (static_cast<float>(kbps_per_channel) - kLowKbps) / (kHighKbps - kLowKbps), 0.0f, 1.0f);
    return std::pow(10.0f, 0.1f * (kLowDb + t * (kHighDb - kLowDb)));
}

float hq_abr_mask_scale(int quality) {
    constexpr float kDb[10] = {-6.0f, -6.0f,  -6.0f,  -6.0f,  -6.0f,
                               -8.0f, -10.0f, -10.0f, -10.0f, -10.0f};
    return std::pow(10.0f, 0.1f * kDb[std::clamp(quality, 0, 9)]);
}

namespace {

// Rate, highest index (MPEG-2, MPEG-1), offset in dB (MPEG-2, MPEG-1), slope.
// MPEG-2 streams take lower offsets: their few bands lose more per decibel.
constexpr HqVbrLevel kHqVbrLevels[10] = {
    {0, {14, 14}, {-20.0f, -9.0f}, 2.0f, -5.0f}, {0, {14, 14}, {-17.0f, -6.0f}, 2.0f, -5.0f},
    {0, {14, 13}, {-13.0f, -6.0f}, 2.0f, -5.0f}, {0, {14, 13}, {-10.0f, -2.0f}, 2.0f, -5.0f},
    {0, {14, 13}, {-8.0f, 2.0f}, 2.0f, -5.0f},   {0, {14, 12}, {-6.0f, 5.0f}, 2.0f, -5.0f},
    {0, {14, 12}, {-4.0f, 9.0f}, 2.0f, -5.0f},   {32000, {11, 9}, {0.0f, 12.0f}, 3.0f, 0.0f},
    {22050, {10, 9}, {6.0f, 12.0f}, 4.0f, 0.0f}, {22050, {9, 9}, {11.0f, 12.0f}, 3.0f, 5.0f},
};

}  // namespace

const HqVbrLevel& hq_vbr_level(int quality) {
    return kHqVbrLevels[std::clamp(quality, 0, 9)];
}

float hq_vbr_hearing_scale(const HqVbrLevel& level) {
    return std::pow(10.0f, 0.1f * level.hearing_db);
}

float hq_vbr_masking_scale(const HqVbrLevel& level, int version, int bits) {
    // The term is about 0 at 2500 bits and grows by 1 for every 396 or so. With slope 2, a granule
    // of 3292 bits is allowed about 4 dB more than the level's offset.
    const double term = static_cast<double>(bits) * 0.0025263157890000002 - 6.3157894739999998;
    const double db = static_cast<double>(level.slope) * term + level.offset_db[version ? 1 : 0];
    return static_cast<float>(std::pow(10.0, db * 0.1));
}

namespace {

// The own-floor limit, and `by_ear` each band's allowed noise scaled by the
// ear's weighting as well.
void limit_to_own_floor(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                        const GranuleInfo& gi, AllowedNoise& an, int gr, int ch, float mask_scale,
                        float hearing_scale, bool by_ear) {
    // A short block has no long bands to limit and keeps its allowed noise.
    if (gi.long_band_count == 0) return;
    double transform = 0.0, analysis = 0.0;
    for (int b = 0; b < 21; ++b) {
        transform += en.l[b];
        analysis += ratio.energy_l[b];
    }
    if (!(transform > 0.0) || !(analysis > 0.0)) return;
    // Brings the analysis energies to the transform's scale: totals of 200 and 50 give 4. Silence
    // on either side has returned above, so the division is defined.
    const float k = static_cast<float>(transform / analysis);
    for (int b = 0; b < 21; ++b) {
        const float floor = k * ratio.energy_l[b] * mask_scale * ctx.inv_width_long[b];
        const float ear = by_ear ? ctx.ear_noise_scale_long[b] : 1.0f;
        float& a = an.l[gr][ch][b];
        // The hearing threshold is applied last and wins: an allowance of 8 with a floor of 5 and
        // no ear weighting becomes 5, or 6 if the scaled threshold is 6.
        a = std::fmax(ctx.hearing_threshold_long[b] * hearing_scale, std::fmin(a, floor) * ear);
    }
}

}  // namespace

void hq_limit_to_own_floor(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                           const GranuleInfo& gi, AllowedNoise& an, int gr, int ch,
                           float mask_scale, float hearing_scale) {
    limit_to_own_floor(ctx, en, ratio, gi, an, gr, ch, mask_scale, hearing_scale, false);
}

void hq_limit_by_ear(const NoiseContext& ctx, const BandEnergies& en, const PsyRatio& ratio,
                     const GranuleInfo& gi, AllowedNoise& an, int gr, int ch, float mask_scale,
                     float hearing_scale) {
    limit_to_own_floor(ctx, en, ratio, gi, an, gr, ch, mask_scale, hearing_scale, true);
}

// Raises the scalefactor of the worst bands by one unit and returns how many were raised. Long and
// short bands are each measured against their own worst.
int hq_amplify(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
               const GranuleInfo& gi, ScalefactorSet& sf, int gr, int ch,
               const BandDistortion& dist, float width_db) {
    const BandTable& bt = *ctx.bands;
    const bool coarse = gi.scalefac_scale != 0;
    const float k = coarse ? kCoarse : kStep, k34 = coarse ? kCoarse34 : kStep34;
    const float kn = k * k;
    auto threshold = [width_db](float worst) {
        // With a worst of 6 dB and a width of 2, bands above 4 are raised; a worst of 1 stops at
        // 0, so bands within their allowance are spared. For a negative worst, 1.05 times it lies
        // lower still, -10 giving -10.5, so the worst band passes the strict test.
        return worst > 0.0f ? std::max(0.0f, worst - width_db) : 1.05f * worst;
    };
    int count = 0;
    if (gi.long_band_count > 0) {
        float m = kNoDistortion;
        for (int b = 0; b < gi.long_band_count; ++b) m = std::max(m, dist.l[b]);
        const float t = threshold(m);
        for (int b = 0; b < gi.long_band_count; ++b) {
            if (!(dist.l[b] > t)) continue;
            // Amplitudes grow by k and noise is an energy, so the allowance grows by k squared to
            // stay the same relative to the band.
            an.l[gr][ch][b] *= kn;
            sf.l[gr][ch][b] += 1;
            amplify_lines(work, xrpow, bt.l[b], bt.l[b + 1], 1, k, k34);
            ++count;
        }
    }
    if (gi.short_band_first < 12) {
        float m = kNoDistortion;
        for (int w = 0; w < 3; ++w)
            for (int b = gi.short_band_first; b < 12; ++b) m = std::max(m, dist.s[w][b]);
        const float t = threshold(m);
        for (int w = 0; w < 3; ++w) {
            for (int b = gi.short_band_first; b < 12; ++b) {
                if (!(dist.s[w][b] > t)) continue;
                an.s[gr][ch][b][w] *= kn;
                sf.s[gr][ch][b][w] += 1;
                amplify_lines(work, xrpow, 3 * bt.s[b] + w, 3 * bt.s[b + 1] + w, 3, k, k34);
                ++count;
            }
        }
    }
    return count;
}

int hq_coarse_scalefactors(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                           GranuleInfo& gi, ScalefactorSet& sf, int gr, int ch) {
    // A granule already on the coarse unit is left untouched and reports 0, since halving its
    // scalefactors again would change what they mean.
    if (gi.scalefac_scale != 0) return 0;
    const BandTable& bt = *ctx.bands;
    for (int b = 0; b < gi.long_band_count; ++b) {
        int& v = sf.l[gr][ch][b];
        float k = 1.0f, k34 = 1.0f;
        // Halving rounds up, so an odd value gains one fine unit: 5 becomes 3, worth 6 of the old
        // units, and the lines are amplified by that one step. An even value keeps its
        // amplification.
        if (v & 1) {
            k = kStep;
            k34 = kStep34;
        }
        // The decoder doubles the pre-emphasis with the scale.
        if (gi.preflag == 1 && b >= 11) {
            k *= pretab_factor[b];
            k34 *= pretab_factor34[b];
        }
        v = (v + 1) >> 1;
        if (k == 1.0f) continue;
        an.l[gr][ch][b] *= k * k;
        amplify_lines(work, xrpow, bt.l[b], bt.l[b + 1], 1, k, k34);
    }
    for (int b = gi.short_band_first; b < 12; ++b) {
        for (int w = 0; w < 3; ++w) {
            int& v = sf.s[gr][ch][b][w];
            const bool odd = (v & 1) != 0;
            v = (v + 1) >> 1;
            if (!odd) continue;
            // The square of kStep, as for the long bands.
            an.s[gr][ch][b][w] *= 2.0f;
            amplify_lines(work, xrpow, 3 * bt.s[b] + w, 3 * bt.s[b + 1] + w, 3, kStep, kStep34);
        }
    }
    // Set only after the loops; from here on hq_amplify raises bands by kCoarse.
    gi.scalefac_scale = 1;
    return 1;
}

}  // namespace vantrel

// Noise measurement against the allowed noise, and the scalefactor operations
// of the noise-shaping search.
#include "quantize/noise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/granule.h"
#include "quantize/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

constexpr float kSampleRateKhz[2][6] = {{22.05f, 24.0f, 16.0f, 11.025f, 12.0f, 8.0f},
                                        {44.1f, 48.0f, 32.0f, 44.1f, 44.1f, 44.1f}};
constexpr float kAmplify = 1.4142135f;    // one scalefactor step, amplitude
// This is kAmplify to the power 3/4 (2^0.375). Scaling work by kAmplify and xrpow by this value
// keeps the two in step, so the powers need not be taken again after an amplification.
constexpr float kAmplify34 = 1.2968396f;  // the same step on xrpow
constexpr float kDistortionFloor = -857.1429f;

// 10 log10(r) for finite r > 0, within a few units in the 14th digit of the
// library's log10 (the float results agree): a 128-entry table of reciprocals
// by the top mantissa bits and a degree-7 log1p on what is left. Arguments
// next to 1 take exact paths, so the sign of the result is always right.
struct Log10Table {
    // Entry i serves mantissas from 1 + i/128 up to 1 + (i + 1)/128 and holds the reciprocal of
    // the interval's midpoint. The product m * invc[i] therefore stays within 1/128 of 1, which is
    // what lets a short polynomial finish the job.
    double invc[128];
    double logc[128];  // -log(invc)
    Log10Table() {
        invc[0] = 1.0;
        logc[0] = 0.0;
        for (int i = 1; i < 127; ++i) {
            invc[i] = 1.0 / (1.0 + (i + 0.5) / 128.0);
            // The logarithm is taken of the rounded reciprocal as stored, not of the formula
            // above, so the rounding error in invc cancels out of the final sum.
            logc[i] = static_cast<double>(-std::log(static_cast<long double>(invc[i])));
        }
        // m just below 2: take m/2, just below 1, and one more in the exponent.
        invc[127] = 0.5;
        // The ln 2 that -log(0.5) would give here is carried by the extra one in the exponent
        // instead. For r just below 1 the exponent term is then 0, and no two large terms have to
        // cancel.
        logc[127] = 0.0;
    }
};

const Log10Table& log10_table() {
    // Built on first use, and the language guarantees a single initialisation even with several
    // threads. Callers fetch the reference once and pass it down, which keeps the initialisation
    // check out of the loops.
    static const Log10Table t;
    return t;
}

inline double ten_log10(double r, const Log10Table& lt) {
    // The negated comparisons also send NaN to the library, together with zero, negatives,
    // infinity and subnormals. What remains is positive and normal, so the shift by 52 below
    // yields the exponent with no sign bit in it.
    if (!(r < 1.0e300) || !(r >= 1.0e-300)) return 10.0 * std::log10(r);
    const uint64_t bits = std::bit_cast<uint64_t>(r);
    const int i = static_cast<int>((bits >> 45) & 127);
    // For r = 0.999 the mantissa is 1.998, so i is 127 and e is -1 + 1 = 0. Then t = 0.999 - 1 =
    // -0.001, and the result is about -0.00435 dB.
    const int e = static_cast<int>(bits >> 52) - 1023 + (i == 127 ? 1 : 0);
    const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const double t = m * lt.invc[i] - 1.0;  // exact for i == 0 and i == 127
    // This is the series of log(1 + t) in Horner form. With |t| at most 1/128, the first omitted
    // term, t^8 / 8, is below 2^-58 and does not matter in double.
    const double p =
        t * (1.0 +
             t * (-0.5 + t * (1.0 / 3 + t * (-0.25 + t * (0.2 + t * (-1.0 / 6 + t * (1.0 / 7)))))));
    const double ln = (e * 0.69314718055994530942 + lt.logc[i]) + p;
    return ln * 4.3429448190325182765;  // 10 / ln 10
}

inline float distortion_db(double r, const Log10Table& lt) {
    // A ratio of 0.001 is -30 dB, so the clamp joins the curve without a jump. A NaN ratio fails
    // the comparison and also reads -30, while an infinite one gives infinite decibels.
    return r > 0.001 ? static_cast<float>(ten_log10(r, lt)) : -30.0f;
}

// distortion_db of n ratios. With SSE2 two at a time, each lane doing exactly
// the operations of ten_log10 in the same order, so the results are the same.
void distortion_db_pairs(const double* r, float* d, int n, const Log10Table& lt) {
    int k = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d mant = _mm_castsi128_pd(_mm_set1_epi64x(0x000FFFFFFFFFFFFFll));
    const __m128d floor_db = _mm_set1_pd(0.001);
    for (; k + 2 <= n; k += 2) {
        const __m128d x = _mm_loadu_pd(r + k);
        const __m128d used = _mm_cmpgt_pd(x, floor_db);  // the others are -30 dB
        // Lanes out of the table's range (infinite) take the library path.
        if (_mm_movemask_pd(_mm_and_pd(used, _mm_cmpnlt_pd(x, _mm_set1_pd(1.0e300)))) != 0) {
            d[k] = distortion_db(r[k], lt);
            d[k + 1] = distortion_db(r[k + 1], lt);
            continue;
        }
        const __m128d v = _mm_or_pd(_mm_and_pd(used, x), _mm_andnot_pd(used, one));
        const __m128i vb = _mm_castpd_si128(v);
        const uint64_t b0 = static_cast<uint64_t>(_mm_cvtsi128_si64(vb));
        const uint64_t b1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(vb, vb)));
        const int i0 = static_cast<int>((b0 >> 45) & 127), i1 = static_cast<int>((b1 >> 45) & 127);
        const int e0 = static_cast<int>(b0 >> 52) - 1023 + (i0 == 127 ? 1 : 0);
        const int e1 = static_cast<int>(b1 >> 52) - 1023 + (i1 == 127 ? 1 : 0);
        const __m128d m = _mm_or_pd(_mm_and_pd(v, mant), one);
        const __m128d t = _mm_sub_pd(_mm_mul_pd(m, _mm_set_pd(lt.invc[i1], lt.invc[i0])), one);
        __m128d a = _mm_mul_pd(t, _mm_set1_pd(1.0 / 7));
        a = _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(-1.0 / 6), a));
        a = _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(0.2), a));
        a = _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(-0.25), a));
        a = _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(1.0 / 3), a));
        a = _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(-0.5), a));
        const __m128d p = _mm_mul_pd(t, _mm_add_pd(one, a));
        const __m128d el = _mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(e0, e1, 0, 0)),
                                      _mm_set1_pd(0.69314718055994530942));
        const __m128d ln = _mm_add_pd(_mm_add_pd(el, _mm_set_pd(lt.logc[i1], lt.logc[i0])), p);
        const __m128d db = _mm_mul_pd(ln, _mm_set1_pd(4.3429448190325182765));
        const __m128 f = _mm_cvtpd_ps(db);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, f);
        d[k] = _mm_movemask_pd(used) & 1 ? lanes[0] : -30.0f;
        d[k + 1] = _mm_movemask_pd(used) & 2 ? lanes[1] : -30.0f;
    }
#endif
    for (; k < n; ++k) d[k] = distortion_db(r[k], lt);
}

#if defined(__x86_64__) || defined(__i386__)
// distortion_db_pairs four ratios at a time, each lane doing exactly the
// operations of ten_log10 in the same order (AVX2 has no fused multiply-add,
// so none can be formed). Four with one out of the table's range, and the
// last n mod 4, take the two-lane form, which gives the same values.
__attribute__((target("avx2"))) void distortion_db_quads(const double* r, float* d, int n,
                                                         const Log10Table& lt) {
    int k = 0;
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d mant = _mm256_castsi256_pd(_mm256_set1_epi64x(0x000FFFFFFFFFFFFFll));
    const __m256d floor_db = _mm256_set1_pd(0.001);
    const __m256d huge = _mm256_set1_pd(1.0e300);
    for (; k + 4 <= n; k += 4) {
        const __m256d x = _mm256_loadu_pd(r + k);
        const __m256d used = _mm256_cmp_pd(x, floor_db, _CMP_GT_OQ);  // the others are -30 dB
        if (_mm256_movemask_pd(_mm256_and_pd(used, _mm256_cmp_pd(x, huge, _CMP_NLT_US))) != 0) {
            distortion_db_pairs(r + k, d + k, 4, lt);
            continue;
        }
        const __m256d v = _mm256_or_pd(_mm256_and_pd(used, x), _mm256_andnot_pd(used, one));
        alignas(32) uint64_t b[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), _mm256_castpd_si256(v));
        int i[4], e[4];
        for (int j = 0; j < 4; ++j) {
            i[j] = static_cast<int>((b[j] >> 45) & 127);
            e[j] = static_cast<int>(b[j] >> 52) - 1023 + (i[j] == 127 ? 1 : 0);
        }
        const __m256d m = _mm256_or_pd(_mm256_and_pd(v, mant), one);
        const __m256d t = _mm256_sub_pd(
            _mm256_mul_pd(
                m, _mm256_setr_pd(lt.invc[i[0]], lt.invc[i[1]], lt.invc[i[2]], lt.invc[i[3]])),
            one);
        __m256d a = _mm256_mul_pd(t, _mm256_set1_pd(1.0 / 7));
        a = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(-1.0 / 6), a));
        a = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(0.2), a));
        a = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(-0.25), a));
        a = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(1.0 / 3), a));
        a = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(-0.5), a));
        const __m256d p = _mm256_mul_pd(t, _mm256_add_pd(one, a));
        const __m256d el = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(e[0], e[1], e[2], e[3])),
                                         _mm256_set1_pd(0.69314718055994530942));
        const __m256d ln = _mm256_add_pd(
            _mm256_add_pd(
                el, _mm256_setr_pd(lt.logc[i[0]], lt.logc[i[1]], lt.logc[i[2]], lt.logc[i[3]])),
            p);
        const __m256d db = _mm256_mul_pd(ln, _mm256_set1_pd(4.3429448190325182765));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm256_cvtpd_ps(db));
        const int mask = _mm256_movemask_pd(used);
        for (int j = 0; j < 4; ++j) d[k + j] = mask >> j & 1 ? lanes[j] : -30.0f;
    }
    distortion_db_pairs(r + k, d + k, n - k, lt);
}
#endif

// Most bands: 21 long, or 12 short in each of three windows.
constexpr int kMaxMeasuredBands = 36;

// a[i] *= ka and b[i] *= kb over n lines; the two arrays never overlap, which
// lets the compiler do several lines per instruction.
inline void scale_band(float* __restrict a, float ka, float* __restrict b, float kb, int n) {
    for (int i = 0; i < n; ++i) {
        a[i] *= ka;
        b[i] *= kb;
    }
}

// scale_band k times over (k from 1 to 3 known to the compiler): each line
// read once, multiplied k times in turn and written once, which gives the
// products of k passes.
template <int k>
inline void scale_band_times(float* __restrict a, float ka, float* __restrict b, float kb, int n) {
    for (int i = 0; i < n; ++i) {
        float x = a[i], y = b[i];
        for (int j = 0; j < k; ++j) {
            x *= ka;
            y *= kb;
        }
        a[i] = x;
        b[i] = y;
    }
}

inline void scale_band_times(float* a, float ka, float* b, float kb, int n, int k) {
    switch (k) {
        case 1:
            scale_band_times<1>(a, ka, b, kb, n);
            break;
        case 2:
            scale_band_times<2>(a, ka, b, kb, n);
            break;
        case 3:
            scale_band_times<3>(a, ka, b, kb, n);
            break;
        default:
            for (int j = 0; j < k; ++j) scale_band(a, ka, b, kb, n);
    }
}

// Exactly 0 dB, noise equal to the allowance, does not count as over. The noise fields are plain
// sums at this point: weigh_bands turns them into means, whereas measure_pair_noise hands them
// back undivided.
inline void accumulate(NoiseSummary& s, float d) {
    if (d > 0.0f) {
        s.over += 1;
        s.over_noise += d;
    }
    s.tot_noise += d;
    s.max_noise = std::max(s.max_noise, d);
}

inline NoiseSummary fresh_summary() {
    NoiseSummary s;
    // Decibels are clamped at -30, so the first band accumulated replaces this start value. It
    // survives only if no band is measured.
    s.max_noise = -999.0f;
    return s;
}

}  // namespace

float hearing_threshold(float f_khz) {
    const double f = std::max(static_cast<double>(f_khz), 0.02);
    const double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                      0.001 * std::pow(f, 4.0) - 114.0;
    // The result is an energy, not an amplitude, hence the division by 10. At 1 kHz db is about
    // -110.6, which gives roughly 8.7e-12.
    return static_cast<float>(std::pow(10.0, db / 10.0));
}

float ear_transfer_db(float f_khz) {
    const double f = std::max(static_cast<double>(f_khz), 0.02);
    const double db = -0.6 * 3.64 * std::pow(f, -0.8) +
                      6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) - 0.001 * std::pow(f, 3.6);
    return static_cast<float>(db);
}

void compute_band_thresholds(NoiseContext& ctx, int version, int sfreq_index) {
    const BandTable& bt = *ctx.bands;
    const float rate = kSampleRateKhz[version ? 1 : 0][sfreq_index];
    const float at_1khz = ear_transfer_db(1.0f);
    for (int b = 0; b < 21; ++b) {
        const float centre = 0.5f * static_cast<float>(bt.l[b] + bt.l[b + 1]) * rate / 1152.0f;
        const float ear_db = ear_transfer_db(centre) - at_1khz;
        ctx.ear_noise_scale_long[b] = std::pow(10.0f, -0.1f * kHqEarWeight * ear_db);
        float m = 1.0e38f;
        for (int i = bt.l[b]; i < bt.l[b + 1]; ++i) {
            const float f = static_cast<float>(i) * rate * 0.000868055562f;
            m = std::min(m, hearing_threshold(f));
        }
        ctx.hearing_threshold_long[b] = m;
        ctx.inv_width_long[b] = 1.0f / static_cast<float>(bt.l[b + 1] - bt.l[b]);
    }
    for (int b = 0; b < 12; ++b) {
        float m = 1.0e38f;
        for (int i = bt.s[b]; i < bt.s[b + 1]; ++i) {
            const float f = static_cast<float>(i) * rate * 0.00260416674f;
            m = std::min(m, hearing_threshold(f));
        }
        ctx.hearing_threshold_short[b] = m;
        ctx.inv_width_short[b] = 1.0f / static_cast<float>(bt.s[b + 1] - bt.s[b]);
    }
}

void compute_allowed_noise(const NoiseContext& ctx, const KernelTable& kt, const float* spectrum,
                           const PsyRatio& ratio, const GranuleInfo& gi, AllowedNoise& an, int gr,
                           int ch, float masking_scale) {
    const BandTable& bt = *ctx.bands;
    for (int b = gi.short_band_first; b < 12; ++b) {
        const float k = masking_scale * ctx.inv_width_short[b];
        for (int w = 0; w < 3; ++w) {
            float en = 0.0f;
            for (int j = bt.s[b]; j < bt.s[b + 1]; ++j) {
                const float x = spectrum[3 * j + w];
                en += x * x;
            }
            an.s[gr][ch][b][w] = std::max(ctx.hearing_threshold_short[b], ratio.s[b][w] * en * k);
        }
    }
    if (gi.long_band_count != 0)
        kt.calc_xmin_long(spectrum, an.l[gr][ch], ratio.l, ctx, masking_scale);
}

void compute_band_energies(const NoiseContext& ctx, const KernelTable& kt, const float* spectrum,
                           const GranuleInfo& gi, BandEnergies& en) {
    const BandTable& bt = *ctx.bands;
    for (int b = gi.short_band_first; b < 12; ++b) {
        for (int w = 0; w < 3; ++w) {
            float e = 0.0f;
            for (int j = bt.s[b]; j < bt.s[b + 1]; ++j) {
                const float x = spectrum[3 * j + w];
                e += x * x;
            }
            en.s[b][w] = e;
        }
    }
    if (gi.long_band_count != 0) {
        // Every calc_xmin_long variant forms max(threshold, en * scale * inv_width
        // * ratio); with the factors 1 and no threshold that is en itself.
        NoiseContext unit = ctx;
        float ones[21];
        for (int b = 0; b < 21; ++b) {
            unit.inv_width_long[b] = 1.0f;
            unit.hearing_threshold_long[b] = -std::numeric_limits<float>::infinity();
            ones[b] = 1.0f;
        }
        kt.calc_xmin_long(spectrum, en.l, ones, unit, 1.0f);
    }
}

void allowed_noise_from_energies(const NoiseContext& ctx, const BandEnergies& en,
                                 const PsyRatio& ratio, const GranuleInfo& gi, AllowedNoise& an,
                                 int gr, int ch, float mask_scale, float hearing_scale) {
    // A hearing scale of 1 changes no product: with the same masking scale
    // the values are compute_allowed_noise's.
    const float scale = mask_scale;
    for (int b = gi.short_band_first; b < 12; ++b) {
        const float k = scale * ctx.inv_width_short[b];
        for (int w = 0; w < 3; ++w)
            an.s[gr][ch][b][w] = std::max(ctx.hearing_threshold_short[b] * hearing_scale,
                                          ratio.s[b][w] * en.s[b][w] * k);
    }
    if (gi.long_band_count != 0) {
        for (int b = 0; b < 21; ++b)
            an.l[gr][ch][b] = std::fmax(ctx.hearing_threshold_long[b] * hearing_scale,
                                        en.l[b] * scale * ctx.inv_width_long[b] * ratio.l[b]);
    }
}

int spectrum_top(const float* spectrum) {
    // The result runs from 0 for an all-zero spectrum to kGranuleLines. The mask drops the sign
    // bit, so -0.0 counts as zero too.
    int top = kGranuleLines;
    while (top > 0 && (std::bit_cast<uint32_t>(spectrum[top - 1]) & 0x7FFFFFFFu) == 0) --top;
    return top;
}

namespace {

// Resets what the search writes, but leaves the block type, long_band_count and short_band_first,
// which describe the granule and are still needed to walk its bands.
void clear_channel_search(ScalefactorSet& sf, int gr, GranuleInfo& gi, int ch) {
    std::fill(std::begin(sf.l[gr][ch]), std::end(sf.l[gr][ch]), 0);
    for (auto& band : sf.s[gr][ch]) std::fill(std::begin(band), std::end(band), 0);
    for (int& v : gi.slen) v = 0;
    gi.partition_counts = nr_of_sfb_block[0][0];
    gi.quantizer_step = 0;
    gi.count1table_select = 0;
    gi.count1_quads = 0;
    gi.big_values = 0;
    gi.part2_3_length = 0;
    gi.scalefac_compress = 0;
    for (int& t : gi.table_select) t = 0;
    gi.region0_count = 0;
    gi.region1_count = 0;
    gi.preflag = 0;
    gi.scalefac_scale = 0;
    gi.scalefactor_bits = 0;
    gi.region1_start = 0;
    gi.region2_start = 0;
}

}  // namespace

void start_channel_search(const NoiseContext& ctx, const KernelTable& kt, const float* work,
                          const float* unconverted, AllowedNoise& an, ScalefactorSet& sf, int gr,
                          SideInfo& side, const PsyRatio& ratio, int ch, int from_unconverted,
                          float masking_scale) {
    GranuleInfo& gi = side.gr[gr][ch];
    compute_allowed_noise(ctx, kt, from_unconverted ? unconverted : work, ratio, gi, an, gr, ch,
                          masking_scale);
    clear_channel_search(sf, gr, gi, ch);
}

void start_channel_search(const NoiseContext& ctx, const BandEnergies& en, AllowedNoise& an,
                          ScalefactorSet& sf, int gr, SideInfo& side, const PsyRatio& ratio, int ch,
                          float masking_scale) {
    GranuleInfo& gi = side.gr[gr][ch];
    allowed_noise_from_energies(ctx, en, ratio, gi, an, gr, ch, masking_scale);
    clear_channel_search(sf, gr, gi, ch);
}

namespace {

// Visits the measured bands in BandNoise order, the long bands and then the
// short bands window by window: fn(n, b, w) for band b (window w, -1 for a
// long band), numbered n, when bit n of `which` is set. Returns the count of
// measured bands.
template <class Fn>
inline int for_each_band(const GranuleInfo& gi, uint64_t which, Fn&& fn) {
    // n advances even for bands whose bit is clear, so a band's number does not depend on the
    // mask. With 8 long bands and short bands from 3, band 5 of window 2 is number 8 + 2 * 9 + 2 =
    // 28.
    int n = 0;
    for (int b = 0; b < gi.long_band_count; ++b, ++n)
        if (which >> n & 1) fn(n, b, -1);
    for (int w = 0; w < 3; ++w)
        for (int b = gi.short_band_first; b < 12; ++b, ++n)
            if (which >> n & 1) fn(n, b, w);
    return n;
}

// Distortions of short bands are indexed window first, while allowances and scalefactors are
// indexed band first. Going through this helper avoids mixing up the two orders.
inline float& band_of(BandDistortion& dist, int b, int w) {
    return w < 0 ? dist.l[b] : dist.s[w][b];
}

// The bands with bit k of `which` set; the others keep their value in out.
void measure_bands(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                   const GranuleInfo& gi, int top, uint64_t which, BandNoise& out,
                   ZeroBandNoise* zero) {
    const BandTable& bt = *ctx.bands;
    const float f = step_factor(gi.quantizer_step);
    // The long bands in one call, numbered first.
    const uint32_t long_bands =
        gi.long_band_count > 0
            ? static_cast<uint32_t>(which) & (~uint32_t{0} >> (32 - gi.long_band_count))
            : 0;
    if (long_bands != 0)
        ctx.kernels.band_noise_long(quantized, work, f, bt.l, long_bands, top, out.v, zero);
    // A zero line with a zero value adds exactly +0 to a band's sum, so the
    // lines from `top` on are left out: the sums are the same.
    const int n =
        for_each_band(gi, which & (~uint64_t{0} << gi.long_band_count), [&](int k, int b, int w) {
            const int start = 3 * bt.s[b] + w;
            const int used = std::min(bt.s[b + 1] - bt.s[b], (top - start + 2) / 3);
            out.v[k] = used > 0
                           ? ctx.kernels.band_noise(quantized + start, work + start, f, 3, used)
                           : 0.0f;
        });
    out.n = n;
}

}  // namespace

void measure_band_noise(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                        const GranuleInfo& gi, int top, BandNoise& out, ZeroBandNoise* zero) {
    measure_bands(ctx, work, quantized, gi, top, ~uint64_t{0}, out, zero);
}

void remeasure_band_noise(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                          const GranuleInfo& gi, int top, uint64_t changed, BandNoise& noise,
                          ZeroBandNoise* zero) {
    measure_bands(ctx, work, quantized, gi, top, changed, noise, zero);
}

namespace {

// Both measurements first take every band's noise ratio and only then its
// decibels: the logarithms of different bands do not wait for each other.
// Bands without bit k of `which` keep the decibels dist holds.
NoiseSummary weigh_bands(const NoiseContext& ctx, const BandNoise& noise, const GranuleInfo& gi,
                         BandDistortion& dist, const AllowedNoise& an, int gr, int ch,
                         uint64_t which) {
    const BandTable& bt = *ctx.bands;
    double r[21 + kMaxMeasuredBands];
    float* at[21 + kMaxMeasuredBands];
    int m = 0;
    for_each_band(gi, which, [&](int n, int b, int w) {
        const int width = w < 0 ? bt.l[b + 1] - bt.l[b] : bt.s[b + 1] - bt.s[b];
        const float allowed = w < 0 ? an.l[gr][ch][b] : an.s[gr][ch][b][w];
        r[m] = noise.v[n] / (static_cast<double>(width) * allowed);
        at[m++] = &band_of(dist, b, w);
    });
    float d[21 + kMaxMeasuredBands];
    ctx.kernels.distortion_db_all(r, d, m);
    for (int j = 0; j < m; ++j) *at[j] = d[j];
    NoiseSummary s = fresh_summary();
    const int n = for_each_band(gi, ~uint64_t{0},
                                [&](int, int b, int w) { accumulate(s, band_of(dist, b, w)); });
    if (n > 1) s.tot_noise /= static_cast<float>(n);
    if (s.over > 1) s.over_noise /= static_cast<float>(s.over);
    return s;
}

// The summary of a granule's weighing from the decibels of its `k` over
// bands in band order, out of `n` bands: the bands at 0 dB add nothing and
// only lift the maximum to 0.
NoiseSummary summarize_over_bands(const float* over, int k, int n) {
    NoiseSummary s = fresh_summary();
    if (k < n) s.max_noise = 0.0f;
    for (int j = 0; j < k; ++j) {
        s.over_noise += over[j];
        s.max_noise = std::max(s.max_noise, over[j]);
    }
    s.over = k;
    s.tot_noise = s.over_noise;
    if (n > 1) s.tot_noise /= static_cast<float>(n);
    if (s.over > 1) s.over_noise /= static_cast<float>(s.over);
    return s;
}

// weigh_bands for NoiseDetail::kOverBands. A band is over when its decibels
// are above 0, that is when noise / allowance is above 1: when the noise is
// above the allowance (width * allowance is exact in double). Only those
// bands keep their ratio and take the logarithm; the others read 0 dB.
// weigh_over_bands of a granule of long bands only, every band weighed
// (those outside `which` have the noise and allowance their decibels were
// taken from, so they are given the same again) in plain loops the compiler
// takes several bands at a time.
NoiseSummary weigh_over_long_bands(const NoiseContext& ctx, const BandNoise& noise,
                                   const GranuleInfo& gi, BandDistortion& dist,
                                   const AllowedNoise& an, int gr, int ch) {
    const BandTable& bt = *ctx.bands;
    const int nb = gi.long_band_count;
    const float* allowed = an.l[gr][ch];
    double den[22], all[22];
    for (int b = 0; b < nb; ++b) den[b] = static_cast<double>(bt.l[b + 1] - bt.l[b]) * allowed[b];
    for (int b = 0; b < nb; ++b) all[b] = noise.v[b] / den[b];
    double r[22];
    int at[22];
    int v = 0;
    for (int b = 0; b < nb; ++b) {
        dist.l[b] = 0.0f;
        r[v] = all[b];
        at[v] = b;
        v += noise.v[b] > den[b];
    }
    float d[22];
    ctx.kernels.distortion_db_all(r, d, v);
    for (int j = 0; j < v; ++j) dist.l[at[j]] = d[j];
    // The over bands' decibels are in band order already.
    return summarize_over_bands(d, v, nb);
}

NoiseSummary weigh_over_bands(const NoiseContext& ctx, const BandNoise& noise,
                              const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                              int gr, int ch, uint64_t which) {
    if (gi.short_band_first >= 12 && gi.long_band_count > 0)
        return weigh_over_long_bands(ctx, noise, gi, dist, an, gr, ch);
    const BandTable& bt = *ctx.bands;
    double r[21 + kMaxMeasuredBands];
    float* at[21 + kMaxMeasuredBands];
    int v = 0;
    // Every ratio is taken (the divisions overlap); only the over ones are kept.
    for_each_band(gi, which, [&](int n, int b, int w) {
        const int width = w < 0 ? bt.l[b + 1] - bt.l[b] : bt.s[b + 1] - bt.s[b];
        const float allowed = w < 0 ? an.l[gr][ch][b] : an.s[gr][ch][b][w];
        float& o = band_of(dist, b, w);
        o = 0.0f;
        const double den = static_cast<double>(width) * allowed;
        r[v] = noise.v[n] / den;
        at[v] = &o;
        v += noise.v[n] > den;
    });
    float d[21 + kMaxMeasuredBands];
    ctx.kernels.distortion_db_all(r, d, v);
    for (int j = 0; j < v; ++j) *at[j] = d[j];
    // The over bands' decibels in band order, summed as accumulate() would:
    // the bands at 0 dB add nothing and only lift the maximum to 0.
    float over[21 + kMaxMeasuredBands];
    int k = 0;
    const int n = for_each_band(gi, ~uint64_t{0}, [&](int, int b, int w) {
        const float x = band_of(dist, b, w);
        over[k] = x;
        k += x > 0.0f;
    });
    return summarize_over_bands(over, k, n);
}

}  // namespace

NoiseSummary weigh_band_noise(const NoiseContext& ctx, const BandNoise& noise,
                              const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                              int gr, int ch, NoiseDetail detail) {
    return detail == NoiseDetail::kOverBands
               ? weigh_over_bands(ctx, noise, gi, dist, an, gr, ch, ~uint64_t{0})
               : weigh_bands(ctx, noise, gi, dist, an, gr, ch, ~uint64_t{0});
}

// Use the same detail as in the weighing that filled dist. Otherwise negative decibels and the
// zeros of the over-only form would stand side by side and the summary would mix both scales.
NoiseSummary reweigh_band_noise(const NoiseContext& ctx, const BandNoise& noise,
                                const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                                int gr, int ch, uint64_t changed, NoiseDetail detail) {
    return detail == NoiseDetail::kOverBands
               ? weigh_over_bands(ctx, noise, gi, dist, an, gr, ch, changed)
               : weigh_bands(ctx, noise, gi, dist, an, gr, ch, changed);
}

void measure_pair_noise(const NoiseContext& ctx, const KernelTable& kt, const float* work,
                        const int32_t* quantized, const GranuleInfo& gi0, const GranuleInfo& gi1,
                        BandDistortion& dist, const AllowedNoise& an, int gr, NoiseSummary out[2]) {
    const BandTable& bt = *ctx.bands;
    const float f0 = step_factor(gi0.quantizer_step);
    const float f1 = step_factor(gi1.quantizer_step);
    out[0] = fresh_summary();
    out[1] = fresh_summary();
    double r[kMaxMeasuredBands][2];
    float d[kMaxMeasuredBands][2];
    float e[2];
    if (gi0.block_type != SHORT) {
        // The noise of every band first, then the ratios in plain loops the
        // compiler takes several at a time.
        float en[2 * 21];
        for (int b = 0; b < 21; ++b)
            kt.calc_pow4P3dual(quantized + bt.l[b], work + bt.l[b], f0, f1, 1,
                               bt.l[b + 1] - bt.l[b], en + 2 * b);
        double den[2 * 21];
        for (int b = 0; b < 21; ++b) {
            const double width = static_cast<double>(bt.l[b + 1] - bt.l[b]);
            den[2 * b] = width * an.l[gr][0][b];
            den[2 * b + 1] = width * an.l[gr][1][b];
        }
        double ratio[2 * 21];
        for (int j = 0; j < 2 * 21; ++j) ratio[j] = en[j] / den[j];
        ctx.kernels.distortion_db_all(ratio, d[0], 2 * 21);
        for (int b = 0; b < 21; ++b) {
            for (int c = 0; c < 2; ++c) accumulate(out[c], d[b][c]);
            dist.l[b] = std::max(d[b][0], d[b][1]);
        }
    } else {
        for (int b = 0; b < 12; ++b) {
            const int width = bt.s[b + 1] - bt.s[b];
            for (int w = 0; w < 3; ++w) {
                const int start = 3 * bt.s[b] + w;
                kt.calc_pow4P3dual(quantized + start, work + start, f0, f1, 3, width, e);
                for (int c = 0; c < 2; ++c)
                    r[3 * b + w][c] = e[c] / (static_cast<double>(width) * an.s[gr][c][b][w]);
            }
        }
        ctx.kernels.distortion_db_all(r[0], d[0], 2 * 36);
        for (int b = 0; b < 12; ++b) {
            for (int w = 0; w < 3; ++w) {
                const float* db = d[3 * b + w];
                for (int c = 0; c < 2; ++c) accumulate(out[c], db[c]);
                dist.s[w][b] = (db[0] > 0.0f || db[1] > 0.0f) ? 1.0f : 0.0f;
            }
        }
    }
}

int try_preemphasis(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an, int gr,
                    int ch, SideInfo& side, const BandDistortion& dist) {
    GranuleInfo& gi = side.gr[gr][ch];
    // Preemphasis is applied once at most per search; a second call would scale the bands again.
    // Returning 0 means nothing was changed.
    if (gi.block_type == SHORT || gi.preflag == 1) return 0;
    for (int b = 17; b <= 20; ++b)
        if (dist.l[b] <= 0.0f) return 0;
    gi.preflag = 1;
    const BandTable& bt = *ctx.bands;
    for (int b = 11; b < gi.long_band_count; ++b) {
        const float p = pretab_factor[b];
        const float p34 = pretab_factor34[b];
        // Scaling the lines by p scales noise energy by p squared, so the allowance has to follow
        // or the bands would seem to have become worse.
        an.l[gr][ch][b] *= p * p;
        scale_band(work + bt.l[b], p, xrpow + bt.l[b], p34, bt.l[b + 1] - bt.l[b]);
    }
    return 1;
}

int largest_scalefactor(int version, const GranuleInfo& gi, int band) {
    const bool short_block = gi.block_type == SHORT;
    // For version 1 the limits are 15 for the lower bands and 7 from band 11 (6 in short blocks),
    // matching the two groups of size_scalefactors_mpeg1.
    if (version == 1) return band < (short_block ? 6 : 11) ? 15 : 7;
    // The partitions size_scalefactors_mpeg2 codes with.
    const int table = gi.preflag == 1 ? 2 : 0;
    const int32_t* row = nr_of_sfb_block[table][short_block ? 1 : 0];
    int first = 0;
    for (int k = 0; k < 4; ++k) {
        // Rows count the scalefactors of all three windows for short blocks, so a third of the
        // entry is the number of bands.
        first += short_block ? row[k] / 3 : row[k];
        if (band < first) return (1 << max_slen_mpeg2[table][k]) - 1;
    }
    return 0;
}

namespace {

// 1 + the further steps a band over by d dB takes, with its scalefactor now at s.
inline int amplify_count(const AmplifySteps& steps, float d, int s, int largest) {
    // With d = 7, 3 dB per step and at least 3 steps allowed, 7 exceeds 3 and 6 but not 9, so k
    // ends at 3. The limit restrains only the further steps; the first is taken regardless, and
    // the sizing functions report a scalefactor that no longer fits.
    int k = 1;
    while (k < steps.max_steps && d > steps.db_per_step * static_cast<float>(k) &&
           s + k + 1 <= largest)
        ++k;
    return k;
}

}  // namespace

int amplify_distorted_bands(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                            SideInfo& side, ScalefactorSet& sf, int gr, int ch,
                            const BandDistortion& dist, uint64_t* changed,
                            const AmplifySteps& steps) {
    const GranuleInfo& gi = side.gr[gr][ch];
    const BandTable& bt = *ctx.bands;
    int count = 0;
    uint64_t scaled = 0;
    if (gi.long_band_count > 0) {
        float m = kDistortionFloor;
        for (int b = 0; b < gi.long_band_count; ++b) m = std::max(m, dist.l[b]);
        const float t = std::min(1.05f * m, 0.0f);
        if (steps.max_steps > 1) {
            for (int b = 0; b < gi.long_band_count; ++b) {
                if (!(dist.l[b] > t)) continue;
                const int k = amplify_count(steps, dist.l[b], sf.l[gr][ch][b],
                                            largest_scalefactor(steps.version, gi, b));
                for (int j = 0; j < k; ++j) an.l[gr][ch][b] *= 2.0f;
                scale_band_times(work + bt.l[b], kAmplify, xrpow + bt.l[b], kAmplify34,
                                 bt.l[b + 1] - bt.l[b], k);
                sf.l[gr][ch][b] += k;
                scaled |= uint64_t{1} << b;
                ++count;
            }
        } else {
            // One step a band: neighbouring amplified bands are scaled as one
            // run of lines, the same products in fewer and longer loops.
            int run_start = -1;
            for (int b = 0; b <= gi.long_band_count; ++b) {
                const bool amp = b < gi.long_band_count && dist.l[b] > t;
                if (amp) {
                    an.l[gr][ch][b] *= 2.0f;
                    sf.l[gr][ch][b] += 1;
                    scaled |= uint64_t{1} << b;
                    ++count;
                    if (run_start < 0) run_start = b;
                } else if (run_start >= 0) {
                    scale_band(work + bt.l[run_start], kAmplify, xrpow + bt.l[run_start],
                               kAmplify34, bt.l[b] - bt.l[run_start]);
                    run_start = -1;
                }
            }
        }
    }
    if (gi.short_band_first < 12) {
        float m = kDistortionFloor;
        for (int w = 0; w < 3; ++w)
            for (int b = gi.short_band_first; b < 12; ++b) m = std::max(m, dist.s[w][b]);
        const float t = std::min(1.05f * m, 0.0f);
        for (int w = 0; w < 3; ++w) {
            for (int b = gi.short_band_first; b < 12; ++b) {
                if (!(dist.s[w][b] > t)) continue;
                const int k = steps.max_steps > 1
                                  ? amplify_count(steps, dist.s[w][b], sf.s[gr][ch][b][w],
                                                  largest_scalefactor(steps.version, gi, b))
                                  : 1;
                for (int i = 0; i < k; ++i) {
                    an.s[gr][ch][b][w] *= 2.0f;
                    for (int j = bt.s[b]; j < bt.s[b + 1]; ++j) {
                        work[3 * j + w] *= kAmplify;
                        xrpow[3 * j + w] *= kAmplify34;
                    }
                }
                sf.s[gr][ch][b][w] += k;
                scaled |= uint64_t{1} << (gi.long_band_count + w * (12 - gi.short_band_first) +
                                          (b - gi.short_band_first));
                ++count;
            }
        }
    }
    if (changed) *changed |= scaled;
    return count;
}

// Returns 1 only when no scalefactor in the granule's layout is still 0; a single untouched band
// is enough for 0.
int all_bands_amplified(const ScalefactorSet& sf, const GranuleInfo& gi, int gr, int ch) {
    for (int b = 0; b < gi.long_band_count; ++b)
        if (sf.l[gr][ch][b] == 0) return 0;
    for (int b = gi.short_band_first; b < 12; ++b)
        for (int w = 0; w < 3; ++w)
            if (sf.s[gr][ch][b][w] == 0) return 0;
    return 1;
}

namespace {

// The first scalefac_compress whose field widths hold scalefactors of w1 and
// w2 bits in the low and the high band group, by w1 (0..4) and w2 (0..3): the
// first k with m1 < 2^slen1[k] and m2 < 2^slen2[k] depends on the widths of
// m1 and m2 only. Widths 4 and 3 (k = 15) hold every pair of that range.
struct FirstFittingCompress {
    int8_t k[5][4];
    FirstFittingCompress() {
        for (int w1 = 0; w1 < 5; ++w1)
            for (int w2 = 0; w2 < 4; ++w2) {
                for (int c = 15; c >= 0; --c)
                    if (w1 <= slen1_table[c] && w2 <= slen2_table[c])
                        k[w1][w2] = static_cast<int8_t>(c);
            }
    }
};

const FirstFittingCompress& first_fitting_compress() {
    static const FirstFittingCompress t;
    return t;
}

// The largest of n values and 0.
inline int largest_of(const int32_t* v, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, v[i]);
    return m;
}

}  // namespace

int size_scalefactors_mpeg1(const ScalefactorSet& sf, GranuleInfo& gi, int gr, int ch) {
    const bool short_block = gi.block_type == SHORT;
    int m1, m2;
    if (short_block) {
        // Bands 0..5 of the three windows are the first 18 values, bands 6..11 the next.
        const int32_t* s = &sf.s[gr][ch][0][0];
        m1 = largest_of(s, 18);
        m2 = largest_of(s + 18, 18);
    } else {
        m1 = largest_of(sf.l[gr][ch], 11);
        m2 = largest_of(sf.l[gr][ch] + 11, 10);
    }
    gi.scalefactor_bits = 10000;
    if (m1 > 15 || m2 > 7) return 2;
    const int k = first_fitting_compress().k[std::bit_width(static_cast<uint32_t>(m1))]
                                            [std::bit_width(static_cast<uint32_t>(m2))];
    gi.scalefac_compress = k;
    gi.scalefactor_bits = short_block ? scalefactor_bits_short[k] : scalefactor_bits_long[k];
    return 0;
}

int size_scalefactors_mpeg2(const ScalefactorSet& sf, GranuleInfo& gi, int gr, int ch) {
    const int table = gi.preflag == 1 ? 2 : 0;
    const bool short_block = gi.block_type == SHORT;
    const int32_t* row = nr_of_sfb_block[table][short_block ? 1 : 0];
    int mx[4] = {0, 0, 0, 0};
    int band = 0;
    for (int k = 0; k < 4; ++k) {
        const int bands = short_block ? row[k] / 3 : row[k];
        for (int i = 0; i < bands; ++i, ++band) {
            if (short_block) {
                for (int w = 0; w < 3; ++w) mx[k] = std::max(mx[k], sf.s[gr][ch][band][w]);
            } else {
                mx[k] = std::max(mx[k], sf.l[gr][ch][band]);
            }
        }
    }
    int fails = 0;
    for (int k = 0; k < 4; ++k)
        if (mx[k] > (1 << max_slen_mpeg2[table][k]) - 1) ++fails;
    // Returns the number of partitions whose largest scalefactor is too big, before anything is
    // written to gi, so a failed attempt leaves the previous sizes in place.
    if (fails) return fails;
    gi.partition_counts = row;
    int bits = 0;
    for (int k = 0; k < 4; ++k) {
        gi.slen[k] = slen_for_value[mx[k]];
        // row[k] already counts the scalefactors of the three windows, so short blocks need no
        // extra factor here.
        bits += row[k] * gi.slen[k];
    }
    // Packs the widths into one number. Widths 3, 2, 1, 1 give (15 + 2) * 16 + 4 + 1 = 277; with
    // preflag set only the first two enter, and 2, 1 gives 507.
    gi.scalefac_compress = table == 2
                               ? 500 + 3 * gi.slen[0] + gi.slen[1]
                               : (5 * gi.slen[0] + gi.slen[1]) * 16 + 4 * gi.slen[2] + gi.slen[3];
    gi.scalefactor_bits = bits;
    return 0;
}

void distortion_db_all_C(const double* r, float* d, int n) {
    const Log10Table& lt = log10_table();
    for (int k = 0; k < n; ++k) d[k] = distortion_db(r[k], lt);
}

void distortion_db_all_SSE(const double* r, float* d, int n) {
    distortion_db_pairs(r, d, n, log10_table());
}

void distortion_db_all_AVX2(const double* r, float* d, int n) {
#if defined(__x86_64__) || defined(__i386__)
    distortion_db_quads(r, d, n, log10_table());
#else
    distortion_db_pairs(r, d, n, log10_table());
#endif
}

}  // namespace vantrel

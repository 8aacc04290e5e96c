// Eight-lane forms of the analysis kernels.
//
// Unpredictability: the SSE form's arithmetic eight short lines at a time.
//
// Spreading: four rows of the 44.1 kHz long matrix at once, each
// row's energy and weighted energy in two lanes. Every lane adds its
// products column by column in rising order, as sprdngf_C does over the row's
// own range; the columns of the four rows' union outside it have weight 0,
// and adding +0 to a sum of non-negative terms leaves it as it is, so the
// sums are sprdngf_C's (and sprdngf_SSE's) bit for bit. Built for AVX2
// function by function (no fused multiply-add), and chosen only where the
// processor and the system have it.
#include <algorithm>
#include <cstring>

#include "psy/analysis.h"
#include "psy/predict.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

namespace {

VANTREL_AVX2 inline __m256 select8(__m256 mask, __m256 yes, __m256 no) {
    return _mm256_or_ps(_mm256_and_ps(mask, yes), _mm256_andnot_ps(mask, no));
}

// a and b members of eight consecutive pairs, in order.
VANTREL_AVX2 inline void load_pairs8(const SpecPair* p, __m256& a, __m256& b) {
    const __m256 lo = _mm256_loadu_ps(&p[0].a);
    const __m256 hi = _mm256_loadu_ps(&p[4].a);
    // Within each half: a0 a1 a4 a5 | a2 a3 a6 a7, then the middle quarters swapped.
    a = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    b = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

}  // namespace

VANTREL_AVX2 void calc_phase_AVX2(const SpecPair* pairs_s, const float* energy_s, float* cw) {
    const SpecPair* p0 = pairs_s;
    const SpecPair* p1 = pairs_s + kShortLines;
    const SpecPair* p2 = pairs_s + 2 * kShortLines;
    const float* e0 = energy_s;
    const float* e1 = energy_s + kShortLines;
    const float* e2 = energy_s + 2 * kShortLines;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f);
    const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // k = 2 ... 57 in groups of eight; the values of k = 52 ... 57 land on
    // lines 206 ... 229, which the constant fill below overwrites.
    for (int k = 2; k < 58; k += 8) {
        __m256 a1, b1, a2, b2, an, bn;
        load_pairs8(p0 + k, a1, b1);
        load_pairs8(p2 + k, a2, b2);
        load_pairs8(p1 + k, an, bn);
        const __m256 den1 = _mm256_loadu_ps(e0 + k);
        const __m256 r1 = _mm256_sqrt_ps(den1);
        const __m256 r2 = _mm256_sqrt_ps(_mm256_loadu_ps(e2 + k));
        const __m256 rn = _mm256_sqrt_ps(_mm256_loadu_ps(e1 + k));
        const __m256 has1 = _mm256_cmp_ps(r1, zero, _CMP_NEQ_UQ);
        __m256 re = select8(has1, _mm256_mul_ps(a1, b1), one);
        __m256 im = select8(
            has1, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(a1, a1), _mm256_mul_ps(b1, b1)), half),
            zero);
        __m256 den = select8(has1, den1, one);
        const __m256 has2 = _mm256_cmp_ps(r2, zero, _CMP_NEQ_UQ);
        const __m256 t2 =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(im, re), _mm256_add_ps(a2, b2)), half);
        const __m256 t1 = _mm256_sub_ps(t2, _mm256_mul_ps(a2, re));
        const __m256 re2 = _mm256_sub_ps(t2, _mm256_mul_ps(b2, im));
        re = select8(has2, re2, re);
        im = select8(has2, t1, im);
        den = select8(has2, _mm256_mul_ps(den, r2), den);
        const __m256 p = _mm256_sub_ps(_mm256_mul_ps(two, r1), r2);
        const __m256 den_ok = _mm256_cmp_ps(den, zero, _CMP_NEQ_UQ);
        const __m256 safe_den = select8(den_ok, den, one);
        re = _mm256_and_ps(den_ok, _mm256_div_ps(_mm256_mul_ps(re, p), safe_den));
        im = _mm256_and_ps(den_ok, _mm256_div_ps(_mm256_mul_ps(im, p), safe_den));
        const __m256 d = _mm256_add_ps(rn, _mm256_and_ps(p, absmask));
        const __m256 x = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(an, bn), half), re);
        const __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(an, bn), half), im);
        const __m256 d_ok = _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ);
        const __m256 v = _mm256_and_ps(
            d_ok,
            _mm256_div_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y))),
                          select8(d_ok, d, one)));
        // Each short line stands for four long lines: 32 values from 4k - 2 on.
        for (int q = 0; q < 4; ++q) {
            const __m256i idx = _mm256_setr_epi32(2 * q, 2 * q, 2 * q, 2 * q, 2 * q + 1, 2 * q + 1,
                                                  2 * q + 1, 2 * q + 1);
            _mm256_storeu_ps(cw + 4 * k - 2 + 8 * q, _mm256_permutevar8x32_ps(v, idx));
        }
    }
    for (int j = 206; j < kLongLines; ++j) cw[j] = 0.4f;
}

VANTREL_AVX2 void sprdngf_AVX2(float* out, const float* in, const PsyTables& t) {
    // Two groups of four rows per pass, two independent chains of additions.
    for (int g = 0; g < 16; g += 2) {
        const SpreadRange r0 = t.spread_quad_range[g], r1 = t.spread_quad_range[g + 1];
        const float* w0 = &t.spread_quads[g][0][0];
        const float* w1 = &t.spread_quads[g + 1][0][0];
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        const int first = std::min(r0.first, r1.first), last = std::max(r0.last, r1.last);
        for (int k = first; k <= last; ++k) {
            // (e_k, c_k) in every pair of lanes.
            double pair;
            std::memcpy(&pair, in + 2 * k, sizeof pair);
            const __m256 x = _mm256_castpd_ps(_mm256_set1_pd(pair));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_load_ps(w0 + 8 * k), x));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_load_ps(w1 + 8 * k), x));
        }
        _mm256_storeu_ps(out + 8 * g, acc0);
        _mm256_storeu_ps(out + 8 * g + 8, acc1);
    }
}

}  // namespace vantrel

#else  // the SSE forms on other builds (never chosen there)

namespace vantrel {

void calc_phase_AVX2(const SpecPair* pairs_s, const float* energy_s, float* cw) {
    calc_phase_SSE(pairs_s, energy_s, cw);
}

void sprdngf_AVX2(float* out, const float* in, const PsyTables& t) {
    sprdngf_SSE(out, in, t);
}

}  // namespace vantrel

#endif

// SSE forms of the analysis kernels: unpredictability four short lines at a
// time, spreading two rows at a time. Without SSE2 the same order of
// operations runs as scalar code.
#include <cmath>
#include <cstring>

#include "psy/analysis.h"
#include "psy/predict.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)
namespace {

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// a and b members of four consecutive pairs.
inline void load_pairs(const SpecPair* p, __m128& a, __m128& b) {
    const __m128 lo = _mm_loadu_ps(&p[0].a);
    const __m128 hi = _mm_loadu_ps(&p[2].a);
    a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace
#endif

void calc_phase_SSE(const SpecPair* pairs_s, const float* energy_s, float* cw) {
    const SpecPair* p0 = pairs_s;
    const SpecPair* p1 = pairs_s + kShortLines;
    const SpecPair* p2 = pairs_s + 2 * kShortLines;
    const float* e0 = energy_s;
    const float* e1 = energy_s + kShortLines;
    const float* e2 = energy_s + 2 * kShortLines;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 absmask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // k = 2 ... 53 in groups of four; the values of k = 52, 53 land on lines
    // 206 ... 213, which the constant fill below overwrites.
    for (int k = 2; k < 54; k += 4) {
        __m128 a1, b1, a2, b2, an, bn;
        load_pairs(p0 + k, a1, b1);
        load_pairs(p2 + k, a2, b2);
        load_pairs(p1 + k, an, bn);
        const __m128 den1 = _mm_loadu_ps(e0 + k);
        const __m128 r1 = _mm_sqrt_ps(den1);
        const __m128 r2 = _mm_sqrt_ps(_mm_loadu_ps(e2 + k));
        const __m128 rn = _mm_sqrt_ps(_mm_loadu_ps(e1 + k));
        const __m128 has1 = _mm_cmpneq_ps(r1, zero);
        __m128 re = select(has1, _mm_mul_ps(a1, b1), one);
        __m128 im = select(
            has1, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(a1, a1), _mm_mul_ps(b1, b1)), half), zero);
        __m128 den = select(has1, den1, one);
        const __m128 has2 = _mm_cmpneq_ps(r2, zero);
        const __m128 t2 = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(im, re), _mm_add_ps(a2, b2)), half);
        const __m128 t1 = _mm_sub_ps(t2, _mm_mul_ps(a2, re));
        const __m128 re2 = _mm_sub_ps(t2, _mm_mul_ps(b2, im));
        re = select(has2, re2, re);
        im = select(has2, t1, im);
        den = select(has2, _mm_mul_ps(den, r2), den);
        const __m128 p = _mm_sub_ps(_mm_mul_ps(two, r1), r2);
        const __m128 den_ok = _mm_cmpneq_ps(den, zero);
        const __m128 safe_den = select(den_ok, den, one);
        re = _mm_and_ps(den_ok, _mm_div_ps(_mm_mul_ps(re, p), safe_den));
        im = _mm_and_ps(den_ok, _mm_div_ps(_mm_mul_ps(im, p), safe_den));
        const __m128 d = _mm_add_ps(rn, _mm_and_ps(p, absmask));
        const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(an, bn), half), re);
        const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(an, bn), half), im);
        const __m128 d_ok = _mm_cmpneq_ps(d, zero);
        const __m128 v =
            _mm_and_ps(d_ok, _mm_div_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y))),
                                        select(d_ok, d, one)));
        // Each short line stands for four long lines.
        float out[4];
        _mm_storeu_ps(out, v);
        for (int i = 0; i < 4; ++i) _mm_storeu_ps(cw + 4 * (k + i) - 2, _mm_set1_ps(out[i]));
    }
#else
    for (int k = 2; k < 52; ++k) {
        const float v =
            unpredictability(p1[k].a, p1[k].b, std::sqrt(e1[k]), p0[k].a, p0[k].b, std::sqrt(e0[k]),
                             e0[k], p2[k].a, p2[k].b, std::sqrt(e2[k]));
        cw[4 * k - 2] = cw[4 * k - 1] = cw[4 * k] = cw[4 * k + 1] = v;
    }
#endif
    for (int j = 206; j < kLongLines; ++j) cw[j] = 0.4f;
}

#if defined(__SSE2__)
// Two consecutive floats into the low half of a register; the rows are only
// 4-byte aligned, so the bytes are moved, not loaded as a double.
static inline __m128 load_two(const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_castpd_ps(_mm_set_sd(d));
}
#endif

void sprdngf_SSE(float* out, const float* in, const PsyTables& t) {
    // Row 0 alone over columns 0 ... 2.
    {
        float e = 0.0f, c = 0.0f;
        for (int k = 0; k <= 2; ++k) {
            e += t.spread_long[0][k] * in[2 * k];
            c += t.spread_long[0][k] * in[2 * k + 1];
        }
        out[0] = e;
        out[1] = c;
    }
    // Rows 1 ... 62 two at a time over the union of both ranges; the entries
    // outside a row's own range are zero.
    for (int m = 0; m < 31; ++m) {
        const int r = 1 + 2 * m;
        const float* s0 = t.spread_long[r];
        const float* s1 = t.spread_long[r + 1];
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        int k = spread_pair_44k[m].first;
        // Columns k and k + 1 from one load of each row and of the input.
        for (; k + 1 <= spread_pair_44k[m].last; k += 2) {
            const __m128 w = _mm_unpacklo_ps(load_two(s0 + k), load_two(s1 + k));
            const __m128 x = _mm_loadu_ps(in + 2 * k);  // e_k c_k e_k+1 c_k+1
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 0, 0)),
                                             _mm_movelh_ps(x, x)));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 2, 2)),
                                             _mm_movehl_ps(x, x)));
        }
        for (; k <= spread_pair_44k[m].last; ++k) {
            const __m128 w = _mm_setr_ps(s0[k], s0[k], s1[k], s1[k]);
            const __m128 x = _mm_setr_ps(in[2 * k], in[2 * k + 1], in[2 * k], in[2 * k + 1]);
            acc = _mm_add_ps(acc, _mm_mul_ps(w, x));
        }
        _mm_storeu_ps(out + 2 * r, acc);
#else
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = spread_pair_44k[m].first; k <= spread_pair_44k[m].last; ++k) {
            acc[0] += s0[k] * in[2 * k];
            acc[1] += s0[k] * in[2 * k + 1];
            acc[2] += s1[k] * in[2 * k];
            acc[3] += s1[k] * in[2 * k + 1];
        }
        for (int i = 0; i < 4; ++i) out[2 * r + i] = acc[i];
#endif
    }
}

}  // namespace vantrel

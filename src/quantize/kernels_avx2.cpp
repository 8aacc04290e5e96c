// AVX2 forms of the quantizer and of the paired-channel noise, eight lines a
// step. Each lane does what the
// SSE form does, in the same order, so the values are that form's bit for
// bit; only the width differs. Built for AVX2 function by function, and
// chosen only where the processor and the system have it.
#include "quantize/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

__attribute__((target("avx2"))) int quantize_xrpow_AVX2(const float* xrpow, int32_t* out,
                                                        const GranuleInfo& gi, int* top) {
    const __m256 r = _mm256_set1_ps(sse_quant_factor(gi.quantizer_step));
    const __m256 off = _mm256_set1_ps(kQuantRoundOffset);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 mx = _mm256_setzero_ps();
    // 576 = 36 blocks of 16, the first taken the highest below *top. From
    // there down, blocks whose largest line gives at most 0.5 are all zeros
    // (see the SSE form); the rest are converted.
    int i = top ? std::min((*top + 15) / 16 * 16, kGranuleLines) - 16 : kGranuleLines - 16;
    for (; i >= 0; i -= 16) {
        const __m256 x0 = _mm256_loadu_ps(xrpow + i);
        const __m256 x1 = _mm256_loadu_ps(xrpow + i + 8);
        const __m256 top = _mm256_sub_ps(_mm256_mul_ps(_mm256_max_ps(x0, x1), r), off);
        if (_mm256_movemask_ps(_mm256_cmp_ps(top, half, _CMP_NLE_UQ)) != 0) break;
        const __m256i z = _mm256_setzero_si256();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), z);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), z);
    }
    if (top) *top = i + 16;
    for (; i >= 0; i -= 16) {
        const __m256 a = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(xrpow + i), r), off);
        const __m256 b = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(xrpow + i + 8), r), off);
        mx = _mm256_max_ps(mx, _mm256_max_ps(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtps_epi32(a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_cvtps_epi32(b));
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(mx), _mm256_extractf128_ps(mx, 1));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_ss(m, _mm_set_ss(1073741824.0f));
    return _mm_cvtss_si32(m);
}

// calc_pow075_SSE eight lines a step: the same two correctly rounded square
// roots, product and mask of the normal lines.
__attribute__((target("avx2"))) void calc_pow075_AVX2(const float* src, float* dst) {
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 lo = _mm256_set1_ps(std::numeric_limits<float>::min());
    const __m256 hi = _mm256_set1_ps(std::numeric_limits<float>::max());
    for (int i = 0; i < kGranuleLines; i += 8) {
        const __m256 x = _mm256_and_ps(_mm256_loadu_ps(src + i), abs_mask);
        const __m256 normal =
            _mm256_and_ps(_mm256_cmp_ps(x, lo, _CMP_GE_OS), _mm256_cmp_ps(x, hi, _CMP_LE_OS));
        const __m256 s = _mm256_sqrt_ps(x);                    // x^1/2
        const __m256 v = _mm256_mul_ps(s, _mm256_sqrt_ps(s));  // x^1/2 * x^1/4
        _mm256_storeu_ps(dst + i, _mm256_and_ps(v, normal));
    }
}

namespace {

// The squares of the sum and of the difference of the two channels' errors
// x - copysign(f * p, x), eight lines.
__attribute__((target("avx2"))) inline void dual_squares(__m256 x0, __m256 x1, __m256 p0, __m256 p1,
                                                         __m256 vf0, __m256 vf1, __m256& ss,
                                                         __m256& dd) {
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 mag = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 r0 =
        _mm256_or_ps(_mm256_and_ps(_mm256_mul_ps(vf0, p0), mag), _mm256_and_ps(x0, sign));
    const __m256 r1 =
        _mm256_or_ps(_mm256_and_ps(_mm256_mul_ps(vf1, p1), mag), _mm256_and_ps(x1, sign));
    const __m256 e0 = _mm256_sub_ps(x0, r0);
    const __m256 e1 = _mm256_sub_ps(x1, r1);
    const __m256 s = _mm256_add_ps(e0, e1);
    const __m256 d = _mm256_sub_ps(e0, e1);
    ss = _mm256_mul_ps(s, s);
    dd = _mm256_mul_ps(d, d);
}

// The squares of lines i..i+3 into the four sums, then those of i+4..i+7.
__attribute__((target("avx2"))) inline void add_eight(__m128& acc_a, __m128& acc_b, __m256 ss,
                                                      __m256 dd) {
    acc_a = _mm_add_ps(acc_a, _mm256_castps256_ps128(ss));
    acc_b = _mm_add_ps(acc_b, _mm256_castps256_ps128(dd));
    acc_a = _mm_add_ps(acc_a, _mm256_extractf128_ps(ss, 1));
    acc_b = _mm_add_ps(acc_b, _mm256_extractf128_ps(dd, 1));
}

// The table values of eight lines st apart, one load a line (gathers were
// slower here), and the lines themselves.
__attribute__((target("avx2"))) inline __m256 fetch(const float* p43, const int32_t* q, int k,
                                                    int st) {
    return _mm256_setr_ps(p43[q[k]], p43[q[k + st]], p43[q[k + 2 * st]], p43[q[k + 3 * st]],
                          p43[q[k + 4 * st]], p43[q[k + 5 * st]], p43[q[k + 6 * st]],
                          p43[q[k + 7 * st]]);
}

// fetch from the table's first 16 values held in registers when every
// index of the eight is below 16 (most lines of most bands).
__attribute__((target("avx2"))) inline __m256 fetch_small(const float* p43, const int32_t* q, int k,
                                                          int st, __m256 t0, __m256 t1) {
    const __m256i v =
        st == 1 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k))
                : _mm256_setr_epi32(q[k], q[k + st], q[k + 2 * st], q[k + 3 * st], q[k + 4 * st],
                                    q[k + 5 * st], q[k + 6 * st], q[k + 7 * st]);
    if (!_mm256_testz_si256(v, _mm256_set1_epi32(~15))) return fetch(p43, q, k, st);
    // The permutes read the low three bits; indices above 7 take the upper eight.
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(t0, v), _mm256_permutevar8x32_ps(t1, v),
                            _mm256_castsi256_ps(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(7))));
}

__attribute__((target("avx2"))) inline __m256 lines(const float* x, int k, int st) {
    return _mm256_setr_ps(x[k], x[k + st], x[k + 2 * st], x[k + 3 * st], x[k + 4 * st],
                          x[k + 5 * st], x[k + 6 * st], x[k + 7 * st]);
}

}  // namespace

// calc_pow4P3dual_SSE eight lines a step: the table values fetched by
// gathers (and the lines too when they are three apart), the differences and
// squares of eight lines at once, and then the four partial sums take the
// squares of lines i..i+3 and after them those of i+4..i+7, the additions
// the SSE form makes in its order. The steps of four, the sum of the four
// and the last lines are that form's too.
__attribute__((target("avx2"))) void calc_pow4P3dual_AVX2(const int32_t* quantized,
                                                          const float* spectrum, float f0, float f1,
                                                          int stride, int count, float out[2]) {
    const float* p43 = pow43_table.data();
    const int32_t* q0 = quantized;
    const int32_t* q1 = quantized + kGranuleLines;
    const float* x0p = spectrum;
    const float* x1p = spectrum + kGranuleLines;
    const __m256 vf0 = _mm256_set1_ps(f0), vf1 = _mm256_set1_ps(f1);
    __m128 acc_a = _mm_setzero_ps(), acc_b = _mm_setzero_ps();
    int i = 0;
    __m256 ss, dd;
    const __m256 t0 = _mm256_loadu_ps(p43), t1 = _mm256_loadu_ps(p43 + 8);
    if (stride == 1) {
        for (; i + 8 <= count; i += 8) {
            dual_squares(_mm256_loadu_ps(x0p + i), _mm256_loadu_ps(x1p + i),
                         fetch_small(p43, q0, i, 1, t0, t1), fetch_small(p43, q1, i, 1, t0, t1),
                         vf0, vf1, ss, dd);
            add_eight(acc_a, acc_b, ss, dd);
        }
    } else {
        for (; i + 8 <= count; i += 8) {
            const int k = i * stride;
            dual_squares(lines(x0p, k, stride), lines(x1p, k, stride),
                         fetch_small(p43, q0, k, stride, t0, t1),
                         fetch_small(p43, q1, k, stride, t0, t1), vf0, vf1, ss, dd);
            add_eight(acc_a, acc_b, ss, dd);
        }
    }
    if (i + 4 <= count) {  // one step of four, the upper lanes' squares unused
        const int k0 = i * stride, k1 = k0 + stride, k2 = k1 + stride, k3 = k2 + stride;
        const __m128 x0 = _mm_setr_ps(x0p[k0], x0p[k1], x0p[k2], x0p[k3]);
        const __m128 x1 = _mm_setr_ps(x1p[k0], x1p[k1], x1p[k2], x1p[k3]);
        const __m128 p0 = _mm_setr_ps(p43[q0[k0]], p43[q0[k1]], p43[q0[k2]], p43[q0[k3]]);
        const __m128 p1 = _mm_setr_ps(p43[q1[k0]], p43[q1[k1]], p43[q1[k2]], p43[q1[k3]]);
        dual_squares(_mm256_zextps128_ps256(x0), _mm256_zextps128_ps256(x1),
                     _mm256_zextps128_ps256(p0), _mm256_zextps128_ps256(p1), vf0, vf1, ss, dd);
        acc_a = _mm_add_ps(acc_a, _mm256_castps256_ps128(ss));
        acc_b = _mm_add_ps(acc_b, _mm256_castps256_ps128(dd));
        i += 4;
    }
    alignas(16) float sums[2][4];
    _mm_store_ps(sums[0], acc_a);
    _mm_store_ps(sums[1], acc_b);
    pow4P3dual_finish(sums, i, quantized, spectrum, f0, f1, stride, count, out);
}

}  // namespace vantrel

#else  // the portable stand-ins on non-x86 builds (never chosen there)

namespace vantrel {

int quantize_xrpow_AVX2(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top) {
    return quantize_xrpow_SSE(xrpow, out, gi, top);
}

void calc_pow075_AVX2(const float* src, float* dst) {
    calc_pow075_SSE(src, dst);
}

void calc_pow4P3dual_AVX2(const int32_t* quantized, const float* spectrum, float f0, float f1,
                          int stride, int count, float out[2]) {
    calc_pow4P3dual_SSE(quantized, spectrum, f0, f1, stride, count, out);
}

}  // namespace vantrel

#endif

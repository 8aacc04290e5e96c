// SSE forms of the quantizer kernels (single precision). Buffers are expected
// 16-byte aligned, but unaligned loads are used so a stray caller cannot fault.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quantize/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// 2^(-3q/16) rounded once from extended precision, tabulated for every step
// the loops can reach; the same values as evaluating it per call.
constexpr int kFactorMin = -256;
constexpr int kFactorMax = 255;

struct SseQuantFactors {
    float v[kFactorMax - kFactorMin + 1];
    SseQuantFactors() {
        for (int q = kFactorMin; q <= kFactorMax; ++q)
            v[q - kFactorMin] = static_cast<float>(std::exp2(-0.1875L * q));
    }
};

}  // namespace

float sse_quant_factor(int q) {
    static const SseQuantFactors t;
    if (q < kFactorMin || q > kFactorMax) return static_cast<float>(std::exp2(-0.1875L * q));
    return t.v[q - kFactorMin];
}

#if defined(__SSE2__)

int quantize_xrpow_SSE(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top) {
    const __m128 r = _mm_set1_ps(sse_quant_factor(gi.quantizer_step));
    const __m128 off = _mm_set1_ps(kQuantRoundOffset);
    __m128 mx = _mm_setzero_ps();
    // 576 = 48 blocks of 12; the first taken is the highest below *top.
    int i = top ? std::min((*top + 11) / 12 * 12, kGranuleLines) - 12 : kGranuleLines - 12;
    // The top of the spectrum usually quantizes to nothing: while the largest
    // line of a block gives at most 0.5 (which rounds to 0, as does anything
    // down to -0.0946), the block is all zeros and costs no conversions. The
    // products and differences are monotonic, so the largest line decides
    // (xrpow holds no NaN: the 3/4 power gives 0 for non-numbers).
    const __m128 half = _mm_set1_ps(0.5f);
    for (; i >= 0; i -= 12) {
        const __m128 x0 = _mm_loadu_ps(xrpow + i);
        const __m128 x1 = _mm_loadu_ps(xrpow + i + 4);
        const __m128 x2 = _mm_loadu_ps(xrpow + i + 8);
        const __m128 top = _mm_sub_ps(_mm_mul_ps(_mm_max_ps(x0, _mm_max_ps(x1, x2)), r), off);
        if (_mm_movemask_ps(_mm_cmpnle_ps(top, half)) != 0) break;
        const __m128i z = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), z);
    }
    if (top) *top = i + 12;
    for (; i >= 0; i -= 12) {
        const __m128 a = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(xrpow + i), r), off);
        const __m128 b = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(xrpow + i + 4), r), off);
        const __m128 c = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(xrpow + i + 8), r), off);
        mx = _mm_max_ps(mx, _mm_max_ps(a, _mm_max_ps(b, c)));
        // Negative inputs (zero lines) round to 0, never to -1: values >= -0.0946.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_epi32(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_cvtps_epi32(c));
    }
    mx = _mm_max_ps(mx, _mm_shuffle_ps(mx, mx, _MM_SHUFFLE(1, 0, 3, 2)));
    mx = _mm_max_ps(mx, _mm_shuffle_ps(mx, mx, _MM_SHUFFLE(2, 3, 0, 1)));
    // Saturate before converting so an overflowing quantization still reads as too big.
    mx = _mm_min_ss(mx, _mm_set_ss(1073741824.0f));
    return _mm_cvtss_si32(mx);
}

// x^(3/4) = x^(1/2) * x^(1/4) from two correctly rounded square roots and one
// product: every step is defined to the bit, so every processor gives the same
// lines. Zero, denormal, infinite and non-number lines give 0.
void calc_pow075_SSE(const float* src, float* dst) {
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 lo = _mm_set1_ps(std::numeric_limits<float>::min());
    const __m128 hi = _mm_set1_ps(std::numeric_limits<float>::max());
    for (int i = 0; i < kGranuleLines; i += 4) {
        const __m128 x = _mm_and_ps(_mm_loadu_ps(src + i), abs_mask);
        const __m128 normal = _mm_and_ps(_mm_cmpge_ps(x, lo), _mm_cmple_ps(x, hi));
        const __m128 s = _mm_sqrt_ps(x);                 // x^1/2
        const __m128 v = _mm_mul_ps(s, _mm_sqrt_ps(s));  // x^1/2 * x^1/4
        _mm_storeu_ps(dst + i, _mm_and_ps(v, normal));
    }
}

void ms_convert_SSE(float* dst, const float* src) {
    const __m128 k = _mm_set1_ps(0.70710677f);
    for (int i = kGranuleLines - 4; i >= 0; i -= 4) {
        const __m128 l = _mm_loadu_ps(src + i);
        const __m128 r = _mm_loadu_ps(src + kGranuleLines + i);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_add_ps(l, r), k));
        _mm_storeu_ps(dst + kGranuleLines + i, _mm_mul_ps(_mm_sub_ps(l, r), k));
    }
}

#else  // portable stand-ins on non-x86 builds

int quantize_xrpow_SSE(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top) {
    if (top) *top = kGranuleLines;  // every line is quantized
    const float r = sse_quant_factor(gi.quantizer_step);
    float mx = 0.0f;
    for (int i = 0; i < kGranuleLines; ++i) {
        const float v = xrpow[i] * r - kQuantRoundOffset;
        mx = std::fmax(mx, v);
        out[i] = v >= 1073741824.0f ? 1073741824
                                    : static_cast<int32_t>(std::nearbyint(std::fmax(v, 0.0f)));
    }
    return static_cast<int>(std::nearbyint(std::fmin(mx, 1073741824.0f)));
}

void calc_pow075_SSE(const float* src, float* dst) {
    for (int i = 0; i < kGranuleLines; ++i) {
        const float x = std::fabs(src[i]);
        const float s = std::sqrt(x);
        dst[i] = std::isnormal(x) ? s * std::sqrt(s) : 0.0f;
    }
}

void ms_convert_SSE(float* dst, const float* src) {
    for (int i = 0; i < kGranuleLines; ++i) {
        const float l = src[i], r = src[i + kGranuleLines];
        dst[i] = (l + r) * 0.70710677f;
        dst[i + kGranuleLines] = (l - r) * 0.70710677f;
    }
}

#endif

#if defined(__SSE2__)

// Taken once: the kernel runs for every band of every trial.
const float* const kPow43 = pow43().data();

// Four lines per step in four partial sums, added together at the end.
void calc_pow4P3dual_SSE(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]) {
    const float* p43 = kPow43;
    const int32_t* q0 = quantized;
    const int32_t* q1 = quantized + kGranuleLines;
    const float* x0p = spectrum;
    const float* x1p = spectrum + kGranuleLines;
    const __m128 vf0 = _mm_set1_ps(f0), vf1 = _mm_set1_ps(f1);
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 mag = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 acc_a = _mm_setzero_ps(), acc_b = _mm_setzero_ps();
    auto step = [&](__m128 x0, __m128 x1, __m128 p0, __m128 p1) {
        // copysign(f * pow43, x)
        const __m128 r0 = _mm_or_ps(_mm_and_ps(_mm_mul_ps(vf0, p0), mag), _mm_and_ps(x0, sign));
        const __m128 r1 = _mm_or_ps(_mm_and_ps(_mm_mul_ps(vf1, p1), mag), _mm_and_ps(x1, sign));
        const __m128 e0 = _mm_sub_ps(x0, r0);
        const __m128 e1 = _mm_sub_ps(x1, r1);
        const __m128 s = _mm_add_ps(e0, e1);
        const __m128 d = _mm_sub_ps(e0, e1);
        acc_a = _mm_add_ps(acc_a, _mm_mul_ps(s, s));
        acc_b = _mm_add_ps(acc_b, _mm_mul_ps(d, d));
    };
    int i = 0;
    if (stride == 1) {
        for (; i + 4 <= count; i += 4)
            step(_mm_loadu_ps(x0p + i), _mm_loadu_ps(x1p + i),
                 _mm_setr_ps(p43[q0[i]], p43[q0[i + 1]], p43[q0[i + 2]], p43[q0[i + 3]]),
                 _mm_setr_ps(p43[q1[i]], p43[q1[i + 1]], p43[q1[i + 2]], p43[q1[i + 3]]));
    } else {
        for (; i + 4 <= count; i += 4) {
            const int k0 = i * stride, k1 = k0 + stride, k2 = k1 + stride, k3 = k2 + stride;
            step(_mm_setr_ps(x0p[k0], x0p[k1], x0p[k2], x0p[k3]),
                 _mm_setr_ps(x1p[k0], x1p[k1], x1p[k2], x1p[k3]),
                 _mm_setr_ps(p43[q0[k0]], p43[q0[k1]], p43[q0[k2]], p43[q0[k3]]),
                 _mm_setr_ps(p43[q1[k0]], p43[q1[k1]], p43[q1[k2]], p43[q1[k3]]));
        }
    }
    alignas(16) float sums[2][4];
    _mm_store_ps(sums[0], acc_a);
    _mm_store_ps(sums[1], acc_b);
    pow4P3dual_finish(sums, i, quantized, spectrum, f0, f1, stride, count, out);
}

#else

void calc_pow4P3dual_SSE(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]) {
    const float* p43 = pow43().data();
    float a = 0.0f, b = 0.0f;
    for (int i = 0; i < count; ++i) {
        const int idx = i * stride;
        const float x0 = spectrum[idx];
        const float x1 = spectrum[idx + kGranuleLines];
        const float r0 = std::copysign(f0 * p43[quantized[idx]], x0);
        const float r1 = std::copysign(f1 * p43[quantized[idx + kGranuleLines]], x1);
        const float e0 = x0 - r0;
        const float e1 = x1 - r1;
        a += (e0 + e1) * (e0 + e1);
        b += (e0 - e1) * (e0 - e1);
    }
    out[0] = 0.5f * a;
    out[1] = 0.5f * b;
}

#endif

}  // namespace vantrel

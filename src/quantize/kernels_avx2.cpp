// AVX2 form of the quantizer, eight lines a step. Each lane does what the
// SSE form does, in the same order, so the values are that form's bit for
// bit; only the width differs. Built for AVX2 function by function, and
// chosen only where the processor and the system have it.
#include "quantize/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace vantrel {

__attribute__((target("avx2"))) int quantize_xrpow_AVX2(const float* xrpow, int32_t* out,
                                                        const GranuleInfo& gi) {
    const __m256 r = _mm256_set1_ps(sse_quant_factor(gi.quantizer_step));
    const __m256 off = _mm256_set1_ps(kQuantRoundOffset);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 mx = _mm256_setzero_ps();
    // 576 = 36 blocks of 16. From the top, blocks whose largest line gives at
    // most 0.5 are all zeros (see the SSE form); the rest are converted.
    int i = kGranuleLines - 16;
    for (; i >= 0; i -= 16) {
        const __m256 x0 = _mm256_loadu_ps(xrpow + i);
        const __m256 x1 = _mm256_loadu_ps(xrpow + i + 8);
        const __m256 top = _mm256_sub_ps(_mm256_mul_ps(_mm256_max_ps(x0, x1), r), off);
        if (_mm256_movemask_ps(_mm256_cmp_ps(top, half, _CMP_NLE_UQ)) != 0) break;
        const __m256i z = _mm256_setzero_si256();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), z);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), z);
    }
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

}  // namespace vantrel

#else  // the portable stand-in on non-x86 builds (never chosen there)

namespace vantrel {

int quantize_xrpow_AVX2(const float* xrpow, int32_t* out, const GranuleInfo& gi) {
    return quantize_xrpow_SSE(xrpow, out, gi);
}

}  // namespace vantrel

#endif

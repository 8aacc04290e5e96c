// Integer-vector forms of the non-zero count and the final signing.
#include <bit>

#include "quantize/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)

int count_nz_xr_MMX(const float* spectrum) {
    const __m128i mag = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i zero = _mm_setzero_si128();
    int zeros = 0;
    for (int i = 0; i < kGranuleLines; i += 8) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i)), mag);
        const __m128i b =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i + 4)), mag);
        const int ma = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, zero)));
        const int mb = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, zero)));
        zeros += std::popcount(static_cast<unsigned>(ma)) + std::popcount(static_cast<unsigned>(mb));
    }
    return kGranuleLines - zeros;
}

void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < kGranuleLines; i += 4) {
        __m128i* qp = reinterpret_cast<__m128i*>(quantized + i);
        const __m128i q = _mm_loadu_si128(qp);
        const __m128i sign =
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i)), 31);
        const __m128i m = _mm_and_si128(sign, _mm_cmpgt_epi32(q, zero));
        _mm_storeu_si128(qp, _mm_sub_epi32(_mm_xor_si128(q, m), m));
    }
}

#else

int count_nz_xr_MMX(const float* spectrum) { return count_nz_xr_3DN(spectrum); }
void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized) {
    set_l3_enc_sign_3DN(spectrum, quantized);
}

#endif

}  // namespace vantrel

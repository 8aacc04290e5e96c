// Integer-vector forms of the non-zero count and the final signing.
#include "quantize/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)

int count_nz_xr_MMX(const float* spectrum) {
    // Zero lines counted per lane (compare masks are -1), summed once at the end.
    const __m128i mag = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros = zero;
    for (int i = 0; i < kGranuleLines; i += 8) {
        // Masking the sign bit makes -0.0 compare equal to zero. The compare is on integers, so a
        // denormal still counts as non-zero.
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i)), mag);
        const __m128i b =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i + 4)), mag);
        zeros = _mm_sub_epi32(zeros, _mm_cmpeq_epi32(a, zero));
        zeros = _mm_sub_epi32(zeros, _mm_cmpeq_epi32(b, zero));
    }
    // Folds the four lane counts into lane 0: counts 1, 2, 3, 4 become 4, 6, 4, 6 and then 10.
    zeros = _mm_add_epi32(zeros, _mm_shuffle_epi32(zeros, _MM_SHUFFLE(1, 0, 3, 2)));
    zeros = _mm_add_epi32(zeros, _mm_shuffle_epi32(zeros, _MM_SHUFFLE(2, 3, 0, 1)));
    return kGranuleLines - _mm_cvtsi128_si32(zeros);
}

void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < kGranuleLines; i += 4) {
        __m128i* qp = reinterpret_cast<__m128i*>(quantized + i);
        const __m128i q = _mm_loadu_si128(qp);
        // The arithmetic shift copies the sign bit through the whole lane: -1 for a negative line,
        // -0.0 included, otherwise 0.
        const __m128i sign =
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + i)), 31);
        // Only positive values take the mask, so zeros and values already negative pass unchanged,
        // and a second call with the same spectrum has no effect.
        const __m128i m = _mm_and_si128(sign, _mm_cmpgt_epi32(q, zero));
        _mm_storeu_si128(qp, _mm_sub_epi32(_mm_xor_si128(q, m), m));
    }
}

#else

int count_nz_xr_MMX(const float* spectrum) {
    // Both forms count exactly, so the result is the same.
    return count_nz_xr_3DN(spectrum);
}
void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized) {
    set_l3_enc_sign_3DN(spectrum, quantized);
}

#endif

}  // namespace vantrel

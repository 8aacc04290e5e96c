// frame_shiftin with 64/128-bit integer moves: sign extension by unpacking
// and arithmetic shifts (SSE2 integer instructions stand in for MMX).
#include <cstring>

#include "input/shiftin.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)

namespace {

void shift_history(int32_t* h, int n) {
    // Forward copy is safe for n < 632 too: every load lies ahead of the stores.
    for (int i = 0; i < kHistoryKeep; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i), v);
    }
}

}  // namespace

void frame_shiftin_MMX(int32_t* history, const int16_t* pcm, int n, int channels) {
    int32_t* h0 = history;
    shift_history(h0, n);
    int32_t* d0 = h0 + kHistoryKeep;
    if (channels == 1) {
        for (int k = 0; k < n; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + k));
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k + 4), hi);
        }
        return;
    }
    int32_t* h1 = history + kHistoryLength;
    shift_history(h1, n);
    int32_t* d1 = h1 + kHistoryKeep;
    // Each 32-bit lane holds one L, R pair; L is the low half.
    for (int k = 0; k < n; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + 2 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k),
                         _mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + k), _mm_srai_epi32(v, 16));
    }
}

#else

void frame_shiftin_MMX(int32_t* history, const int16_t* pcm, int n, int channels) {
    frame_shiftin_NONE(history, pcm, n, channels);
}

#endif

}  // namespace vantrel

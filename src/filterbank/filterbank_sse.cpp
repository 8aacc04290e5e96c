// Four-lane single-precision filterbank on the split block layout: the
// mirrored sample pairs of a block and their window rows load as aligned
// groups of four.
#include "filterbank/filterbank.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)

namespace {

inline __m128 reversed(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// a[16 - j] and a[16 + j] for j = 4q .. 4q + 3, from row q (coefficients
// k = j) and row 8 + q (k = 32 + j) of the window; the odd symmetry of the
// window turns the mirrored halves' coefficients into the same rows read
// from the opposite phase 7 - g.
void fold_sse(const float* x, const float* w, float a[32]) {
    __m128 a0 = _mm_setzero_ps();
    for (int q = 0; q < 4; ++q) {
        __m128 e_lo = _mm_setzero_ps();
        __m128 e_hi = _mm_setzero_ps();
        __m128 o_lo = _mm_setzero_ps();
        __m128 o_hi = _mm_setzero_ps();
        const float* row_j = w + 32 * q;
        const float* row_32j = w + 32 * (8 + q);
        for (int g = 0; g < 8; ++g) {
            const float* e = x + 64 * g + 4 * q;  // even block of phase g
            const float* o = e + 32;              // odd block
            e_lo = _mm_add_ps(e_lo, _mm_mul_ps(_mm_load_ps(row_j + 4 * g), _mm_loadu_ps(e)));
            e_hi = _mm_add_ps(e_hi,
                              _mm_mul_ps(_mm_load_ps(row_32j + 4 * (7 - g)), _mm_loadu_ps(e + 16)));
            o_lo = _mm_add_ps(o_lo, _mm_mul_ps(_mm_load_ps(row_32j + 4 * g), _mm_loadu_ps(o)));
            o_hi = _mm_add_ps(o_hi,
                              _mm_mul_ps(_mm_load_ps(row_j + 4 * (7 - g)), _mm_loadu_ps(o + 16)));
            if (q == 0)  // X[16 + 64g] with C[16 + 64g] (row 4): a[0]
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(w + 128 + 4 * g), _mm_loadu_ps(e + 16)));
        }
        _mm_storeu_ps(a + 16 + 4 * q, _mm_add_ps(o_lo, o_hi));
        _mm_storeu_ps(a + 13 - 4 * q, reversed(_mm_sub_ps(e_lo, e_hi)));
        if (q == 0) {
            // Lane 0 is j = 0: a[16] = Y[0] + Y[32] pairs nothing.
            a[16] = _mm_cvtss_f32(_mm_add_ss(e_lo, o_lo));
            a[0] = _mm_cvtss_f32(a0);
        }
    }
}

// S[m] = E + O, S[31 - m] = E - O, four rows at a time.
void matrix_sse(const float* a, float* out) {
    const float* mc = matrix_cos.data();
    for (int m0 = 0; m0 < 16; m0 += 4) {
        __m128 p[4];
        for (int r = 0; r < 4; ++r) {
            const float* row = mc + 32 * (m0 + r);
            __m128 acc = _mm_mul_ps(_mm_load_ps(row), _mm_load_ps(a));
            for (int k = 4; k < 32; k += 4)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(row + k), _mm_load_ps(a + k)));
            p[r] = acc;  // (E, O, E, O) partial sums
        }
        const __m128 s01 = _mm_add_ps(_mm_unpacklo_ps(p[0], p[1]), _mm_unpackhi_ps(p[0], p[1]));
        const __m128 s23 = _mm_add_ps(_mm_unpacklo_ps(p[2], p[3]), _mm_unpackhi_ps(p[2], p[3]));
        const __m128 e = _mm_movelh_ps(s01, s23);
        const __m128 o = _mm_movehl_ps(s23, s01);
        _mm_storeu_ps(out + m0, _mm_add_ps(e, o));
        _mm_storeu_ps(out + 28 - m0, reversed(_mm_sub_ps(e, o)));
    }
}

}  // namespace

void window_filter_subband_SSE(const float* input, float* output, int granules) {
    const float* w = analysis_window.data();
    const int slots = 18 * granules;
    for (int t = 0; t < slots; ++t) {
        alignas(32) float a[32];
        fold_sse(input + 1152 - 32 * t, w, a);
        matrix_sse(a, output + 32 * t);
    }
}

#else

void window_filter_subband_SSE(const float* input, float* output, int granules) {
    window_filter_subband_3DN(input, output, granules);
}

#endif

}  // namespace vantrel

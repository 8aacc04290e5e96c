// Eight-lane filterbank: the SSE form with two of its four-lane groups side
// by side in one register. Every lane takes the operations of the lane it
// stands for in the SSE form, in the same order, so the subband samples are
// that form's bit for bit. Built for AVX2 function by function (no fused
// multiply-add), and chosen only where the processor and the system have it.
#include "filterbank/filterbank.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

namespace {

VANTREL_AVX2 inline __m256 reversed8(__m256 v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// The SSE fold's row groups q and q + 1 at once (q = 0, 2): lanes 0..3 are
// j = 4q .. 4q + 3, lanes 4..7 the next four, whose samples follow in memory.
VANTREL_AVX2 void fold_avx2(const float* x, const float* w, const float* wp, float a[32]) {
    __m128 a0 = _mm_setzero_ps();
    for (int q = 0; q < 4; q += 2) {
        __m256 e_lo = _mm256_setzero_ps();
        __m256 e_hi = _mm256_setzero_ps();
        __m256 o_lo = _mm256_setzero_ps();
        __m256 o_hi = _mm256_setzero_ps();
        const float* rows_j = wp + 64 * (q / 2);          // rows q, q + 1
        const float* rows_32j = wp + 64 * ((8 + q) / 2);  // rows 8 + q, 9 + q
        for (int g = 0; g < 8; ++g) {
            const float* e = x + 64 * g + 4 * q;
            const float* o = e + 32;
            e_lo = _mm256_add_ps(e_lo,
                                 _mm256_mul_ps(_mm256_load_ps(rows_j + 8 * g), _mm256_loadu_ps(e)));
            e_hi = _mm256_add_ps(e_hi, _mm256_mul_ps(_mm256_load_ps(rows_32j + 8 * (7 - g)),
                                                     _mm256_loadu_ps(e + 16)));
            o_lo = _mm256_add_ps(
                o_lo, _mm256_mul_ps(_mm256_load_ps(rows_32j + 8 * g), _mm256_loadu_ps(o)));
            o_hi = _mm256_add_ps(
                o_hi, _mm256_mul_ps(_mm256_load_ps(rows_j + 8 * (7 - g)), _mm256_loadu_ps(o + 16)));
            if (q == 0)  // a[0], four lanes as in the SSE form
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(w + 128 + 4 * g), _mm_loadu_ps(e + 16)));
        }
        _mm256_storeu_ps(a + 16 + 4 * q, _mm256_add_ps(o_lo, o_hi));
        _mm256_storeu_ps(a + 9 - 4 * q, reversed8(_mm256_sub_ps(e_lo, e_hi)));
        if (q == 0) {
            a[16] = _mm_cvtss_f32(
                _mm_add_ss(_mm256_castps256_ps128(e_lo), _mm256_castps256_ps128(o_lo)));
            a[0] = _mm_cvtss_f32(a0);
        }
    }
}

// The SSE matrixing's row groups m0 and m0 + 4 side by side (m0 = 0, 8): the
// shuffles of the SSE form work within each half, so each half is one group.
VANTREL_AVX2 void matrix_avx2(const float* a, float* out) {
    __m256 av[8];
    for (int k = 0; k < 8; ++k)
        av[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(a + 4 * k));
    for (int h = 0; h < 2; ++h) {
        const int m0 = 8 * h;
        __m256 p[4];
        for (int r = 0; r < 4; ++r) {
            const float* rows = matrix_cos_pairs.data() + 256 * h + 64 * r;
            __m256 acc = _mm256_mul_ps(_mm256_load_ps(rows), av[0]);
            for (int k = 1; k < 8; ++k)
                acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_load_ps(rows + 8 * k), av[k]));
            p[r] = acc;
        }
        const __m256 s01 =
            _mm256_add_ps(_mm256_unpacklo_ps(p[0], p[1]), _mm256_unpackhi_ps(p[0], p[1]));
        const __m256 s23 =
            _mm256_add_ps(_mm256_unpacklo_ps(p[2], p[3]), _mm256_unpackhi_ps(p[2], p[3]));
        const __m256 e =
            _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(s01), _mm256_castps_pd(s23)));
        const __m256 o =
            _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(s01), _mm256_castps_pd(s23)));
        _mm256_storeu_ps(out + m0, _mm256_add_ps(e, o));
        _mm256_storeu_ps(out + 24 - m0, reversed8(_mm256_sub_ps(e, o)));
    }
}

}  // namespace

VANTREL_AVX2 void window_filter_subband_AVX2(const float* input, float* output, int granules) {
    const float* w = analysis_window.data();
    const float* wp = analysis_window_pairs.data();
    const int slots = 18 * granules;
    for (int t = 0; t < slots; ++t) {
        alignas(32) float a[32];
        fold_avx2(input + 1152 - 32 * t, w, wp, a);
        matrix_avx2(a, output + 32 * t);
    }
}

}  // namespace vantrel

#else  // the SSE form on other builds (never chosen there)

namespace vantrel {

void window_filter_subband_AVX2(const float* input, float* output, int granules) {
    window_filter_subband_SSE(input, output, granules);
}

}  // namespace vantrel

#endif

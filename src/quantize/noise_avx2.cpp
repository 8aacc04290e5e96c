// AVX2 forms of the noise measurement: band_noise four lines a step in
// double precision, and the decibels of the weighing four ratios a step.
// Built for AVX2 function by function (no fused multiply-add).
//
// band_noise_AVX2 takes each line's difference and square exactly as the
// line form does (the product f * pow43 is exact in double); only the order
// of the additions differs (a band's last lines too go into a vector step,
// the lanes past its end adding +0), and the same error bound as the SSE
// form decides whether its float is the line form's, else the line form is
// taken. The
// decibels take, lane by lane, the operations of the scalar path in its
// order, so both give the line form's values bit for bit.
#include "quantize/kernels.h"
#include "quantize/noise.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

namespace {

// The squared differences of four lines, x their magnitudes and p their
// table values.
VANTREL_AVX2 inline __m256d squared4(__m128 x, __m128 p, __m256d vf) {
    const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(x), _mm256_mul_pd(vf, _mm256_cvtps_pd(p)));
    return _mm256_mul_pd(d, d);
}

}  // namespace

VANTREL_AVX2 float band_noise_AVX2(const int32_t* quantized, const float* spectrum, float f,
                                   int stride, int count) {
    const float* p43 = pow43_table.data();
    const __m256d vf = _mm256_set1_pd(static_cast<double>(f));
    const __m128 mag = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    int i = 0;
    if (stride == 1) {
        for (; i + 8 <= count; i += 8) {
            const int32_t* q = quantized + i;
            const __m128 x0 = _mm_and_ps(_mm_loadu_ps(spectrum + i), mag);
            const __m128 x1 = _mm_and_ps(_mm_loadu_ps(spectrum + i + 4), mag);
            s0 = _mm256_add_pd(
                s0, squared4(x0, _mm_setr_ps(p43[q[0]], p43[q[1]], p43[q[2]], p43[q[3]]), vf));
            s1 = _mm256_add_pd(
                s1, squared4(x1, _mm_setr_ps(p43[q[4]], p43[q[5]], p43[q[6]], p43[q[7]]), vf));
        }
        if (i + 4 <= count) {
            const int32_t* q = quantized + i;
            const __m128 x = _mm_and_ps(_mm_loadu_ps(spectrum + i), mag);
            s0 = _mm256_add_pd(
                s0, squared4(x, _mm_setr_ps(p43[q[0]], p43[q[1]], p43[q[2]], p43[q[3]]), vf));
            i += 4;
        }
    } else {
        for (; i + 4 <= count; i += 4) {
            const int a = i * stride;
            const int b = a + stride, c = b + stride, d = c + stride;
            const __m128 x =
                _mm_and_ps(_mm_setr_ps(spectrum[a], spectrum[b], spectrum[c], spectrum[d]), mag);
            s0 = _mm256_add_pd(s0, squared4(x,
                                            _mm_setr_ps(p43[quantized[a]], p43[quantized[b]],
                                                        p43[quantized[c]], p43[quantized[d]]),
                                            vf));
        }
    }
    // The last one to three lines in one more step, the lanes past the end
    // reading the last line and then cleared: a cleared lane's difference is
    // 0 - f * 0, its square +0, which leaves the sum as it is.
    if (i < count) {
        const int last = (count - 1) * stride;
        const int a = i * stride;
        const int b = std::min(a + stride, last), c = std::min(a + 2 * stride, last);
        const __m128 keep = _mm_castsi128_ps(
            _mm_cmpgt_epi32(_mm_set1_epi32(count - i), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128 x = _mm_and_ps(
            _mm_and_ps(_mm_setr_ps(spectrum[a], spectrum[b], spectrum[c], 0.0f), mag), keep);
        const __m128 p = _mm_and_ps(
            _mm_setr_ps(p43[quantized[a]], p43[quantized[b]], p43[quantized[c]], 0.0f), keep);
        s1 = _mm256_add_pd(s1, squared4(x, p, vf));
    }
    const __m256d s4 = _mm256_add_pd(s0, s1);
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    const double sum = _mm_cvtsd_f64(s2) + _mm_cvtsd_f64(_mm_unpackhi_pd(s2, s2));
    // band_noise_finish's test with no lines left to add, taken here.
    const double e = sum * (static_cast<double>(count) * 0x1p-50);
    const float lo = static_cast<float>(sum - e);
    if (lo == static_cast<float>(sum + e)) return lo;
    return band_noise_by_line(quantized, spectrum, f, stride, count);
}

}  // namespace vantrel

#else  // the baseline form on other builds (never chosen there)

namespace vantrel {

float band_noise_AVX2(const int32_t* quantized, const float* spectrum, float f, int stride,
                      int count) {
    return band_noise(quantized, spectrum, f, stride, count);
}

}  // namespace vantrel

#endif

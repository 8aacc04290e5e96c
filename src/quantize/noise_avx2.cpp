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
#include <bit>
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

// Eight values from q.
VANTREL_AVX2 inline __m256i block8(const int32_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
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

// The long bands of `which` in three passes. First every line of each run of
// wanted bands gets its squared difference, eight lines a step with no band
// edge in the way (the steps start on a multiple of eight and may take lines
// past the run's end, up to the granule's 576: those are never summed). Then
// each band sums its lines' squares four at a time (a last one to three read
// with the lanes past the band cleared, adding +0). Last, four bands at a
// time, the float test of band_noise_AVX2 on each sum; a band that fails it
// takes the line form.
VANTREL_AVX2 void band_noise_long_AVX2(const int32_t* quantized, const float* spectrum, float f,
                                       const int32_t* edges, uint32_t which, int top, float* out,
                                       ZeroBandNoise* zero) {
    const float* p43 = pow43_table.data();
    const __m256d vf = _mm256_set1_pd(static_cast<double>(f));
    const __m256 mag = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    alignas(32) double sq[kGranuleLines];
    // The eight-line blocks from `zeros` on hold zero values only (found from
    // the top down): there each difference is |x| - f * 0 = |x|, and the
    // table is not read.
    int zeros = (top + 7) & ~7;
    while (zeros >= 32 &&
           _mm256_testz_si256(
               _mm256_or_si256(
                   _mm256_or_si256(block8(quantized + zeros - 8), block8(quantized + zeros - 16)),
                   _mm256_or_si256(block8(quantized + zeros - 24), block8(quantized + zeros - 32))),
               _mm256_set1_epi32(-1)))
        zeros -= 32;
    while (zeros > 0 && _mm256_testz_si256(block8(quantized + zeros - 8), _mm256_set1_epi32(-1)))
        zeros -= 8;
    // Bands from `zeros` on quantize to zeros only: those the search holds
    // are taken from it, the others measured below and kept for it.
    uint32_t fresh_zero = 0;
    if (zero) {
        uint32_t above = 0;
        for (uint32_t w = which; w != 0; w &= w - 1) {
            const int b = std::countr_zero(w);
            above |= static_cast<uint32_t>(edges[b] >= zeros) << b;
        }
        const uint32_t held = above & zero->valid;
        for (uint32_t w = held; w != 0; w &= w - 1) {
            const int b = std::countr_zero(w);
            out[b] = zero->v[b];
        }
        which &= ~held;
        fresh_zero = above & ~held;
    }
    // Pass 1: the squares of the runs of wanted bands.
    for (uint32_t w = which; w != 0;) {
        const int b0 = std::countr_zero(w);
        const int b1 = b0 + std::countr_one(w >> b0);
        w &= b1 < 32 ? ~uint32_t{0} << b1 : 0;
        const int hi = std::min(edges[b1], top);
        int i = edges[b0] & ~7;
        for (const int m = std::min(hi, zeros); i < m; i += 8) {
            const int32_t* q = quantized + i;
            const __m256 x = _mm256_and_ps(_mm256_loadu_ps(spectrum + i), mag);
            const __m256 p = _mm256_setr_ps(p43[q[0]], p43[q[1]], p43[q[2]], p43[q[3]], p43[q[4]],
                                            p43[q[5]], p43[q[6]], p43[q[7]]);
            const __m256d d0 =
                _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)),
                              _mm256_mul_pd(vf, _mm256_cvtps_pd(_mm256_castps256_ps128(p))));
            const __m256d d1 =
                _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)),
                              _mm256_mul_pd(vf, _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1))));
            _mm256_store_pd(sq + i, _mm256_mul_pd(d0, d0));
            _mm256_store_pd(sq + i + 4, _mm256_mul_pd(d1, d1));
        }
        for (; i < hi; i += 8) {
            const __m256 x = _mm256_and_ps(_mm256_loadu_ps(spectrum + i), mag);
            const __m256d x0 = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
            const __m256d x1 = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
            _mm256_store_pd(sq + i, _mm256_mul_pd(x0, x0));
            _mm256_store_pd(sq + i + 4, _mm256_mul_pd(x1, x1));
        }
    }
    // Pass 2: each wanted band's sum; bands with no line below top are 0.
    alignas(32) double sum[32];
    alignas(32) double bound[32];
    int band[32];
    int n = 0;
    for (uint32_t w = which; w != 0; w &= w - 1) {
        const int b = std::countr_zero(w);
        const int start = edges[b];
        const int end = std::min(edges[b + 1], top);
        if (end <= start) {
            out[b] = 0.0f;
            continue;
        }
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        int i = start;
        for (; i + 8 <= end; i += 8) {
            s0 = _mm256_add_pd(s0, _mm256_loadu_pd(sq + i));
            s1 = _mm256_add_pd(s1, _mm256_loadu_pd(sq + i + 4));
        }
        if (i + 4 <= end) {
            s0 = _mm256_add_pd(s0, _mm256_loadu_pd(sq + i));
            i += 4;
        }
        if (i < end) {
            const __m256i keep =
                _mm256_cmpgt_epi64(_mm256_set1_epi64x(end - i), _mm256_setr_epi64x(0, 1, 2, 3));
            s1 = _mm256_add_pd(s1, _mm256_maskload_pd(sq + i, keep));
        }
        const __m256d s4 = _mm256_add_pd(s0, s1);
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
        sum[n] = _mm_cvtsd_f64(s2) + _mm_cvtsd_f64(_mm_unpackhi_pd(s2, s2));
        bound[n] = static_cast<double>(end - start) * 0x1p-50;
        band[n++] = b;
    }
    // Pass 3: the float test, four bands at a time (the last group padded
    // with copies of its first band).
    for (int j = 0; j < n; j += 4) {
        for (int k = n; k < j + 4; ++k) {
            sum[k] = sum[j];
            bound[k] = bound[j];
        }
        const __m256d v = _mm256_load_pd(sum + j);
        const __m256d e = _mm256_mul_pd(v, _mm256_load_pd(bound + j));
        const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, e));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, e));
        const int same = _mm_movemask_ps(_mm_cmpeq_ps(lo, hi));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, lo);
        for (int k = j; k < std::min(j + 4, n); ++k) {
            const int b = band[k];
            out[b] = same >> (k - j) & 1
                         ? lanes[k - j]
                         : band_noise_by_line(quantized + edges[b], spectrum + edges[b], f, 1,
                                              std::min(edges[b + 1], top) - edges[b]);
        }
    }
    if (fresh_zero != 0) {
        for (uint32_t w = fresh_zero; w != 0; w &= w - 1) {
            const int b = std::countr_zero(w);
            zero->v[b] = out[b];
        }
        zero->valid |= fresh_zero;
    }
}

}  // namespace vantrel

#else  // the baseline form on other builds (never chosen there)

namespace vantrel {

float band_noise_AVX2(const int32_t* quantized, const float* spectrum, float f, int stride,
                      int count) {
    return band_noise(quantized, spectrum, f, stride, count);
}

void band_noise_long_AVX2(const int32_t* quantized, const float* spectrum, float f,
                          const int32_t* edges, uint32_t which, int top, float* out,
                          ZeroBandNoise* zero) {
    band_noise_long_SSE(quantized, spectrum, f, edges, which, top, out, zero);
}

}  // namespace vantrel

#endif

// Eight-lane MDCT: the SSE form's lanes are neighbouring subbands, each
// transformed on its own, so eight of them go side by side here. Every lane
// takes the operations of the SSE form in the same order (the coefficients
// are the same floats, broadcast from the tables instead of read from
// repeated copies), so xr is that form's bit for bit. Built for AVX2 function
// by function (no fused multiply-add), and chosen only where the processor
// and the system have it.
#include <cstring>

#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "model/granule.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

namespace {

VANTREL_AVX2 inline __m256 splat(const float* p) {
    return _mm256_broadcast_ss(p);
}

VANTREL_AVX2 void long_avx2(const MdctTables& t, const __m256* in, int type, __m256* out) {
    __m256 z[36];
    for (int k = 0; k < 36; ++k) z[k] = _mm256_mul_ps(in[k], splat(&t.window[type][k]));
    __m256 a[18];
    for (int k = 0; k < 9; ++k) {
        a[k] = _mm256_sub_ps(z[k], z[17 - k]);
        a[9 + k] = _mm256_add_ps(z[18 + k], z[35 - k]);
    }
    for (int i = 0; i < 18; ++i) {
        __m256 s = _mm256_mul_ps(a[0], splat(&t.long_cos[i][0]));
        for (int k = 1; k < 18; ++k)
            s = _mm256_add_ps(s, _mm256_mul_ps(a[k], splat(&t.long_cos[i][k])));
        out[i] = s;
    }
}

VANTREL_AVX2 void short_avx2(const MdctTables& t, const __m256* in, __m256* out) {
    for (int w = 0; w < 3; ++w)
        for (int j = 0; j < 6; ++j) {
            const __m256* x = in + 6 + 6 * w;
            __m256 s = _mm256_mul_ps(x[0], splat(&t.short_cos[j][0]));
            for (int k = 1; k < 12; ++k)
                s = _mm256_add_ps(s, _mm256_mul_ps(x[k], splat(&t.short_cos[j][k])));
            out[3 * j + w] = s;
        }
}

// Lane l of res[i] goes to xr[18 * l + i]: a 4x4 transpose in each half.
VANTREL_AVX2 void scatter8(const __m256* res, float* xr) {
    for (int i = 0; i < 16; i += 4) {
        const __m256 t0 = _mm256_unpacklo_ps(res[i], res[i + 1]);
        const __m256 t1 = _mm256_unpacklo_ps(res[i + 2], res[i + 3]);
        const __m256 t2 = _mm256_unpackhi_ps(res[i], res[i + 1]);
        const __m256 t3 = _mm256_unpackhi_ps(res[i + 2], res[i + 3]);
        const __m256 r[4] = {
            _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1))),
            _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1))),
            _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3))),
            _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)))};
        for (int l = 0; l < 4; ++l) {
            _mm_storeu_ps(xr + 18 * l + i, _mm256_castps256_ps128(r[l]));
            _mm_storeu_ps(xr + 18 * (l + 4) + i, _mm256_extractf128_ps(r[l], 1));
        }
    }
    for (int i = 16; i < 18; ++i) {
        alignas(32) float lane[8];
        _mm256_store_ps(lane, res[i]);
        for (int l = 0; l < 8; ++l) xr[18 * l + i] = lane[l];
    }
}

VANTREL_AVX2 inline __m256 reversed8(__m256 v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// The SSE form's two groups of four butterflies of a subband boundary at
// once: up = xr[18b .. 18b + 7], the lower side xr[18b - 1] downwards.
VANTREL_AVX2 void alias_avx2(const MdctTables& t, float* xr) {
    const __m256 cs = _mm256_loadu_ps(t.alias_cs);
    const __m256 ca = _mm256_loadu_ps(t.alias_ca);
    for (int b = 1; b < 32; ++b) {
        float* up = xr + 18 * b;
        float* down = xr + 18 * b - 8;
        const __m256 hi = _mm256_loadu_ps(up);
        const __m256 lo = reversed8(_mm256_loadu_ps(down));
        const __m256 new_lo = _mm256_add_ps(_mm256_mul_ps(lo, cs), _mm256_mul_ps(hi, ca));
        const __m256 new_hi = _mm256_sub_ps(_mm256_mul_ps(hi, cs), _mm256_mul_ps(lo, ca));
        _mm256_storeu_ps(up, new_hi);
        _mm256_storeu_ps(down, reversed8(new_lo));
    }
}

}  // namespace

VANTREL_AVX2 void mdct_sub_AVX2(float* subband_samples, float* xr, int channels,
                                const int32_t block_type[2][2], int granules) {
    const MdctTables& t = mdct_tables();
    // Odd lanes are the odd subbands: negate their odd time samples.
    const __m256 odd_sign = _mm256_castsi256_ps(
        _mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const float* prev = subband_samples + ch * kSubbandSamplesLength + kGranuleLines * gr;
            const float* cur = prev + kGranuleLines;
            float* out = xr + 1152 * gr + kGranuleLines * ch;
            const int type = block_type[gr][ch] & 3;
            for (int m0 = 0; m0 < 32; m0 += 8) {
                __m256 in[36];
                for (int k = 0; k < 18; ++k) {
                    in[k] = _mm256_loadu_ps(prev + 32 * k + m0);
                    in[18 + k] = _mm256_loadu_ps(cur + 32 * k + m0);
                }
                for (int k = 1; k < 36; k += 2) in[k] = _mm256_xor_ps(in[k], odd_sign);
                __m256 res[18];
                if (type == 2)
                    short_avx2(t, in, res);
                else
                    long_avx2(t, in, type, res);
                scatter8(res, out + 18 * m0);
            }
            if (type != 2) alias_avx2(t, out);
        }
    for (int ch = 0; ch < channels; ++ch) {
        float* base = subband_samples + ch * kSubbandSamplesLength;
        std::memcpy(base, base + kGranuleLines * granules, sizeof(float) * kGranuleLines);
    }
}

}  // namespace vantrel

#else  // the SSE form on other builds (never chosen there)

namespace vantrel {

void mdct_sub_AVX2(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                   int granules) {
    mdct_sub_SSE(subband_samples, xr, channels, block_type, granules);
}

}  // namespace vantrel

#endif

// Eight-lane spreading: four rows of the 44.1 kHz long matrix at once, each
// row's energy and weighted energy in two lanes. Every lane adds its
// products column by column in rising order, as sprdngf_C does over the row's
// own range; the columns of the four rows' union outside it have weight 0,
// and adding +0 to a sum of non-negative terms leaves it as it is, so the
// sums are sprdngf_C's (and sprdngf_SSE's) bit for bit. Built for AVX2
// function by function (no fused multiply-add), and chosen only where the
// processor and the system have it.
#include <algorithm>
#include <cstring>

#include "psy/analysis.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

VANTREL_AVX2 void sprdngf_AVX2(float* out, const float* in, const PsyTables& t) {
    // Two groups of four rows per pass, two independent chains of additions.
    for (int g = 0; g < 16; g += 2) {
        const SpreadRange r0 = t.spread_quad_range[g], r1 = t.spread_quad_range[g + 1];
        const float* w0 = &t.spread_quads[g][0][0];
        const float* w1 = &t.spread_quads[g + 1][0][0];
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        const int first = std::min(r0.first, r1.first), last = std::max(r0.last, r1.last);
        for (int k = first; k <= last; ++k) {
            // (e_k, c_k) in every pair of lanes.
            double pair;
            std::memcpy(&pair, in + 2 * k, sizeof pair);
            const __m256 x = _mm256_castpd_ps(_mm256_set1_pd(pair));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_load_ps(w0 + 8 * k), x));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_load_ps(w1 + 8 * k), x));
        }
        _mm256_storeu_ps(out + 8 * g, acc0);
        _mm256_storeu_ps(out + 8 * g + 8, acc1);
    }
}

}  // namespace vantrel

#else  // the SSE form on other builds (never chosen there)

namespace vantrel {

void sprdngf_AVX2(float* out, const float* in, const PsyTables& t) {
    sprdngf_SSE(out, in, t);
}

}  // namespace vantrel

#endif

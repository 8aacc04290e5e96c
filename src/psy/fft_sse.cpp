// SSE forms of the transforms: single precision, block-transposing load,
// four butterflies per step, and the SSE floor (lines 0 ... 7 of the long
// block, line 0 of the short block too). Without SSE2 the same numerics run
// as scalar code.
#include <cstdint>

#include "psy/fft.h"
#include "psy/fht_twiddle.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

#if defined(__SSE2__)
// _MM_SHUFFLE lists the highest lane first, so (0, 1, 2, 3) turns lanes 0 1 2 3 into 3 2 1 0.
inline __m128 reverse4(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Four lanes, each carrying the scalar arithmetic of one block unchanged.
struct Lanes {
    __m128 v;
};
// These operators let first_stages and rotate_one be instantiated with Lanes exactly as with
// float.
inline Lanes operator+(Lanes a, Lanes b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline Lanes splat(float x) {
    return {_mm_set1_ps(x)};
}

#endif

// With SSE2, work must be 16-byte aligned for the aligned stores, while window and samples may
// have any alignment. Block m takes samples 4m to 4m + 3 of each quarter.
void sse_load(float* work, const float* window, const int32_t* samples, int n, int shift) {
    const int q = n / 4;
    for (int m = 0; m < n / 16; ++m) {
        const int base = m == 0 ? 0 : static_cast<int>(bitrev_bases[m - 1] >> shift);
        const int i = 4 * m;
#if defined(__SSE2__)
        // Converts four integers to float before windowing, as the scalar branch does one at a
        // time.
        auto row = [&](int off) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + off));
            return _mm_mul_ps(_mm_cvtepi32_ps(s), _mm_loadu_ps(window + i + off));
        };
        // Quarter order 0, 2, 1, 3 puts each sample at its bit-reversed slot.
        __m128 v0 = row(0), v1 = row(2 * q), v2 = row(q), v3 = row(3 * q);
        // After the transpose v0 holds sample i of the four quarters and v1 holds sample i + 1.
        // For n = 1024 and m = 1, samples 4, 516, 260 and 772 land at 128 to 131.
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        _mm_store_ps(work + base, v0);
        // An offset of 1 within the block is the lowest index bit, whose reversed weight is n/2;
        // an offset of 2 goes to n/4.
        _mm_store_ps(work + base + 2 * q, v1);
        _mm_store_ps(work + base + q, v2);
        _mm_store_ps(work + base + 3 * q, v3);
#else
        const int rows[4] = {0, 2 * q, q, 3 * q};
        const int quarter[4] = {0, 2, 1, 3};
        for (int r = 0; r < 4; ++r)
            for (int p = 0; p < 4; ++p) {
                const int k = i + r + quarter[p] * q;
                work[base + rows[r] + p] = static_cast<float>(samples[k]) * window[k];
            }
#endif
    }
}

// The first radix-4 pass and the k1 = 4 stage of one 16-value block; T as above.
template <typename T>
inline void first_stages(T* p, T sqrt2, T c1, T s1, T c2, T s2) {
    // Works on 16 elements of T in place: floats for one block, or Lanes for four blocks at once.
    for (int i = 0; i < 16; i += 4) {
        const T f0 = p[i] + p[i + 1], f1 = p[i] - p[i + 1];
        const T f2 = p[i + 2] + p[i + 3], f3 = p[i + 2] - p[i + 3];
        p[i] = f0 + f2;
        p[i + 1] = f1 + f3;
        p[i + 2] = f0 - f2;
        p[i + 3] = f1 - f3;
    }
    T f0 = p[0] + p[4], f1 = p[0] - p[4];
    T f2 = p[8] + p[12], f3 = p[8] - p[12];
    p[0] = f0 + f2;
    p[4] = f1 + f3;
    p[8] = f0 - f2;
    p[12] = f1 - f3;
    // Index 2 is the middle of the quarter (k1/2 for k1 = 4), where a factor of sqrt 2 replaces
    // the rotation.
    T* g = p + 2;
    f1 = g[0] - g[4];
    f0 = g[0] + g[4];
    f3 = sqrt2 * g[12];
    f2 = sqrt2 * g[8];
    g[0] = f0 + f2;
    g[4] = f1 + f3;
    g[8] = f0 - f2;
    g[12] = f1 - f3;
    // With k1 = 4 the one remaining pair is 1 and 3, so a single rotation completes the stage.
    rotate_one(p, 1, 4, c1, s1, c2, s2);
}

#if defined(__SSE2__)
// first_stages on four adjacent 16-value blocks: block b goes to lane b.
void first_stages_four(float* x, Lanes sqrt2, Lanes c1, Lanes s1, Lanes c2, Lanes s2) {
    Lanes v[16];
    for (int q = 0; q < 4; ++q) {
        __m128 r0 = _mm_load_ps(x + 4 * q), r1 = _mm_load_ps(x + 16 + 4 * q);
        __m128 r2 = _mm_load_ps(x + 32 + 4 * q), r3 = _mm_load_ps(x + 48 + 4 * q);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        v[4 * q] = {r0};
        v[4 * q + 1] = {r1};
        v[4 * q + 2] = {r2};
        v[4 * q + 3] = {r3};
    }
    first_stages(v, sqrt2, c1, s1, c2, s2);
    // A 4 x 4 transpose is its own inverse, so the same step puts the lanes back in their blocks.
    for (int q = 0; q < 4; ++q) {
        __m128 r0 = v[4 * q].v, r1 = v[4 * q + 1].v, r2 = v[4 * q + 2].v, r3 = v[4 * q + 3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(x + 4 * q, r0);
        _mm_store_ps(x + 16 + 4 * q, r1);
        _mm_store_ps(x + 32 + 4 * q, r2);
        _mm_store_ps(x + 48 + 4 * q, r3);
    }
}

// Four rotation butterflies i0 ... i0 + 3; the mirrored indices run downwards.
inline void rotate_four(float* p, int i0, int k1, const float* c1r, const float* s1r,
                        const float* c2r, const float* s2r) {
    // Callers must keep i0 >= 1 and i0 + 3 < k1/2, so that the rising and falling ranges do not
    // overlap.
    const int k2 = 2 * k1, k3 = 3 * k1;
    float* pf = p + i0;
    // Points at the lowest of the four mirrored elements. For k1 = 16 and i0 = 4, pf covers 4 to 7
    // and pg covers 9 to 12, reversed to 12, 11, 10, 9 so that lane j pairs i0 + j with its
    // mirror.
    float* pg = p + k1 - i0 - 3;
    // Unaligned loads are needed because the stage offsets 2, 10 and 42 are not multiples of 4.
    const __m128 c1 = _mm_loadu_ps(c1r + i0), s1 = _mm_loadu_ps(s1r + i0);
    const __m128 c2 = _mm_loadu_ps(c2r + i0), s2 = _mm_loadu_ps(s2r + i0);
    auto ldf = [&](int o) { return _mm_loadu_ps(pf + o); };
    auto ldg = [&](int o) { return reverse4(_mm_loadu_ps(pg + o)); };
    auto stf = [&](int o, __m128 v) { _mm_storeu_ps(pf + o, v); };
    auto stg = [&](int o, __m128 v) { _mm_storeu_ps(pg + o, reverse4(v)); };
    // From here the operations follow rotate_one step by step, and the loads all come before the
    // first store because the results overwrite the inputs.
    __m128 fk1 = ldf(k1), gk1 = ldg(k1);
    __m128 b = _mm_sub_ps(_mm_mul_ps(s2, fk1), _mm_mul_ps(c2, gk1));
    __m128 a = _mm_add_ps(_mm_mul_ps(c2, fk1), _mm_mul_ps(s2, gk1));
    const __m128 f0v = ldf(0), g0v = ldg(0);
    const __m128 ff1 = _mm_sub_ps(f0v, a), ff0 = _mm_add_ps(f0v, a);
    const __m128 gg1 = _mm_sub_ps(g0v, b), gg0 = _mm_add_ps(g0v, b);
    const __m128 fk3 = ldf(k3), gk3 = ldg(k3);
    b = _mm_sub_ps(_mm_mul_ps(s2, fk3), _mm_mul_ps(c2, gk3));
    a = _mm_add_ps(_mm_mul_ps(c2, fk3), _mm_mul_ps(s2, gk3));
    const __m128 fk2 = ldf(k2), gk2 = ldg(k2);
    const __m128 ff3 = _mm_sub_ps(fk2, a), ff2 = _mm_add_ps(fk2, a);
    const __m128 gg3 = _mm_sub_ps(gk2, b), gg2 = _mm_add_ps(gk2, b);
    b = _mm_sub_ps(_mm_mul_ps(s1, ff2), _mm_mul_ps(c1, gg3));
    a = _mm_add_ps(_mm_mul_ps(c1, ff2), _mm_mul_ps(s1, gg3));
    stf(k2, _mm_sub_ps(ff0, a));
    stf(0, _mm_add_ps(ff0, a));
    stg(k3, _mm_sub_ps(gg1, b));
    stg(k1, _mm_add_ps(gg1, b));
    b = _mm_sub_ps(_mm_mul_ps(c1, gg2), _mm_mul_ps(s1, ff3));
    a = _mm_add_ps(_mm_mul_ps(s1, gg2), _mm_mul_ps(c1, ff3));
    stg(k2, _mm_sub_ps(gg0, a));
    stg(0, _mm_add_ps(gg0, a));
    stf(k3, _mm_sub_ps(ff1, b));
    stf(k1, _mm_add_ps(ff1, b));
}
#endif

// Energies, pairs and the SSE floor.
void spectrum_sse(const float* h, int n, float* energy, SpecPair* pairs, bool long_block) {
    const int half = n / 2;
    energy[0] = h[0] * h[0];
    int k = 1;
#if defined(__SSE2__)
    for (; k < 4; ++k) energy[k] = 0.5f * (h[k] * h[k] + h[n - k] * h[n - k]);
    const __m128 halfv = _mm_set1_ps(0.5f);
    for (; k < half; k += 4) {
        const __m128 a = _mm_load_ps(h + k);
        // The mirrored values end at h[n - k]; for k = 4 this loads n - 7 to n - 4 and reverses
        // them.
        const __m128 b = reverse4(_mm_loadu_ps(h + n - k - 3));
        _mm_storeu_ps(energy + k,
                      _mm_mul_ps(halfv, _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b))));
    }
#else
    for (; k < half; ++k) energy[k] = 0.5f * (h[k] * h[k] + h[n - k] * h[n - k]);
#endif
    energy[half] = h[half] * h[half];
    const int npairs = long_block ? 6 : half;
    pairs[0] = {h[0], h[0]};
    for (k = 1; k < npairs; ++k) pairs[k] = {h[k], h[n - k]};
    if (!long_block) pairs[half] = {h[half], h[half]};
    const int nfloor = long_block ? 8 : half;
    // Runs after the pairs are filled; the other order would overwrite the replacement pairs with
    // the raw values. Line n/2 is not floored.
    for (k = 0; k < nfloor; ++k) {
        if (energy[k] < kEnergyFloor) {
            energy[k] = kEnergyFloor;
            if (k < npairs) pairs[k] = {kFloorPair, kFloorPair};
        }
    }
}

}  // namespace

// n must be a power of 4, at least 16. Any alignment of x works here, since unaligned data takes
// the scalar first stages.
void fht_SSE(float* x, int n) {
    const FhtTwiddles& tw = fht_twiddles();
    int s = 0, k1 = 4;
#if defined(__SSE2__)
    // Blocks of 64 aligned values: the first two stages lane-parallel.
    if (n >= 64 && n % 64 == 0 && (reinterpret_cast<uintptr_t>(x) & 15) == 0) {
        const Lanes sq = splat(kFhtSqrt2);
        // Entry 1 of the rows belongs to stage k1 = 4 and i = 1, an angle of pi/8, the one
        // rotation that first_stages needs.
        const Lanes c1 = splat(tw.c1[1]), s1 = splat(tw.s1[1]);
        const Lanes c2 = splat(tw.c2[1]), s2 = splat(tw.s2[1]);
        for (int f = 0; f < n; f += 64) first_stages_four(x + f, sq, c1, s1, c2, s2);
        // The k1 = 4 stage is already done, so the loop below resumes at k1 = 16.
        s = 1;
        k1 = 16;
    }
#endif
    // s is still 0 when the lane-parallel path was not taken, and the 4-point pass is then still
    // due.
    if (s == 0) fht_first_stage(x, n);
    for (;; ++s, k1 *= 4) {
        const int k4 = 4 * k1, kx = k1 / 2;
        const float* c1r = tw.c1 + FhtTwiddles::kOffset[s];
        const float* s1r = tw.s1 + FhtTwiddles::kOffset[s];
        const float* c2r = tw.c2 + FhtTwiddles::kOffset[s];
        const float* s2r = tw.s2 + FhtTwiddles::kOffset[s];
        for (int f = 0; f < n; f += k4) {
            float* p = x + f;
            fht_block_head(p, k1);
            // Index 0 and the middle index are done by fht_block_head. Scalar steps cover 1 to 3,
            // after which groups start at multiples of 4: k1 = 16 needs one group, 4 to 7, and k1
            // = 4 needs none.
            int i = 1;
            for (; i < kx && i < 4; ++i) rotate_one(p, i, k1, c1r[i], s1r[i], c2r[i], s2r[i]);
#if defined(__SSE2__)
            for (; i + 3 < kx; i += 4) rotate_four(p, i, k1, c1r, s1r, c2r, s2r);
#endif
            // Handles whatever the vector loop left; without SSE2 that is each index from 4 on.
            for (; i < kx; ++i) rotate_one(p, i, k1, c1r[i], s1r[i], c2r[i], s2r[i]);
        }
        if (k4 >= n) break;
    }
}

void fft1k_SSE(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples) {
    // Load, transform and spectrum share `work`, so it holds the Hartley spectrum afterwards, the
    // form fft_side_SSE expects.
    sse_load(work, window, samples, 1024, 0);
    fht_SSE(work, 1024);
    spectrum_sse(work, 1024, energy, pairs, true);
}

void fft256_SSE(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples) {
    // The shift by 2 turns the 10-bit reversed block positions into 8-bit ones.
    sse_load(work, window, samples, 256, 2);
    fht_SSE(work, 256);
    spectrum_sse(work, 256, energy, pairs, false);
}

void fft_side_SSE(const float* work, int first, float* out) {
    float lane[4];  // lines taken four at a time
    // Lane sums depend on the order of addition in single precision, so the grouping of the final
    // sum is part of the numeric result.
    side_energy_lanes(work, first, lane);
    *out = (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

}  // namespace vantrel

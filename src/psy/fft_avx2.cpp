// Eight-lane forms of the SSE transforms. The SSE form's lanes are
// independent (four 16-value blocks in the first stages, four rotation
// butterflies, four lines of energy), so eight of them go side by side here;
// every lane takes the same operations in the same order, and the results are
// the SSE form's bit for bit. Built for AVX2 function by function (no fused
// multiply-add), and chosen only where the processor and the system have it.
#include <cstdint>

#include "psy/fft.h"
#include "psy/fht_twiddle.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace vantrel {

namespace {

VANTREL_AVX2 inline __m256 reverse8(__m256 v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

VANTREL_AVX2 inline __m128 reverse4(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Four aligned floats at lo in the low half, four at hi in the high half.
VANTREL_AVX2 inline __m256 load_halves(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(lo)), _mm_load_ps(hi), 1);
}

// A 4x4 transpose within each half.
VANTREL_AVX2 inline void transpose_halves(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
}

// Eight samples from k on, times the window.
VANTREL_AVX2 inline __m256 weighted(const int32_t* samples, const float* window, int k) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + k));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_loadu_ps(window + k));
}

// The SSE load (samples times window, each at its bit-reversed slot) for
// the row groups m and m + 1 at once: lanes 0..3 are group m, 4..7 group m + 1.
VANTREL_AVX2 void load_avx2(float* work, const float* window, const int32_t* samples, int n,
                            int shift) {
    const int q = n / 4;
    for (int m = 0; m < n / 16; m += 2) {
        const int base0 = m == 0 ? 0 : static_cast<int>(bitrev_bases[m - 1] >> shift);
        const int base1 = static_cast<int>(bitrev_bases[m] >> shift);
        const int i = 4 * m;
        __m256 v0 = weighted(samples, window, i), v1 = weighted(samples, window, i + 2 * q);
        __m256 v2 = weighted(samples, window, i + q), v3 = weighted(samples, window, i + 3 * q);
        transpose_halves(v0, v1, v2, v3);
        const int slot[4] = {0, 2 * q, q, 3 * q};
        const __m256 v[4] = {v0, v1, v2, v3};
        for (int r = 0; r < 4; ++r) {
            _mm_storeu_ps(work + base0 + slot[r], _mm256_castps256_ps128(v[r]));
            _mm_storeu_ps(work + base1 + slot[r], _mm256_extractf128_ps(v[r], 1));
        }
    }
}

// Eight lanes, each carrying the scalar arithmetic of one block unchanged.
struct Lanes8 {
    __m256 v;
};
VANTREL_AVX2 inline Lanes8 operator+(Lanes8 a, Lanes8 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
VANTREL_AVX2 inline Lanes8 operator-(Lanes8 a, Lanes8 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
VANTREL_AVX2 inline Lanes8 operator*(Lanes8 a, Lanes8 b) {
    return {_mm256_mul_ps(a.v, b.v)};
}

// Four lanes, for the 256-value transform's four 64-value blocks.
struct Lanes4 {
    __m128 v;
};
VANTREL_AVX2 inline Lanes4 operator+(Lanes4 a, Lanes4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
VANTREL_AVX2 inline Lanes4 operator-(Lanes4 a, Lanes4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
VANTREL_AVX2 inline Lanes4 operator*(Lanes4 a, Lanes4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}

// rotate_one of fht_twiddle.h, on lanes.
template <class L>
VANTREL_AVX2 inline void rotate_lanes(L* p, int i, int k1, L c1, L s1, L c2, L s2) {
    const int k2 = 2 * k1, k3 = 3 * k1;
    L* pf = p + i;
    L* pg = p + k1 - i;
    L b = s2 * pf[k1] - c2 * pg[k1];
    L a = c2 * pf[k1] + s2 * pg[k1];
    const L ff1 = pf[0] - a, ff0 = pf[0] + a;
    const L gg1 = pg[0] - b, gg0 = pg[0] + b;
    b = s2 * pf[k3] - c2 * pg[k3];
    a = c2 * pf[k3] + s2 * pg[k3];
    const L ff3 = pf[k2] - a, ff2 = pf[k2] + a;
    const L gg3 = pg[k2] - b, gg2 = pg[k2] + b;
    b = s1 * ff2 - c1 * gg3;
    a = c1 * ff2 + s1 * gg3;
    pf[k2] = ff0 - a;
    pf[0] = ff0 + a;
    pg[k3] = gg1 - b;
    pg[k1] = gg1 + b;
    b = c1 * gg2 - s1 * ff3;
    a = s1 * gg2 + c1 * ff3;
    pg[k2] = gg0 - a;
    pg[0] = gg0 + a;
    pf[k3] = ff1 - b;
    pf[k1] = ff1 + b;
}

// The SSE form's first radix-4 pass and k1 = 4 stage of one 16-value block,
// on lanes (first_stages of the SSE form).
template <class L>
VANTREL_AVX2 inline void first_stages_lanes(L* p, L sqrt2, L c1, L s1, L c2, L s2) {
    for (int i = 0; i < 16; i += 4) {
        const L f0 = p[i] + p[i + 1], f1 = p[i] - p[i + 1];
        const L f2 = p[i + 2] + p[i + 3], f3 = p[i + 2] - p[i + 3];
        p[i] = f0 + f2;
        p[i + 1] = f1 + f3;
        p[i + 2] = f0 - f2;
        p[i + 3] = f1 - f3;
    }
    L f0 = p[0] + p[4], f1 = p[0] - p[4];
    L f2 = p[8] + p[12], f3 = p[8] - p[12];
    p[0] = f0 + f2;
    p[4] = f1 + f3;
    p[8] = f0 - f2;
    p[12] = f1 - f3;
    L* g = p + 2;
    f1 = g[0] - g[4];
    f0 = g[0] + g[4];
    f3 = sqrt2 * g[12];
    f2 = sqrt2 * g[8];
    g[0] = f0 + f2;
    g[4] = f1 + f3;
    g[8] = f0 - f2;
    g[12] = f1 - f3;
    rotate_lanes(p, 1, 4, c1, s1, c2, s2);
}

// fht_block_head of fht_twiddle.h, on lanes.
template <class L>
VANTREL_AVX2 inline void block_head_lanes(L* p, int k1, L sqrt2) {
    const int k2 = 2 * k1, k3 = 3 * k1, kx = k1 / 2;
    L f0 = p[0] + p[k1], f1 = p[0] - p[k1];
    L f2 = p[k2] + p[k3], f3 = p[k2] - p[k3];
    p[0] = f0 + f2;
    p[k1] = f1 + f3;
    p[k2] = f0 - f2;
    p[k3] = f1 - f3;
    L* g = p + kx;
    f1 = g[0] - g[k1];
    f0 = g[0] + g[k1];
    f3 = sqrt2 * g[k3];
    f2 = sqrt2 * g[k2];
    g[0] = f0 + f2;
    g[k1] = f1 + f3;
    g[k2] = f0 - f2;
    g[k3] = f1 - f3;
}

// The SSE form's first radix-4 pass and k1 = 4 stage on eight adjacent
// 16-value blocks: block b goes to lane b.
VANTREL_AVX2 void first_stages_eight(float* x, Lanes8 sqrt2, Lanes8 c1, Lanes8 s1, Lanes8 c2,
                                     Lanes8 s2) {
    Lanes8 p[16];
    for (int q = 0; q < 4; ++q) {
        __m256 r0 = load_halves(x + 4 * q, x + 64 + 4 * q);
        __m256 r1 = load_halves(x + 16 + 4 * q, x + 80 + 4 * q);
        __m256 r2 = load_halves(x + 32 + 4 * q, x + 96 + 4 * q);
        __m256 r3 = load_halves(x + 48 + 4 * q, x + 112 + 4 * q);
        transpose_halves(r0, r1, r2, r3);
        p[4 * q] = {r0};
        p[4 * q + 1] = {r1};
        p[4 * q + 2] = {r2};
        p[4 * q + 3] = {r3};
    }
    first_stages_lanes(p, sqrt2, c1, s1, c2, s2);
    for (int q = 0; q < 4; ++q) {
        __m256 r0 = p[4 * q].v, r1 = p[4 * q + 1].v, r2 = p[4 * q + 2].v, r3 = p[4 * q + 3].v;
        transpose_halves(r0, r1, r2, r3);
        const __m256 r[4] = {r0, r1, r2, r3};
        for (int k = 0; k < 4; ++k) {
            _mm_store_ps(x + 16 * k + 4 * q, _mm256_castps256_ps128(r[k]));
            _mm_store_ps(x + 64 + 16 * k + 4 * q, _mm256_extractf128_ps(r[k], 1));
        }
    }
}

// An 8x8 transpose: r[t] lane b becomes r[b] lane t.
VANTREL_AVX2 inline void transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The first three stages (the radix-4 pass, k1 = 4 and k1 = 16) of eight
// adjacent 64-value blocks: block b goes to lane b, and each lane takes the
// SSE form's butterflies of its block (its four 16-value blocks, then the
// block head and the rotations 1 .. 7 of k1 = 16), so the values are the same.
VANTREL_AVX2 void first_stages_eight64(float* x, const FhtTwiddles& tw) {
    Lanes8 p[64];
    for (int j0 = 0; j0 < 64; j0 += 8) {
        __m256 r[8];
        for (int b = 0; b < 8; ++b) r[b] = _mm256_loadu_ps(x + 64 * b + j0);
        transpose8(r);
        for (int t = 0; t < 8; ++t) p[j0 + t] = {r[t]};
    }
    const Lanes8 sq = {_mm256_set1_ps(kFhtSqrt2)};
    {
        const Lanes8 c1 = {_mm256_set1_ps(tw.c1[1])}, s1 = {_mm256_set1_ps(tw.s1[1])};
        const Lanes8 c2 = {_mm256_set1_ps(tw.c2[1])}, s2 = {_mm256_set1_ps(tw.s2[1])};
        for (int b = 0; b < 64; b += 16) first_stages_lanes(p + b, sq, c1, s1, c2, s2);
    }
    block_head_lanes(p, 16, sq);
    const int o = FhtTwiddles::kOffset[1];
    for (int i = 1; i < 8; ++i)
        rotate_lanes(p, i, 16, {_mm256_set1_ps(tw.c1[o + i])}, {_mm256_set1_ps(tw.s1[o + i])},
                     {_mm256_set1_ps(tw.c2[o + i])}, {_mm256_set1_ps(tw.s2[o + i])});
    for (int j0 = 0; j0 < 64; j0 += 8) {
        __m256 r[8];
        for (int t = 0; t < 8; ++t) r[t] = p[j0 + t].v;
        transpose8(r);
        for (int b = 0; b < 8; ++b) _mm256_storeu_ps(x + 64 * b + j0, r[b]);
    }
}

// The same three stages of the four 64-value blocks of a 256-value
// transform, block b in lane b.
VANTREL_AVX2 void first_stages_four64(float* x, const FhtTwiddles& tw) {
    Lanes4 p[64];
    for (int j0 = 0; j0 < 64; j0 += 4) {
        __m128 r0 = _mm_loadu_ps(x + j0), r1 = _mm_loadu_ps(x + 64 + j0);
        __m128 r2 = _mm_loadu_ps(x + 128 + j0), r3 = _mm_loadu_ps(x + 192 + j0);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        p[j0] = {r0};
        p[j0 + 1] = {r1};
        p[j0 + 2] = {r2};
        p[j0 + 3] = {r3};
    }
    const Lanes4 sq = {_mm_set1_ps(kFhtSqrt2)};
    {
        const Lanes4 c1 = {_mm_set1_ps(tw.c1[1])}, s1 = {_mm_set1_ps(tw.s1[1])};
        const Lanes4 c2 = {_mm_set1_ps(tw.c2[1])}, s2 = {_mm_set1_ps(tw.s2[1])};
        for (int b = 0; b < 64; b += 16) first_stages_lanes(p + b, sq, c1, s1, c2, s2);
    }
    block_head_lanes(p, 16, sq);
    const int o = FhtTwiddles::kOffset[1];
    for (int i = 1; i < 8; ++i)
        rotate_lanes(p, i, 16, Lanes4{_mm_set1_ps(tw.c1[o + i])}, Lanes4{_mm_set1_ps(tw.s1[o + i])},
                     Lanes4{_mm_set1_ps(tw.c2[o + i])}, Lanes4{_mm_set1_ps(tw.s2[o + i])});
    for (int j0 = 0; j0 < 64; j0 += 4) {
        __m128 r0 = p[j0].v, r1 = p[j0 + 1].v, r2 = p[j0 + 2].v, r3 = p[j0 + 3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(x + j0, r0);
        _mm_storeu_ps(x + 64 + j0, r1);
        _mm_storeu_ps(x + 128 + j0, r2);
        _mm_storeu_ps(x + 192 + j0, r3);
    }
}

// Rotation butterflies i0 ... i0 + W - 1 at once (W = 8 or 4); the mirrored
// indices run downwards.
struct Wide8 {
    using V = __m256;
    static constexpr int kWidth = 8;
    VANTREL_AVX2 static V load(const float* p) { return _mm256_loadu_ps(p); }
    VANTREL_AVX2 static V load_reversed(const float* p) { return reverse8(_mm256_loadu_ps(p)); }
    VANTREL_AVX2 static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    VANTREL_AVX2 static void store_reversed(float* p, V v) { _mm256_storeu_ps(p, reverse8(v)); }
    VANTREL_AVX2 static V add(V a, V b) { return _mm256_add_ps(a, b); }
    VANTREL_AVX2 static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    VANTREL_AVX2 static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
};
struct Wide4 {
    using V = __m128;
    static constexpr int kWidth = 4;
    VANTREL_AVX2 static V load(const float* p) { return _mm_loadu_ps(p); }
    VANTREL_AVX2 static V load_reversed(const float* p) { return reverse4(_mm_loadu_ps(p)); }
    VANTREL_AVX2 static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    VANTREL_AVX2 static void store_reversed(float* p, V v) { _mm_storeu_ps(p, reverse4(v)); }
    VANTREL_AVX2 static V add(V a, V b) { return _mm_add_ps(a, b); }
    VANTREL_AVX2 static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    VANTREL_AVX2 static V mul(V a, V b) { return _mm_mul_ps(a, b); }
};

template <class W>
VANTREL_AVX2 inline void rotate_wide(float* p, int i0, int k1, const float* c1r, const float* s1r,
                                     const float* c2r, const float* s2r) {
    using V = typename W::V;
    const int k2 = 2 * k1, k3 = 3 * k1;
    float* pf = p + i0;
    float* pg = p + k1 - i0 - (W::kWidth - 1);
    const V c1 = W::load(c1r + i0), s1 = W::load(s1r + i0);
    const V c2 = W::load(c2r + i0), s2 = W::load(s2r + i0);
    V fk1 = W::load(pf + k1), gk1 = W::load_reversed(pg + k1);
    V b = W::sub(W::mul(s2, fk1), W::mul(c2, gk1));
    V a = W::add(W::mul(c2, fk1), W::mul(s2, gk1));
    const V f0v = W::load(pf + 0), g0v = W::load_reversed(pg + 0);
    const V ff1 = W::sub(f0v, a), ff0 = W::add(f0v, a);
    const V gg1 = W::sub(g0v, b), gg0 = W::add(g0v, b);
    const V fk3 = W::load(pf + k3), gk3 = W::load_reversed(pg + k3);
    b = W::sub(W::mul(s2, fk3), W::mul(c2, gk3));
    a = W::add(W::mul(c2, fk3), W::mul(s2, gk3));
    const V fk2 = W::load(pf + k2), gk2 = W::load_reversed(pg + k2);
    const V ff3 = W::sub(fk2, a), ff2 = W::add(fk2, a);
    const V gg3 = W::sub(gk2, b), gg2 = W::add(gk2, b);
    b = W::sub(W::mul(s1, ff2), W::mul(c1, gg3));
    a = W::add(W::mul(c1, ff2), W::mul(s1, gg3));
    W::store(pf + k2, W::sub(ff0, a));
    W::store(pf + 0, W::add(ff0, a));
    W::store_reversed(pg + k3, W::sub(gg1, b));
    W::store_reversed(pg + k1, W::add(gg1, b));
    b = W::sub(W::mul(c1, gg2), W::mul(s1, ff3));
    a = W::add(W::mul(s1, gg2), W::mul(c1, ff3));
    W::store_reversed(pg + k2, W::sub(gg0, a));
    W::store_reversed(pg + 0, W::add(gg0, a));
    W::store(pf + k3, W::sub(ff1, b));
    W::store(pf + k1, W::add(ff1, b));
}

// Energies (eight lines a step), pairs and the SSE floor.
VANTREL_AVX2 void spectrum_avx2(const float* h, int n, float* energy, SpecPair* pairs,
                                bool long_block) {
    const int half = n / 2;
    energy[0] = h[0] * h[0];
    int k = 1;
    for (; k < 4; ++k) energy[k] = 0.5f * (h[k] * h[k] + h[n - k] * h[n - k]);
    const __m256 halfv = _mm256_set1_ps(0.5f);
    for (; k + 8 <= half; k += 8) {
        const __m256 a = _mm256_loadu_ps(h + k);
        const __m256 b = reverse8(_mm256_loadu_ps(h + n - k - 7));
        _mm256_storeu_ps(energy + k, _mm256_mul_ps(halfv, _mm256_add_ps(_mm256_mul_ps(a, a),
                                                                        _mm256_mul_ps(b, b))));
    }
    const __m128 half4 = _mm_set1_ps(0.5f);
    for (; k < half; k += 4) {
        const __m128 a = _mm_loadu_ps(h + k);
        const __m128 b = reverse4(_mm_loadu_ps(h + n - k - 3));
        _mm_storeu_ps(energy + k,
                      _mm_mul_ps(half4, _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b))));
    }
    energy[half] = h[half] * h[half];
    const int npairs = long_block ? 6 : half;
    pairs[0] = {h[0], h[0]};
    for (k = 1; k < npairs; ++k) pairs[k] = {h[k], h[n - k]};
    if (!long_block) pairs[half] = {h[half], h[half]};
    const int nfloor = long_block ? 8 : half;
    for (k = 0; k < nfloor; ++k) {
        if (energy[k] < kEnergyFloor) {
            energy[k] = kEnergyFloor;
            if (k < npairs) pairs[k] = {kFloorPair, kFloorPair};
        }
    }
}

}  // namespace

VANTREL_AVX2 void fht_AVX2(float* x, int n) {
    // The wide first stages take whole blocks of 128 aligned values; other
    // lengths take the SSE form, which gives the same values.
    if (n < 128 || n % 128 != 0 || (reinterpret_cast<uintptr_t>(x) & 15) != 0) {
        fht_SSE(x, n);
        return;
    }
    const FhtTwiddles& tw = fht_twiddles();
    int first = 1, first_k1 = 16;
    if (n == 1024) {
        // Eight 64-value blocks at a time through three stages.
        for (int f = 0; f < n; f += 512) first_stages_eight64(x + f, tw);
        first = 2;
        first_k1 = 64;
    } else if (n == 256) {
        first_stages_four64(x, tw);
        first = 2;
        first_k1 = 64;
    } else {
        const Lanes8 sq = {_mm256_set1_ps(kFhtSqrt2)};
        const Lanes8 c1 = {_mm256_set1_ps(tw.c1[1])}, s1 = {_mm256_set1_ps(tw.s1[1])};
        const Lanes8 c2 = {_mm256_set1_ps(tw.c2[1])}, s2 = {_mm256_set1_ps(tw.s2[1])};
        for (int f = 0; f < n; f += 128) first_stages_eight(x + f, sq, c1, s1, c2, s2);
    }
    for (int s = first, k1 = first_k1;; ++s, k1 *= 4) {
        const int k4 = 4 * k1, kx = k1 / 2;
        const float* c1r = tw.c1 + FhtTwiddles::kOffset[s];
        const float* s1r = tw.s1 + FhtTwiddles::kOffset[s];
        const float* c2r = tw.c2 + FhtTwiddles::kOffset[s];
        const float* s2r = tw.s2 + FhtTwiddles::kOffset[s];
        for (int f = 0; f < n; f += k4) {
            float* p = x + f;
            fht_block_head(p, k1);
            int i = 1;
            for (; i < kx && i < 4; ++i) rotate_one(p, i, k1, c1r[i], s1r[i], c2r[i], s2r[i]);
            for (; i + 7 < kx; i += 8) rotate_wide<Wide8>(p, i, k1, c1r, s1r, c2r, s2r);
            for (; i + 3 < kx; i += 4) rotate_wide<Wide4>(p, i, k1, c1r, s1r, c2r, s2r);
            for (; i < kx; ++i) rotate_one(p, i, k1, c1r[i], s1r[i], c2r[i], s2r[i]);
        }
        if (k4 >= n) break;
    }
}

VANTREL_AVX2 void fft1k_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                             const int32_t* samples) {
    load_avx2(work, window, samples, 1024, 0);
    fht_AVX2(work, 1024);
    spectrum_avx2(work, 1024, energy, pairs, true);
}

VANTREL_AVX2 void fft256_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                              const int32_t* samples) {
    load_avx2(work, window, samples, 256, 2);
    fht_AVX2(work, 256);
    spectrum_avx2(work, 256, energy, pairs, false);
}

}  // namespace vantrel

#else  // the SSE forms on other builds (never chosen there)

namespace vantrel {

void fht_AVX2(float* x, int n) {
    fht_SSE(x, n);
}
void fft1k_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples) {
    fft1k_SSE(work, energy, pairs, window, samples);
}
void fft256_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                 const int32_t* samples) {
    fft256_SSE(work, energy, pairs, window, samples);
}

}  // namespace vantrel

#endif

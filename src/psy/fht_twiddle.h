// Pieces shared by the single-precision Hartley transforms (SSE and 3DNow!
// forms): the precomputed rotation rows and the scalar butterflies.
#pragma once

namespace vantrel {

constexpr float kFhtSqrt2 = 1.4142135f;

// Rotation rows: for the stage with quarter size k1 and i = 0 .. k1/2 - 1,
// (c1, s1) = (cos, sin)(pi i / 2k1) and (c2, s2) the double angle.
struct FhtTwiddles {
    // Offsets of the stages k1 = 4, 16, 64, 256 in the rows.
    static constexpr int kOffset[4] = {0, 2, 10, 42};
    alignas(16) float c1[172];
    alignas(16) float s1[172];
    alignas(16) float c2[172];
    alignas(16) float s2[172];
};

const FhtTwiddles& fht_twiddles();

// First stage: the 4-point butterfly on every group of four values.
inline void fht_first_stage(float* x, int n) {
    for (int i = 0; i < n; i += 4) {
        const float f0 = x[i] + x[i + 1], f1 = x[i] - x[i + 1];
        const float f2 = x[i + 2] + x[i + 3], f3 = x[i + 2] - x[i + 3];
        x[i] = f0 + f2;
        x[i + 1] = f1 + f3;
        x[i + 2] = f0 - f2;
        x[i + 3] = f1 - f3;
    }
}

// The two butterflies at the start of a block of 4 k1 values (index 0 and
// the middle index k1/2, which needs no rotation).
inline void fht_block_head(float* p, int k1) {
    const int k2 = 2 * k1, k3 = 3 * k1, kx = k1 / 2;
    float f0 = p[0] + p[k1], f1 = p[0] - p[k1];
    float f2 = p[k2] + p[k3], f3 = p[k2] - p[k3];
    p[0] = f0 + f2;
    p[k1] = f1 + f3;
    p[k2] = f0 - f2;
    p[k3] = f1 - f3;
    float* g = p + kx;
    f1 = g[0] - g[k1];
    f0 = g[0] + g[k1];
    f3 = kFhtSqrt2 * g[k3];
    f2 = kFhtSqrt2 * g[k2];
    g[0] = f0 + f2;
    g[k1] = f1 + f3;
    g[k2] = f0 - f2;
    g[k3] = f1 - f3;
}

// One rotation butterfly for the index pair (i, k1 - i). T is float, or four
// independent lanes that take the same operations.
template <typename T>
inline void rotate_one(T* p, int i, int k1, T c1, T s1, T c2, T s2) {
    const int k2 = 2 * k1, k3 = 3 * k1;
    T* pf = p + i;
    T* pg = p + k1 - i;
    T b = s2 * pf[k1] - c2 * pg[k1];
    T a = c2 * pf[k1] + s2 * pg[k1];
    const T ff1 = pf[0] - a, ff0 = pf[0] + a;
    const T gg1 = pg[0] - b, gg0 = pg[0] + b;
    b = s2 * pf[k3] - c2 * pg[k3];
    a = c2 * pf[k3] + s2 * pg[k3];
    const T ff3 = pf[k2] - a, ff2 = pf[k2] + a;
    const T gg3 = pg[k2] - b, gg2 = pg[k2] + b;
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

// Side-signal energy of lines first .. 512 from the two channels' Hartley
// spectra (work: left 0..1023, right 1024..2047), line k added to lane
// k mod Lanes; the caller adds the lanes in its own order.
template <int Lanes>
inline void side_energy_lanes(const float* work, int first, float (&lane)[Lanes]) {
    const float* l = work;
    const float* r = work + 1024;
    for (float& x : lane) x = 0.0f;
    for (int k = first; k <= 512; ++k) {
        const float a = l[k] - r[k];
        float e;
        if (k == 0 || k == 512) {
            e = 0.5f * a * a;
        } else {
            const float b = l[1024 - k] - r[1024 - k];
            e = 0.25f * (a * a + b * b);
        }
        lane[k % Lanes] += e;
    }
}

}  // namespace vantrel

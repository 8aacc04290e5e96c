// 3DNow! forms of the transforms, as portable code with their numerics: two
// single-precision lanes, twiddles from precomputed rows, and the 3DNow!
// replacement pair for floored lines.
#include <cmath>

#include "psy/fft.h"
#include "psy/fht_twiddle.h"

namespace vantrel {

const FhtTwiddles& fht_twiddles() {
    static const FhtTwiddles tw = [] {
        FhtTwiddles t{};
        for (int s = 0, k1 = 4; s < 4; ++s, k1 *= 4) {
            for (int i = 0; i < k1 / 2; ++i) {
                const double a = 3.14159265358979323846 * i / (2.0 * k1);
                t.c1[FhtTwiddles::kOffset[s] + i] = static_cast<float>(std::cos(a));
                t.s1[FhtTwiddles::kOffset[s] + i] = static_cast<float>(std::sin(a));
                t.c2[FhtTwiddles::kOffset[s] + i] = static_cast<float>(std::cos(2 * a));
                t.s2[FhtTwiddles::kOffset[s] + i] = static_cast<float>(std::sin(2 * a));
            }
        }
        return t;
    }();
    return tw;
}

namespace {

constexpr float kSqrt2f = 1.4142135f;

// Block-transposing load: four consecutive samples of each quarter form a
// 4 x 4 block whose transposed rows land at base + {0, N/2, N/4, 3N/4}; the
// 3DNow! form moves it as 2 x 2 blocks of 64-bit halves, which is the same
// placement.
void transpose_load(float* work, const float* window, const int32_t* samples, int n, int shift) {
    const int q = n / 4;
    const int rows[4] = {0, 2 * q, q, 3 * q};  // bitrev of the row's low two bits
    const int quarter[4] = {0, 2, 1, 3};       // quarter whose sample lands at +p
    for (int m = 0; m < n / 16; ++m) {
        const int base = m == 0 ? 0 : static_cast<int>(bitrev_bases[m - 1] >> shift);
        for (int r = 0; r < 4; ++r) {
            for (int p = 0; p < 4; ++p) {
                const int i = 4 * m + r + quarter[p] * q;
                work[base + rows[r] + p] = static_cast<float>(samples[i]) * window[i];
            }
        }
    }
}

void spectrum_2lane(const float* h, int n, float* energy, SpecPair* pairs, int npairs) {
    const int half = n / 2;
    pairs[0] = {h[0], h[0]};
    energy[0] = h[0] * h[0];
    for (int k = 1; k < half; ++k) {
        const float a = h[k], b = h[n - k];
        energy[k] = 0.5f * (a * a + b * b);
        if (k < npairs) {
            pairs[k] = {a, b};
            if (energy[k] < kEnergyFloor) {
                energy[k] = kEnergyFloor;
                pairs[k] = {kFloorPair3DN, kFloorPair3DN};
            }
        }
    }
    energy[half] = h[half] * h[half];
    if (npairs > half) pairs[half] = {h[half], h[half]};
}

}  // namespace

void fht_3DN(float* x, int n) {
    const FhtTwiddles& tw = fht_twiddles();
    for (int i = 0; i < n; i += 4) {
        const float f0 = x[i] + x[i + 1], f1 = x[i] - x[i + 1];
        const float f2 = x[i + 2] + x[i + 3], f3 = x[i + 2] - x[i + 3];
        x[i] = f0 + f2;
        x[i + 1] = f1 + f3;
        x[i + 2] = f0 - f2;
        x[i + 3] = f1 - f3;
    }
    for (int s = 0, k1 = 4;; ++s, k1 *= 4) {
        const int k2 = 2 * k1, k3 = 3 * k1, k4 = 4 * k1, kx = k1 / 2;
        const float* c1r = tw.c1 + FhtTwiddles::kOffset[s];
        const float* s1r = tw.s1 + FhtTwiddles::kOffset[s];
        const float* c2r = tw.c2 + FhtTwiddles::kOffset[s];
        const float* s2r = tw.s2 + FhtTwiddles::kOffset[s];
        for (int f = 0; f < n; f += k4) {
            float* p = x + f;
            float f0 = p[0] + p[k1], f1 = p[0] - p[k1];
            float f2 = p[k2] + p[k3], f3 = p[k2] - p[k3];
            p[0] = f0 + f2;
            p[k1] = f1 + f3;
            p[k2] = f0 - f2;
            p[k3] = f1 - f3;
            float* g = p + kx;
            f1 = g[0] - g[k1];
            f0 = g[0] + g[k1];
            f3 = kSqrt2f * g[k3];
            f2 = kSqrt2f * g[k2];
            g[0] = f0 + f2;
            g[k1] = f1 + f3;
            g[k2] = f0 - f2;
            g[k3] = f1 - f3;
            for (int i = 1; i < kx; ++i) {
                const float c1 = c1r[i], s1 = s1r[i], c2 = c2r[i], s2 = s2r[i];
                float* pf = p + i;
                float* pg = p + k1 - i;
                float b = s2 * pf[k1] - c2 * pg[k1];
                float a = c2 * pf[k1] + s2 * pg[k1];
                const float ff1 = pf[0] - a, ff0 = pf[0] + a;
                const float gg1 = pg[0] - b, gg0 = pg[0] + b;
                b = s2 * pf[k3] - c2 * pg[k3];
                a = c2 * pf[k3] + s2 * pg[k3];
                const float ff3 = pf[k2] - a, ff2 = pf[k2] + a;
                const float gg3 = pg[k2] - b, gg2 = pg[k2] + b;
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
        }
        if (k4 >= n) break;
    }
}

void fft1k_3DN(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples) {
    transpose_load(work, window, samples, 1024, 0);
    fht_3DN(work, 1024);
    spectrum_2lane(work, 1024, energy, pairs, 6);
}

void fft256_3DN(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples) {
    transpose_load(work, window, samples, 256, 2);
    fht_3DN(work, 256);
    spectrum_2lane(work, 256, energy, pairs, 129);
}

void fft_side_3DN(const float* work, int first, float* out) {
    const float* l = work;
    const float* r = work + 1024;
    float lane[2] = {0.0f, 0.0f};  // even and odd lines
    for (int k = first; k <= 512; ++k) {
        const float a = l[k] - r[k];
        float e;
        if (k == 0 || k == 512) {
            e = 0.5f * a * a;
        } else {
            const float b = l[1024 - k] - r[1024 - k];
            e = 0.25f * (a * a + b * b);
        }
        lane[k & 1] += e;
    }
    *out = lane[0] + lane[1];
}

}  // namespace vantrel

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
    fht_first_stage(x, n);
    for (int s = 0, k1 = 4;; ++s, k1 *= 4) {
        const int k4 = 4 * k1, kx = k1 / 2;
        const float* c1r = tw.c1 + FhtTwiddles::kOffset[s];
        const float* s1r = tw.s1 + FhtTwiddles::kOffset[s];
        const float* c2r = tw.c2 + FhtTwiddles::kOffset[s];
        const float* s2r = tw.s2 + FhtTwiddles::kOffset[s];
        for (int f = 0; f < n; f += k4) {
            float* p = x + f;
            fht_block_head(p, k1);
            for (int i = 1; i < kx; ++i) rotate_one(p, i, k1, c1r[i], s1r[i], c2r[i], s2r[i]);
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
    float lane[2];  // lines taken two at a time
    side_energy_lanes(work, first, lane);
    *out = lane[0] + lane[1];
}

}  // namespace vantrel

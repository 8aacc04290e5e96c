// x87 forms of the transforms (extended-precision intermediates) and the
// portable side-signal energy; also the constant tables of all variants.
#include <array>

#include "psy/fft.h"

namespace vantrel {

// fht_FPU reads these rows at the entry whose angle is pi / (2 k1): k1 = 4 takes entry 2 (pi/8),
// k1 = 256 takes entry 8 (pi/512).
const float fht_cos[16] = {0.0f,        0.70710677f, 0.9238795f, 0.98078525f,
                           0.9951847f,  0.99879545f, 0.9996988f, 0.9999247f,
                           0.99998116f, 0.9999953f,  0.9999988f, 0.9999997f,
                           0.99999994f, 1.0f,        1.0f,       1.0f};
const float fht_sin[16] = {1.0f,           0.70710677f,   0.38268343f,   0.19509032f,
                           0.09801714f,    0.049067676f,  0.024541229f,  0.012271538f,
                           0.0061358847f,  0.0030679568f, 0.0015339801f, 0.0007669903f,
                           0.00038349518f, 0.0001917476f, 9.58738e-05f,  4.7936901e-05f};

namespace {

// Gives the input bit that gray_load flips after its k-th group of four samples. Bits 0 and 1 are
// handled inside the group, hence the 2: k = 4 has two trailing zeros, so bit 4 flips.
constexpr std::array<uint8_t, 256> make_steps() {
    std::array<uint8_t, 256> s{};
    for (int k = 1; k < 256; ++k) {
        int tz = 0;
        while (((k >> tz) & 1) == 0) ++tz;
        s[k - 1] = static_cast<uint8_t>(2 + tz);
    }
    // k = 128 gives the largest regular step, 9; the 10 exceeds the top bit of a 1024-point index
    // and ends the long walk after 256 groups.
    s[255] = 10;
    return s;
}

// Bit b moves to bit 9 - b, so 4 becomes 128. A 256-point loader shifts the result right by 2 to
// get the 8-bit reversal, here 32.
constexpr uint32_t bitrev10(uint32_t v) {
    uint32_t r = 0;
    for (int b = 0; b < 10; ++b) r |= ((v >> b) & 1u) << (9 - b);
    return r;
}

// The arguments are multiples of 4 below 256, so the results are too, and stay multiples of 4
// after a shift by 2 for the block indices of a 256-point load. The vector loader's aligned stores
// depend on this.
constexpr std::array<uint32_t, 64> make_bases() {
    std::array<uint32_t, 64> b{};
    for (uint32_t k = 0; k < 63; ++k) b[k] = bitrev10(4 * (k + 1));
    b[63] = 0;
    return b;
}

constexpr auto kSteps = make_steps();
constexpr auto kBases = make_bases();

using ld = long double;
constexpr float kSqrt2f = 1.4142135f;

// Windowed load in bit-reversed order by a Gray-code walk: consecutive
// input indices differ in one bit, so the output index changes in one bit.
void gray_load(float* work, const float* window, const int32_t* samples, int n, int bits) {
    auto elem = [&](int i) { return static_cast<float>(samples[i]) * window[i]; };
    // For n = 1024 the first group writes samples 0, 1, 3, 2 to slots 0, 512, 768, 256. `in` stays
    // even, so in + 1 sets just bit 0, whose reversed place is n/2.
    int in = 0, out = 0;
    const uint8_t* p = bitrev_steps;
    const int half = n / 2, quarter = n / 4;
    for (;;) {
        work[out] = elem(in);
        work[out + half] = elem(in + 1);
        in ^= 2;
        out ^= quarter;
        work[out + half] = elem(in + 1);
        work[out] = elem(in);
        const int c = *p++;
        in ^= 1 << c;
        // The step list is shared by both lengths. With bits = 8 the first step above 7 is entry
        // 63, so the walk stops after 64 groups, which is 256 samples; testing before `out`
        // changes also avoids a negative shift.
        if (c > bits - 1) break;
        out ^= 1 << (bits - 1 - c);
    }
}

// Energies, pairs and the floor from a Hartley spectrum, extended precision.
void spectrum_FPU(const float* h, int n, float* energy, SpecPair* pairs, int npairs) {
    const int half = n / 2;
    pairs[0] = {h[0], h[0]};
    energy[0] = static_cast<float>(static_cast<ld>(h[0]) * h[0]);
    for (int k = 1; k < half; ++k) {
        // Lines k and n - k of the Hartley spectrum together hold one frequency. The products are
        // summed in extended precision and rounded once, on the store.
        const ld a = h[k], b = h[n - k];
        energy[k] = static_cast<float>(0.5L * (a * a + b * b));
        if (k < npairs) {
            pairs[k] = {h[k], h[n - k]};
            if (energy[k] < kEnergyFloor) {
                energy[k] = kEnergyFloor;
                pairs[k] = {kFloorPair, kFloorPair};
            }
        }
    }
    // Line n/2 is its own mirror, so its energy is the plain square, which equals the two-term
    // formula with a = b.
    energy[half] = static_cast<float>(static_cast<ld>(h[half]) * h[half]);
    if (npairs > half) pairs[half] = {h[half], h[half]};
}

}  // namespace

// The macros unroll the compile-time array into a plain array, the type the header declares; each
// S64 covers 64 entries.
const uint8_t bitrev_steps[256] = {
#define S(i) kSteps[i]
#define S8(i) S(i), S(i + 1), S(i + 2), S(i + 3), S(i + 4), S(i + 5), S(i + 6), S(i + 7)
#define S64(i) \
    S8(i), S8(i + 8), S8(i + 16), S8(i + 24), S8(i + 32), S8(i + 40), S8(i + 48), S8(i + 56)
    S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S8
#undef S
};

const uint32_t bitrev_bases[64] = {
#define B(i) kBases[i]
#define B8(i) B(i), B(i + 1), B(i + 2), B(i + 3), B(i + 4), B(i + 5), B(i + 6), B(i + 7)
    B8(0),  B8(8),  B8(16), B8(24), B8(32),
    B8(40), B8(48), B8(56)
#undef B8
#undef B
};

// In-place transform of bit-reversed input. n has to be a power of 4 and at least 16, because the
// k1 = 4 stage runs before the length is tested and the last stage must span exactly n values.
void fht_FPU(float* x, int n) {
    for (int i = 0; i < n; i += 4) {
        const ld f0 = static_cast<ld>(x[i]) + x[i + 1], f1 = static_cast<ld>(x[i]) - x[i + 1];
        const ld f2 = static_cast<ld>(x[i + 2]) + x[i + 3],
                 f3 = static_cast<ld>(x[i + 2]) - x[i + 3];
        x[i] = static_cast<float>(f0 + f2);
        x[i + 1] = static_cast<float>(f1 + f3);
        x[i + 2] = static_cast<float>(f0 - f2);
        x[i + 3] = static_cast<float>(f1 - f3);
    }
    // Quadrupling k1 divides the angle by 4, which is two entries further in the tables, so t
    // grows by 2 per stage.
    int t = 2;
    for (int k1 = 4;; k1 *= 4, t += 2) {
        const int k2 = 2 * k1, k3 = 3 * k1, k4 = 4 * k1, kx = k1 / 2;
        for (int f = 0; f < n; f += k4) {
            float* p = x + f;
            ld f0 = static_cast<ld>(p[0]) + p[k1], f1 = static_cast<ld>(p[0]) - p[k1];
            ld f2 = static_cast<ld>(p[k2]) + p[k3], f3 = static_cast<ld>(p[k2]) - p[k3];
            p[0] = static_cast<float>(f0 + f2);
            p[k1] = static_cast<float>(f1 + f3);
            p[k2] = static_cast<float>(f0 - f2);
            p[k3] = static_cast<float>(f1 - f3);
            // At the middle index k1/2 the mirrored index k1 - i is the same element, so the
            // paired butterfly below cannot handle it; its rotation reduces to a factor of sqrt 2.
            float* g = x + f + kx;
            f1 = static_cast<ld>(g[0]) - g[k1];
            f0 = static_cast<ld>(g[0]) + g[k1];
            f3 = static_cast<ld>(kSqrt2f) * g[k3];
            f2 = static_cast<ld>(kSqrt2f) * g[k2];
            g[0] = static_cast<float>(f0 + f2);
            g[k1] = static_cast<float>(f1 + f3);
            g[k2] = static_cast<float>(f0 - f2);
            g[k3] = static_cast<float>(f1 - f3);
        }
        const ld c0 = fht_cos[t], s0 = fht_sin[t];
        // The rotation for index i is built by repeatedly turning (1, 0) through the stage angle,
        // in extended precision to hold down accumulated rounding.
        ld c1 = 1.0L, s1 = 0.0L;
        for (int i = 1; i < kx; ++i) {
            // The new cosine waits in c because the sine update still needs the old one.
            const ld c = c1 * c0 - s1 * s0;
            s1 = c1 * s0 + s1 * c0;
            c1 = c;
            const ld c2 = c1 * c1 - s1 * s1, s2 = 2.0L * c1 * s1;
            for (int f = i; f < n; f += k4) {
                float* pf = x + f;
                // f already includes i, so f - i is the block start and pg points at its element
                // k1 - i. For k1 = 4 and i = 1 the pair is elements 1 and 3.
                float* pg = x + (f - i + k1 - i);
                // The eight inputs of the butterfly are read before the first store, which is what
                // lets it work in place.
                ld b = s2 * pf[k1] - c2 * pg[k1];
                ld a = c2 * pf[k1] + s2 * pg[k1];
                const ld ff1 = pf[0] - a, ff0 = pf[0] + a;
                const ld gg1 = pg[0] - b, gg0 = pg[0] + b;
                b = s2 * pf[k3] - c2 * pg[k3];
                a = c2 * pf[k3] + s2 * pg[k3];
                const ld ff3 = pf[k2] - a, ff2 = pf[k2] + a;
                const ld gg3 = pg[k2] - b, gg2 = pg[k2] + b;
                b = s1 * ff2 - c1 * gg3;
                a = c1 * ff2 + s1 * gg3;
                pf[k2] = static_cast<float>(ff0 - a);
                pf[0] = static_cast<float>(ff0 + a);
                pg[k3] = static_cast<float>(gg1 - b);
                pg[k1] = static_cast<float>(gg1 + b);
                b = c1 * gg2 - s1 * ff3;
                a = s1 * gg2 + c1 * ff3;
                pg[k2] = static_cast<float>(gg0 - a);
                pg[0] = static_cast<float>(gg0 + a);
                pf[k3] = static_cast<float>(ff1 - b);
                pf[k1] = static_cast<float>(ff1 + b);
            }
        }
        if (k4 >= n) break;
    }
}

// The fixed kernel signature carries no kernel table; the x87 transform is
// the one the selection pairs with these forms.
void fft1k_FPU(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples) {
    // The caller provides 1024 work values, 513 energies and 6 pairs.
    gray_load(work, window, samples, 1024, 10);
    fht_FPU(work, 1024);
    spectrum_FPU(work, 1024, energy, pairs, 6);
}

void fft256_FPU(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples) {
    gray_load(work, window, samples, 256, 8);
    fht_FPU(work, 256);
    spectrum_FPU(work, 256, energy, pairs, 129);
}

// Energy of (L - R) / sqrt 2 over lines first..512 from the two Hartley
// spectra; no stage reads it.
void fft_side_C(const float* work, int first, float* out) {
    const float* l = work;
    const float* r = work + 1024;
    float sum = 0.0f;
    for (int k = first; k <= 512; ++k) {
        const float a = l[k] - r[k];
        if (k == 0 || k == 512) {
            sum += 0.5f * a * a;
        } else {
            const float b = l[1024 - k] - r[1024 - k];
            sum += 0.25f * (a * a + b * b);
        }
    }
    *out = sum;
}

}  // namespace vantrel

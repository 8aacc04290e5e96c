// x87 form of the analysis filterbank: every sum in extended precision.
#include "filterbank/filterbank.h"

namespace vantrel {

namespace {

// C[k + 64*g] in the row layout.
inline float coef(int k, int g) {
    return analysis_window[32 * (k >> 2) + 4 * g + (k & 3)];
}

// The 32 folded values a[n], whose matrixing coefficient is cos(n*(2m+1)*pi/64).
// Only the coefficients of k = 0..3 (mod 4) rows 0..15 are read: the window's
// odd symmetry C[512-i] = -C[i] supplies the others.
void fold_fpu(const float* x, float a[32]) {
    long double s0 = 0.0L;
    for (int g = 0; g < 8; ++g) s0 += static_cast<long double>(coef(16, g)) * x[16 + 64 * g];
    a[0] = static_cast<float>(s0);

    // C[64g] = C[512-64g] and C[480-64g] = -C[32+64g]: share one product each.
    long double s16 = static_cast<long double>(coef(0, 4)) * x[256];
    for (int g = 1; g < 4; ++g)
        s16 += static_cast<long double>(coef(0, g)) *
               (static_cast<long double>(x[64 * g]) + x[512 - 64 * g]);
    for (int g = 0; g < 4; ++g)
        s16 += static_cast<long double>(coef(32, g)) *
               (static_cast<long double>(x[32 + 64 * g]) - x[480 - 64 * g]);
    a[16] = static_cast<float>(s16);

    for (int j = 1; j < 16; ++j) {
        long double lo = 0.0L;  // a[16 - j] = Y[j] + Y[32 - j]
        long double hi = 0.0L;  // a[16 + j] = Y[32 + j] - Y[64 - j]
        for (int g = 0; g < 8; ++g) {
            lo += static_cast<long double>(coef(j, g)) * x[j + 64 * g];
            lo -= static_cast<long double>(coef(32 + j, 7 - g)) * x[32 - j + 64 * g];
            hi += static_cast<long double>(coef(32 + j, g)) * x[32 + j + 64 * g];
            hi += static_cast<long double>(coef(j, 7 - g)) * x[64 - j + 64 * g];
        }
        a[16 - j] = static_cast<float>(lo);
        a[16 + j] = static_cast<float>(hi);
    }
}

void matrix_fpu(const float a[32], float* out) {
    for (int m = 0; m < 16; ++m) {
        const float* row = matrix_cos.data() + 32 * m;
        long double e = 0.0L;
        long double o = 0.0L;
        for (int i = 0; i < 16; ++i) {
            e += static_cast<long double>(row[2 * i]) * a[2 * i];
            o += static_cast<long double>(row[2 * i + 1]) * a[2 * i + 1];
        }
        out[m] = static_cast<float>(e + o);
        out[31 - m] = static_cast<float>(e - o);
    }
}

}  // namespace

void window_filter_subband_FPU(const float* input, float* output, int granules) {
    const int slots = 18 * granules;
    for (int t = 0; t < slots; ++t) {
        alignas(32) float a[32];
        fold_fpu(input + 1152 - 32 * t, a);
        matrix_fpu(a, output + 32 * t);
    }
}

}  // namespace vantrel

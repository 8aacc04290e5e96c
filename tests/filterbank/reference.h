// Slow double-precision references of the hybrid filterbank, written from
// the standard's direct formulas (no folding, no factoring).
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "filterbank/filterbank.h"

namespace vantrel::test {

inline constexpr double kPi = 3.14159265358979323846;

// Standard analysis: X[0..511] newest first, in 16-bit units; S in the +-1 range.
inline std::array<double, 32> reference_subbands(const double* x) {
    std::array<double, 64> y{};
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 8; ++j)
            y[k] += static_cast<double>(analysis_window_printed[k + 64 * j]) * x[k + 64 * j];
    std::array<double, 32> s{};
    for (int m = 0; m < 32; ++m) {
        double acc = 0.0;
        for (int k = 0; k < 64; ++k) acc += std::cos((2 * m + 1) * (k - 16) * kPi / 64) * y[k];
        s[m] = acc / 32768.0;
    }
    return s;
}

// Standard synthesis (decoder side) with window D = 32 * C; keeps its V vector.
struct ReferenceSynthesis {
    std::vector<double> v = std::vector<double>(1024, 0.0);
    // 32 subband samples in, 32 output samples (oldest first) out.
    std::array<double, 32> run(const float* s) {
        for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
        for (int i = 0; i < 64; ++i) {
            double acc = 0.0;
            for (int k = 0; k < 32; ++k) acc += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
            v[i] = acc;
        }
        std::array<double, 512> u{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = v[128 * i + j];
                u[64 * i + 32 + j] = v[128 * i + 96 + j];
            }
        std::array<double, 32> out{};
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 16; ++i)
                out[j] += u[j + 32 * i] * 32.0 * analysis_window_printed[j + 32 * i];
        return out;
    }
};

// The standard's long MDCT of 36 windowed samples, scaled by 1/9.
inline std::array<double, 18> reference_mdct_long(const double* z) {
    std::array<double, 18> x{};
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 36; ++k)
            x[i] += z[k] * std::cos(kPi / 72 * (2 * k + 19) * (2 * i + 1)) / 9.0;
    return x;
}

// The standard's 12-point MDCT of 12 windowed samples, scaled by 1/3.
inline std::array<double, 6> reference_mdct_short(const double* z) {
    std::array<double, 6> x{};
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 12; ++k)
            x[j] += z[k] * std::cos(kPi / 24 * (2 * k + 7) * (2 * j + 1)) / 3.0;
    return x;
}

// Block windows of ISO/IEC 11172-3 (normal, start, short, stop).
inline double reference_window(int type, int k) {
    auto sin36 = [](int i) { return std::sin(kPi / 36 * (i + 0.5)); };
    auto sin12 = [](int i) { return std::sin(kPi / 12 * (i + 0.5)); };
    switch (type) {
        case 0:
            return sin36(k);
        case 1:
            return k < 18 ? sin36(k) : k < 24 ? 1.0 : k < 30 ? sin12(k - 18) : 0.0;
        case 3:
            return k < 6 ? 0.0 : k < 12 ? sin12(k - 6) : k < 18 ? 1.0 : sin36(k);
        default:
            return 0.0;
    }
}

}  // namespace vantrel::test

// 3DNow! forms of the analysis kernels, as portable code with their
// numerics: refined reciprocal and square-root estimates, two-lane sums and
// the polynomial logarithm.
#include <cmath>
#include <cstring>

#include "psy/analysis.h"
#include "psy/predict.h"

namespace vantrel {

namespace {

// The estimate instructions deliver about 14 bits; one refinement step
// brings them close to single precision.
float truncate_bits(float v, int bits) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    // With bits = 14 this clears the low 9 of the 23 mantissa bits, rounding towards zero; sign
    // and exponent stay.
    u &= ~((1u << (23 - bits)) - 1u);
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// One Newton step squares the relative error, from about 2^-14 to 2^-28 before rounding. x = 0
// would give NaN, so callers must keep zero out.
float rcp(float x) {
    const float r = truncate_bits(1.0f / x, 14);
    return r * (2.0f - x * r);
}

float rsqrt(float x) {
    const float r = truncate_bits(1.0f / std::sqrt(x), 15);
    return 0.5f * r * (3.0f - x * r * r);
}

// rsqrt(0) comes out as NaN, because it multiplies 0 by infinity, hence the separate zero case.
float sqrt_est(float x) {
    return x > 0.0f ? x * rsqrt(x) : 0.0f;
}

// Distance between the line and its prediction, divided by rn + |p|: 0 for a perfect match. Half
// the sum and half the difference of the Hartley pair serve as real and imaginary parts.
float unpredictability_3dn(float an, float bn, float rn, float a1, float b1, float r1, float den1,
                           float a2, float b2, float r2) {
    const LinePrediction pr = predict_line(a1, b1, r1, den1, a2, b2, r2);
    const float p = pr.p;
    const float q = pr.den != 0.0f ? p * rcp(pr.den) : 0.0f;
    const float re = pr.re * q, im = pr.im * q;
    const float d = rn + std::fabs(p);
    if (d == 0.0f) return 0.0f;
    const float x = (an + bn) * 0.5f - re;
    const float y = (an - bn) * 0.5f - im;
    return sqrt_est(x * x + y * y) * rcp(d);
}

// ln x = (e - 127) ln 2 + ln sqrt2 + 2 (z + z^3/3 + z^5/5 + z^7/7), with
// x = m 2^(e - 127), m in [1, 2), z = (m - sqrt2) / (m + sqrt2).
float log_poly(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    const int e = static_cast<int>((u >> 23) & 0xffu);
    u = (u & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &u, sizeof m);
    const float sqrt2 = 1.4142135f, half_ln2 = 0.34657359f;
    const float z = (m - sqrt2) * rcp(m + sqrt2);
    const float z2 = z * z;
    const float z3 = z2 * z;
    const float tail = (z2 * (1.0f / 7.0f)) * (1.4f + z2) * z3;  // z^5/5 + z^7/7
    const float series = z + z3 * (1.0f / 3.0f) + tail;
    // For x = 8, e is 130 and m is 1: 7 * 0.34657 = 2.42602, and the series adds -0.34657, giving
    // ln 8 = 2.07944. The sign bit is masked away and zero is not caught, so x must be a positive
    // normal number.
    return static_cast<float>(2 * (e - 127) + 1) * half_ln2 + 2.0f * series;
}

}  // namespace

void calc_phase_3DN(const SpecPair* pairs_s, const float* energy_s, float* cw) {
    const SpecPair* p0 = pairs_s;
    const SpecPair* p1 = pairs_s + kShortLines;
    const SpecPair* p2 = pairs_s + 2 * kShortLines;
    const float* e0 = energy_s;
    const float* e1 = energy_s + kShortLines;
    const float* e2 = energy_s + 2 * kShortLines;
    for (int k = 2; k < 52; ++k) {
        const float v =
            unpredictability_3dn(p1[k].a, p1[k].b, sqrt_est(e1[k]), p0[k].a, p0[k].b,
                                 sqrt_est(e0[k]), e0[k], p2[k].a, p2[k].b, sqrt_est(e2[k]));
        cw[4 * k - 2] = cw[4 * k - 1] = cw[4 * k] = cw[4 * k + 1] = v;
    }
    for (int j = 206; j < kLongLines; j += 2) {
        cw[j] = 0.4f;
        if (j + 1 < kLongLines) cw[j + 1] = 0.4f;
    }
}

void sprdngf_3DN(float* out, const float* in, const PsyTables& t) {
    for (int b = 0; b < kPsyParts; ++b) {
        float lane[2] = {0.0f, 0.0f};  // (ecb, ctb)
        const float* row = t.spread_long[b] + spread_count_44k[b].first;
        const float* src = in + 2 * spread_count_44k[b].first;
        // In spread_count_44k, last is a number of columns, not the index of the final one as in
        // spread_range_44k.
        for (int k = 0; k < spread_count_44k[b].last; ++k) {
            lane[0] += row[k] * src[2 * k];
            lane[1] += row[k] * src[2 * k + 1];
        }
        out[2 * b] = lane[0];
        out[2 * b + 1] = lane[1];
    }
}

void calc_pe_3DN(float* pe_out, int n, const float* thr, const float* eb, const int32_t* lines) {
    float pe = 0.0f;
    for (int b = 0; b < n; ++b) {
        // Adding 1 keeps den at 1 or more for any thr >= 0, so rcp is not given zero.
        const float num = eb[2 * b] + 1.0f, den = thr[b] + 1.0f;
        if (num > den) pe += static_cast<float>(lines[b]) * log_poly(num * rcp(den));
    }
    *pe_out = pe;
}

}  // namespace vantrel

// Portable and x87 forms of the analysis kernels.
#include <cmath>

#include "psy/analysis.h"
#include "psy/predict.h"

namespace vantrel {

void calc_phase_C(const SpecPair* pairs_s, const float* energy_s, float* cw) {
    const SpecPair* p0 = pairs_s;
    const SpecPair* p1 = pairs_s + kShortLines;
    const SpecPair* p2 = pairs_s + 2 * kShortLines;
    const float* e0 = energy_s;
    const float* e1 = energy_s + kShortLines;
    const float* e2 = energy_s + 2 * kShortLines;
    for (int k = 2; k < 52; ++k) {
        const float v =
            unpredictability(p1[k].a, p1[k].b, std::sqrt(e1[k]), p0[k].a, p0[k].b, std::sqrt(e0[k]),
                             e0[k], p2[k].a, p2[k].b, std::sqrt(e2[k]));
        cw[4 * k - 2] = cw[4 * k - 1] = cw[4 * k] = cw[4 * k + 1] = v;
    }
    for (int j = 206; j < kLongLines; ++j) cw[j] = 0.4f;
}

void sprdngf_C(float* out, const float* in, const PsyTables& t) {
    for (int b = 0; b < kPsyParts; ++b) {
        float e = 0.0f, c = 0.0f;
        const float* row = t.spread_long[b];
        // last is inclusive here, and in holds (eb, cb) pairs, hence the index 2 * k.
        for (int k = spread_range_44k[b].first; k <= spread_range_44k[b].last; ++k) {
            e += row[k] * in[2 * k];
            c += row[k] * in[2 * k + 1];
        }
        out[2 * b] = e;
        out[2 * b + 1] = c;
    }
}

void sprdngf_FPU(float* out, const float* in, const PsyTables& t) {
    for (int b = 0; b < kPsyParts; ++b) {
        // Products and sums stay in long double and are rounded to float once at the end, so
        // results can differ from sprdngf_C in the last bits.
        long double e = 0.0L, c = 0.0L;
        const float* row = t.spread_long[b];
        for (int k = spread_range_44k[b].first; k <= spread_range_44k[b].last; ++k) {
            e += static_cast<long double>(row[k]) * in[2 * k];
            c += static_cast<long double>(row[k]) * in[2 * k + 1];
        }
        out[2 * b] = static_cast<float>(e);
        out[2 * b + 1] = static_cast<float>(c);
    }
}

void calc_pe_C(float* pe_out, int n, const float* thr, const float* eb, const int32_t* lines) {
    float pe = 0.0f;
    for (int b = 0; b < n; ++b) {
        const float e = eb[2 * b];
        // Partitions at or below their threshold add nothing. With 4 lines, eb = 7 and thr = 1,
        // the term is 4 * ln(8 / 2) = 5.55; the added 1 keeps a zero threshold from causing a
        // division by zero.
        if (thr[b] < e) pe += static_cast<float>(lines[b]) * std::log((e + 1.0f) / (thr[b] + 1.0f));
    }
    *pe_out = pe;
}

}  // namespace vantrel

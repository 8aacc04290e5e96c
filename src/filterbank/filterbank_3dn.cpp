// The 3DNow! filterbank as portable code: two single-precision lanes on the
// split block layout; matrixing four rows at a time with horizontal
// accumulates.
#include "filterbank/filterbank.h"
#include "filterbank/two_lane.h"

namespace vantrel {

namespace {

// Computes 32 subband samples per time slot: fold_3dn reduces 512 windowed inputs to the 32 values
// a[n], and matrix_3dn turns those into output by cosine sums. Input must be in the split layout,
// where slot 16 + j of a block holds sample 32 - j for j = 1..15. window_filter_subband_SSE also
// calls this form when built without SSE2.
void fold_3dn(const float* x, const float* w, float a[32]) {
    Lanes2 a0 = {0.0f, 0.0f};
    for (int p = 0; p < 8; ++p) {  // lanes j = 2p, 2p + 1
        // For p = 3 the lanes are j = 6 and 7: r = 1 and m = 2, so w + 32 + 4g + 2 points at C[64g
        // + 6].
        const int r = p >> 1;
        const int m = 2 * (p & 1);
        Lanes2 e_lo = {0.0f, 0.0f};
        Lanes2 e_hi = {0.0f, 0.0f};
        Lanes2 o_lo = {0.0f, 0.0f};
        Lanes2 o_hi = {0.0f, 0.0f};
        for (int g = 0; g < 8; ++g) {
            const float* e = x + 64 * g + 2 * p;
            const float* o = e + 32;
            e_lo = e_lo + load2(w + 32 * r + 4 * g + m) * load2(e);
            e_hi = e_hi + load2(w + 32 * (8 + r) + 4 * (7 - g) + m) * load2(e + 16);
            o_lo = o_lo + load2(w + 32 * (8 + r) + 4 * g + m) * load2(o);
            o_hi = o_hi + load2(w + 32 * r + 4 * (7 - g) + m) * load2(o + 16);
            if (p == 0) a0 = a0 + load2(w + 128 + 4 * g) * load2(e + 16);
        }
        const Lanes2 lo = e_lo - e_hi;  // a[16 - j]
        const Lanes2 hi = o_lo + o_hi;  // a[16 + j]
        a[16 - 2 * p] = lo.lo;
        a[15 - 2 * p] = lo.hi;
        store2(a + 16 + 2 * p, hi);
        // Lane j = 0 has no mirrored partner, so this must follow the stores above to replace
        // their a[16].
        if (p == 0) {
            a[16] = e_lo.lo + o_lo.lo;
            a[0] = a0.lo;
        }
    }
}

void matrix_3dn(const float* a, float* out) {
    const Lanes2 sign = {1.0f, -1.0f};
    const float* mc = matrix_cos.data();
    for (int m0 = 0; m0 < 16; m0 += 4) {
        Lanes2 acc[4];
        for (int r = 0; r < 4; ++r) {
            const float* row = mc + 32 * (m0 + r);
            Lanes2 s = load2(row) * load2(a);  // (E, O) partial sums
            for (int k = 2; k < 32; k += 2) s = s + load2(row + k) * load2(a + k);
            acc[r] = s;
        }
        for (int r = 0; r < 4; ++r) {
            // Row 31 - m has the cosines of row m with the odd terms negated, so one sum yields
            // both out[5] and out[26].
            const Lanes2 v = hacc(acc[r], acc[r] * sign);  // (E + O, E - O)
            out[m0 + r] = v.lo;
            out[31 - m0 - r] = v.hi;
        }
    }
}

}  // namespace

void window_filter_subband_3DN(const float* input, float* output, int granules) {
    const float* w = analysis_window.data();
    const int slots = 18 * granules;
    for (int t = 0; t < slots; ++t) {
        alignas(32) float a[32];
        // With 2 granules t ends at 35, so reads span input[32] to input[1663]; a third granule
        // would reach before input.
        fold_3dn(input + 1152 - 32 * t, w, a);
        matrix_3dn(a, output + 32 * t);
    }
}

}  // namespace vantrel

// The 3DNow! MDCT as portable code: two subbands gathered at a time, the
// direct 18 x 18 long product and the short product in two single-precision
// lanes, horizontal accumulates for the sums.
#include <cstring>

#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "filterbank/two_lane.h"
#include "model/granule.h"

namespace vantrel {

// Type 2 runs three 12-sample transforms; the other types window the 36 samples, fold them to 18
// and multiply by the 18 x 18 matrix. Both paths work on two output rows at a time, because one
// hacc() finishes two sums.
void mdct_3DN(const float* work, float* out, int block_type) {
    const MdctTables& t = mdct_tables();
    // The mask keeps the value within the four window rows.
    const int type = block_type & 3;
    if (type == 2) {
        for (int w = 0; w < 3; ++w) {
            // The windows start at samples 6, 12 and 18 and overlap by half, so samples 0..5 and
            // 30..35 play no part in a short block.
            const float* x = work + 6 + 6 * w;
            for (int j = 0; j < 6; j += 2) {
                Lanes2 s0 = load2(x) * load2(t.short_cos[j]);
                Lanes2 s1 = load2(x) * load2(t.short_cos[j + 1]);
                for (int k = 2; k < 12; k += 2) {
                    s0 = s0 + load2(x + k) * load2(t.short_cos[j] + k);
                    s1 = s1 + load2(x + k) * load2(t.short_cos[j + 1] + k);
                }
                const Lanes2 r = hacc(s0, s1);
                out[3 * j + w] = r.lo;
                out[3 * (j + 1) + w] = r.hi;
            }
        }
        return;
    }
    alignas(8) float z[36];
    for (int k = 0; k < 36; k += 2) store2(z + k, load2(work + k) * load2(t.window[type] + k));
    alignas(8) float a[18];
    // The signs here belong to the column order of long_cos; change one and the other must follow.
    for (int k = 0; k < 9; ++k) {
        a[k] = z[k] - z[17 - k];
        a[9 + k] = z[18 + k] + z[35 - k];
    }
    for (int i = 0; i < 18; i += 2) {
        Lanes2 s0 = load2(a) * load2(t.long_cos[i]);
        Lanes2 s1 = load2(a) * load2(t.long_cos[i + 1]);
        for (int k = 2; k < 18; k += 2) {
            s0 = s0 + load2(a + k) * load2(t.long_cos[i] + k);
            s1 = s1 + load2(a + k) * load2(t.long_cos[i + 1] + k);
        }
        store2(out + i, hacc(s0, s1));
    }
}

namespace {

// Butterflies across the 31 subband boundaries. Each boundary touches 8 lines on either side and a
// subband has 18, so neighbouring boundaries share no line and their order does not matter.
void alias_3dn(const MdctTables& t, float* xr) {
    for (int b = 1; b < 32; ++b)
        for (int i = 0; i < 8; i += 2) {
            // The lower side runs away from the boundary and is loaded backwards: b = 1, i = 0
            // pairs xr[17], xr[16] with xr[18], xr[19].
            const Lanes2 lo = {xr[18 * b - 1 - i], xr[18 * b - 2 - i]};
            const Lanes2 hi = load2(xr + 18 * b + i);
            const Lanes2 cs = load2(t.alias_cs + i);
            const Lanes2 ca = load2(t.alias_ca + i);
            // Both results come from the copies lo and hi, so the stores below cannot feed a
            // changed value into the other half.
            const Lanes2 new_lo = lo * cs + hi * ca;
            store2(xr + 18 * b + i, hi * cs - lo * ca);
            xr[18 * b - 1 - i] = new_lo.lo;
            xr[18 * b - 2 - i] = new_lo.hi;
        }
}

}  // namespace

void mdct_sub_3DN(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules) {
    const MdctTables& t = mdct_tables();
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            // Granule gr lies one slot after its predecessor, so granule 0 overlaps with what the
            // previous call left in the first slot.
            const float* prev = subband_samples + ch * kSubbandSamplesLength + kGranuleLines * gr;
            const float* cur = prev + kGranuleLines;
            float* out = xr + 1152 * gr + kGranuleLines * ch;
            const int type = block_type[gr][ch] & 3;
            for (int m = 0; m < 32; m += 2) {
                // Subband m is even, m + 1 odd: the odd one's odd samples flip sign.
                alignas(8) float even[36];
                alignas(8) float odd[36];
                for (int k = 0; k < 18; ++k) {
                    const Lanes2 p = load2(prev + 32 * k + m);
                    const Lanes2 c = load2(cur + 32 * k + m);
                    even[k] = p.lo;
                    even[18 + k] = c.lo;
                    // 18 is even, so k and 18 + k have the same parity and one test serves both
                    // halves.
                    odd[k] = (k & 1) ? -p.hi : p.hi;
                    odd[18 + k] = (k & 1) ? -c.hi : c.hi;
                }
                mdct_3DN(even, out + 18 * m, type);
                mdct_3DN(odd, out + 18 * (m + 1), type);
            }
            // Alias reduction mixes lines of neighbouring subbands, so it has to wait until all 32
            // are written.
            if (type != 2) alias_3dn(t, out);
        }
    // This has to follow the granule loop, because granule 0 reads the slot overwritten here. With
    // two granules, slot 2 moves to slot 0.
    for (int ch = 0; ch < channels; ++ch) {
        float* base = subband_samples + ch * kSubbandSamplesLength;
        std::memcpy(base, base + kGranuleLines * granules, sizeof(float) * kGranuleLines);
    }
}

}  // namespace vantrel

// x87 form of the MDCT: per subband, sums in extended precision.
#include <cstring>

#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "model/granule.h"

namespace vantrel {

namespace {

// Windows the 36 samples, folds them to 18 and takes one dot product for each output line. The
// caller must not pass type 2, whose window row is all zero.
void long_fpu(const MdctTables& t, const float* in, int type, float* out) {
    long double z[36];
    // The cast widens the factor before the multiplication, so the product is not rounded to float
    // first.
    for (int k = 0; k < 36; ++k) z[k] = static_cast<long double>(t.window[type][k]) * in[k];
    long double a[18];
    for (int k = 0; k < 9; ++k) {
        a[k] = z[k] - z[17 - k];
        a[9 + k] = z[18 + k] + z[35 - k];
    }
    for (int i = 0; i < 18; ++i) {
        long double s = 0.0L;
        for (int k = 0; k < 18; ++k) s += a[k] * t.long_cos[i][k];
        // Each line is rounded to float once, after the whole sum.
        out[i] = static_cast<float>(s);
    }
}

// Window w reads the 12 samples from 6 + 6 * w, and its coefficients land three apart: w = 1, j =
// 2 goes to out[7].
void short_fpu(const MdctTables& t, const float* in, float* out) {
    for (int w = 0; w < 3; ++w)
        for (int j = 0; j < 6; ++j) {
            long double s = 0.0L;
            for (int k = 0; k < 12; ++k)
                s += static_cast<long double>(in[6 + 6 * w + k]) * t.short_cos[j][k];
            out[3 * j + w] = static_cast<float>(s);
        }
}

void alias_fpu(const MdctTables& t, float* xr) {
    for (int b = 1; b < 32; ++b)
        for (int i = 0; i < 8; ++i) {
            // Both old values are read before either is written, since each result needs both.
            const long double lo = xr[18 * b - 1 - i];
            const long double hi = xr[18 * b + i];
            xr[18 * b - 1 - i] = static_cast<float>(lo * t.alias_cs[i] + hi * t.alias_ca[i]);
            xr[18 * b + i] = static_cast<float>(hi * t.alias_cs[i] - lo * t.alias_ca[i]);
        }
}

}  // namespace

void mdct_sub_FPU(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules) {
    const MdctTables& t = mdct_tables();
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            // The transform spans two neighbouring granule slots; for gr = 0 the first is the one
            // saved by the last call.
            const float* prev = subband_samples + ch * kSubbandSamplesLength + kGranuleLines * gr;
            const float* cur = prev + kGranuleLines;
            float* out = xr + 1152 * gr + kGranuleLines * ch;
            const int type = block_type[gr][ch] & 3;
            for (int m = 0; m < 32; ++m) {
                float in[36];
                for (int k = 0; k < 18; ++k) {
                    in[k] = prev[32 * k + m];
                    in[18 + k] = cur[32 * k + m];
                }
                // Odd subbands have every second time sample negated before the transform; index k
                // runs over both granules, which works because 18 is even.
                if (m & 1)
                    for (int k = 1; k < 36; k += 2) in[k] = -in[k];
                if (type == 2)
                    short_fpu(t, in, out + 18 * m);
                else
                    long_fpu(t, in, type, out + 18 * m);
            }
            // This runs once per granule and channel, after the subband loop, as it reads across
            // subband boundaries.
            if (type != 2) alias_fpu(t, out);
        }
    // The saved granule may be replaced only now that granule 0 has used it.
    for (int ch = 0; ch < channels; ++ch) {
        float* base = subband_samples + ch * kSubbandSamplesLength;
        std::memcpy(base, base + kGranuleLines * granules, sizeof(float) * kGranuleLines);
    }
}

}  // namespace vantrel

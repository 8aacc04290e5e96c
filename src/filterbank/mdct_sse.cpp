// Four-lane MDCT: the lanes are four neighbouring subbands, so every load of
// a time slot is one aligned group and every coefficient is a broadcast.
#include <cstring>

#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "model/granule.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)

namespace {

// Coefficients repeated across the four lanes, built once from mdct_tables().
struct BroadcastTables {
    // Each coefficient fills a whole 16-byte group, so with the alignment of the arrays
    // _mm_load_ps can fetch it directly, without a shuffle at run time.
    alignas(16) float window[4][36][4];
    alignas(16) float long_cos[18][18][4];
    alignas(16) float short_cos[6][12][4];
};

// Copies the scalar tables lane by lane, so this form uses the same float coefficients as the
// others.
BroadcastTables build_broadcast() {
    const MdctTables& t = mdct_tables();
    BroadcastTables b{};
    for (int l = 0; l < 4; ++l) {
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 36; ++k) b.window[r][k][l] = t.window[r][k];
        for (int i = 0; i < 18; ++i)
            for (int k = 0; k < 18; ++k) b.long_cos[i][k][l] = t.long_cos[i][k];
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 12; ++k) b.short_cos[j][k][l] = t.short_cos[j][k];
    }
    return b;
}

const BroadcastTables& broadcast_tables() {
    // The first call builds the tables and pulls in mdct_tables() on the way; later calls return
    // the same object.
    static const BroadcastTables tables = build_broadcast();
    return tables;
}

// Lane l of every vector belongs to one subband, so the four transforms run side by side and never
// mix lanes. Window, fold and matrix follow the same index order as the scalar long transform, and
// out receives 18 vectors still interleaved by subband.
void long_sse(const BroadcastTables& b, const __m128* in, int type, __m128* out) {
    __m128 z[36];
    for (int k = 0; k < 36; ++k) z[k] = _mm_mul_ps(in[k], _mm_load_ps(b.window[type][k]));
    __m128 a[18];
    for (int k = 0; k < 9; ++k) {
        a[k] = _mm_sub_ps(z[k], z[17 - k]);
        a[9 + k] = _mm_add_ps(z[18 + k], z[35 - k]);
    }
    for (int i = 0; i < 18; ++i) {
        // The first product starts the sum, so the loop begins at k = 1.
        __m128 s = _mm_mul_ps(a[0], _mm_load_ps(b.long_cos[i][0]));
        for (int k = 1; k < 18; ++k)
            s = _mm_add_ps(s, _mm_mul_ps(a[k], _mm_load_ps(b.long_cos[i][k])));
        out[i] = s;
    }
}

// Three short transforms for four subbands at once. Window w reads in[6 + 6 * w] up to in[17 + 6 *
// w], at most in[29], and the window factors are already part of short_cos.
void short_sse(const BroadcastTables& b, const __m128* in, __m128* out) {
    for (int w = 0; w < 3; ++w)
        for (int j = 0; j < 6; ++j) {
            const __m128* x = in + 6 + 6 * w;
            __m128 s = _mm_mul_ps(x[0], _mm_load_ps(b.short_cos[j][0]));
            for (int k = 1; k < 12; ++k)
                s = _mm_add_ps(s, _mm_mul_ps(x[k], _mm_load_ps(b.short_cos[j][k])));
            out[3 * j + w] = s;
        }
}

// Lane l of res[i] goes to xr[18 * l + i].
void scatter(const __m128* res, float* xr) {
    // Takes 16 of the 18 lines in blocks of four. After the transpose r0 holds lines i..i + 3 of
    // lane 0, r1 those of lane 1, and so on, which is the order xr wants.
    for (int i = 0; i < 16; i += 4) {
        __m128 r0 = res[i];
        __m128 r1 = res[i + 1];
        __m128 r2 = res[i + 2];
        __m128 r3 = res[i + 3];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(xr + i, r0);
        // Subbands start 18 floats or 72 bytes apart, which is no multiple of 16, so these stores
        // must be the unaligned kind.
        _mm_storeu_ps(xr + 18 + i, r1);
        _mm_storeu_ps(xr + 36 + i, r2);
        _mm_storeu_ps(xr + 54 + i, r3);
    }
    // 18 is not a multiple of four; the last two lines of each subband are spread out one value at
    // a time.
    for (int i = 16; i < 18; ++i) {
        alignas(16) float lane[4];
        _mm_store_ps(lane, res[i]);
        for (int l = 0; l < 4; ++l) xr[18 * l + i] = lane[l];
    }
}

// Turns (v0, v1, v2, v3) into (v3, v2, v1, v0); applying it twice restores the order.
inline __m128 reversed(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Four butterflies at a time; the lower side is read and written reversed.
void alias_sse(const MdctTables& t, float* xr) {
    const __m128 cs0 = _mm_load_ps(t.alias_cs);
    const __m128 cs1 = _mm_load_ps(t.alias_cs + 4);
    const __m128 ca0 = _mm_load_ps(t.alias_ca);
    const __m128 ca1 = _mm_load_ps(t.alias_ca + 4);
    for (int b = 1; b < 32; ++b) {
        // Step h = 0 covers the four lines next to the boundary and h = 1 the four beyond,
        // matching the two halves of the coefficient tables.
        for (int h = 0; h < 2; ++h) {
            const __m128 cs = h ? cs1 : cs0;
            const __m128 ca = h ? ca1 : ca0;
            float* up = xr + 18 * b + 4 * h;
            // For b = 1, h = 0 this points at xr[14]; reversed, the group reads 17, 16, 15, 14 and
            // faces 18, 19, 20, 21.
            float* down = xr + 18 * b - 4 - 4 * h;
            const __m128 hi = _mm_loadu_ps(up);
            const __m128 lo = reversed(_mm_loadu_ps(down));
            // new_lo and new_hi are both formed from the loaded values before either store.
            const __m128 new_lo = _mm_add_ps(_mm_mul_ps(lo, cs), _mm_mul_ps(hi, ca));
            const __m128 new_hi = _mm_sub_ps(_mm_mul_ps(hi, cs), _mm_mul_ps(lo, ca));
            _mm_storeu_ps(up, new_hi);
            _mm_storeu_ps(down, reversed(new_lo));
        }
    }
}

}  // namespace

// Per granule and channel, gathers four subbands, transforms them into res, scatters them to their
// places in xr and then runs the butterflies over the finished granule.
void mdct_sub_SSE(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules) {
    const MdctTables& t = mdct_tables();
    const BroadcastTables& b = broadcast_tables();
    // Lanes 1 and 3 are the odd subbands: negate their odd time samples.
    const __m128 odd_sign = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const float* prev = subband_samples + ch * kSubbandSamplesLength + kGranuleLines * gr;
            const float* cur = prev + kGranuleLines;
            float* out = xr + 1152 * gr + kGranuleLines * ch;
            const int type = block_type[gr][ch] & 3;
            for (int m0 = 0; m0 < 32; m0 += 4) {
                __m128 in[36];
                for (int k = 0; k < 18; ++k) {
                    in[k] = _mm_loadu_ps(prev + 32 * k + m0);
                    in[18 + k] = _mm_loadu_ps(cur + 32 * k + m0);
                }
                // XOR with the sign bit negates the odd lanes; the zero lanes pass through
                // unchanged.
                for (int k = 1; k < 36; k += 2) in[k] = _mm_xor_ps(in[k], odd_sign);
                __m128 res[18];
                if (type == 2)
                    short_sse(b, in, res);
                else
                    long_sse(b, in, type, res);
                scatter(res, out + 18 * m0);
            }
            // Short blocks skip the butterflies. For the rest, the order matters: the boundary
            // between two groups of four needs both groups scattered first.
            if (type != 2) alias_sse(t, out);
        }
    // Carries the overlap to the next call, for the channels in use, once no granule needs the old
    // slot any more.
    for (int ch = 0; ch < channels; ++ch) {
        float* base = subband_samples + ch * kSubbandSamplesLength;
        std::memcpy(base, base + kGranuleLines * granules, sizeof(float) * kGranuleLines);
    }
}

#else

// Without SSE2 the whole job goes to the two-lane form, which also moves the last granule, so
// nothing is left to do here.
void mdct_sub_SSE(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules) {
    mdct_sub_3DN(subband_samples, xr, channels, block_type, granules);
}

#endif

}  // namespace vantrel

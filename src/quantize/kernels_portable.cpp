// Portable forms of the quantizer kernels (x87-style extended precision where
// the family's reference form uses it) and the shared constant tables.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quantize/kernels.h"
#include "quantize/noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// 2^e as a float made in the exponent field; falls back to ldexp outside the
// normal range (never reached by the loops' steps).
inline float pow2_int(int e) {
    if (e < -126 || e > 127) return std::ldexp(1.0f, e);
    return std::bit_cast<float>(static_cast<uint32_t>(e + 127) << 23);
}

inline int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline int floor_mod(int a, int b) {
    return a - floor_div(a, b) * b;
}

constexpr float kStepTable[4] = {1.0f, 1.1892071f, 1.4142135f, 1.6817929f};

struct QuantTable {
    float v[16];
    QuantTable() {
        for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(std::exp2(i / 16.0L));
    }
};

const QuantTable& quant_table() {
    static const QuantTable t;
    return t;
}

// Saturating float -> int for values that are only compared with 8205 when big.
inline int32_t to_int_sat(long double v) {
    if (v >= 1073741824.0L) return 1073741824;
    return static_cast<int32_t>(v);
}

inline bool sign_bit(float x) {
    return (std::bit_cast<uint32_t>(x) & 0x80000000u) != 0;
}

// Upper 32 bits of a signed 32x32 product.
inline int32_t mul_hi(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// C[seg][j] = (16/k)^(3/4) * 2^(3j/4) * 2^26, k = 14, 11, 9.
struct Pow075Consts {
    uint32_t c[3][4];
    Pow075Consts() {
        const int ks[3] = {14, 11, 9};
        for (int s = 0; s < 3; ++s)
            for (int j = 0; j < 4; ++j)
                c[s][j] = static_cast<uint32_t>(
                    std::llround(std::pow(16.0 / ks[s], 0.75) * std::exp2(0.75 * j) * 67108864.0));
    }
};

const Pow075Consts& pow075_consts() {
    static const Pow075Consts t;
    return t;
}

inline float pow075_int(uint32_t bits, const Pow075Consts& pc) {
    const uint32_t biased = (bits >> 23) & 0xFF;
    if (biased == 0 || biased == 0xFF) return 0.0f;  // zero, denormal, inf, NaN
    const int32_t e = static_cast<int32_t>(biased) - 127;
    const int32_t mant = static_cast<int32_t>(bits & 0x7FFFFF);
    int seg, k;
    if (mant < 2359296) {  // m < 1.28125
        seg = 0;
        k = 14;
    } else if (mant < 5242880) {  // m < 1.625
        seg = 1;
        k = 11;
    } else {
        seg = 2;
        k = 9;
    }
    const int32_t t = k * (0x800000 + mant) - 0x8000000;  // v = t / 2^29
    const int32_t t2 = mul_hi(t, t);                      // t^2 / 2^32
    const int32_t cube = mul_hi(mul_hi(0x6AAAAAAA, 4 * t2), t);
    const int32_t p = 0x20000000 + 3 * t - 4 * t2 + 32 * cube;
    const int j = floor_mod(e, 4);
    const uint64_t prod = static_cast<uint64_t>(static_cast<uint32_t>(p)) * pc.c[seg][j];
    const uint32_t r = static_cast<uint32_t>(prod >> 32);  // value * 2^23
    if (r == 0) return 0.0f;
    const int n = 31 - std::countl_zero(r);  // leading one
    const uint32_t frac = n >= 23 ? (r >> (n - 23)) : (r << (23 - n));
    const int exp = n - 23 + 3 * floor_div(e, 4);
    return std::bit_cast<float>((static_cast<uint32_t>(exp + 127) << 23) | (frac & 0x7FFFFF));
}

}  // namespace

const std::array<float, kPow43Size>& pow43() {
    return pow43_table;
}

float step_factor(int q) {
    return kStepTable[floor_mod(q, 4)] * pow2_int(floor_div(q, 4));
}

float quant_factor(int q) {
    const int e = -3 * q;
    return quant_table().v[floor_mod(e, 16)] * pow2_int(floor_div(e, 16));
}

float band_noise_by_line(const int32_t* quantized, const float* spectrum, float f, int stride,
                         int count) {
    const float* p43 = pow43().data();
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const int idx = i * stride;
        const double d = std::fabs(static_cast<double>(spectrum[idx])) -
                         static_cast<double>(f) * p43[quantized[idx]];
        sum += d * d;
    }
    return static_cast<float>(sum);
}

float band_noise_finish(double sum, int first, const int32_t* quantized, const float* spectrum,
                        float f, int stride, int count) {
    const float* p43 = pow43().data();
    for (int i = first; i < count; ++i) {
        const int idx = i * stride;
        const double d = std::fabs(static_cast<double>(spectrum[idx])) -
                         static_cast<double>(f) * p43[quantized[idx]];
        sum += d * d;
    }
    const double e = sum * (static_cast<double>(count) * 0x1p-50);
    const float lo = static_cast<float>(sum - e);
    if (lo == static_cast<float>(sum + e)) return lo;
    return band_noise_by_line(quantized, spectrum, f, stride, count);
}

#if defined(__SSE2__)

namespace {

// Taken once: the measurement runs for every band of every trial.
const float* const kBandNoisePow43 = pow43().data();

// The squared differences of two lines, x their magnitudes (low two float
// lanes) and p43a, p43b their table values, in double.
inline __m128d squared_pair(__m128 x, float p43a, float p43b, __m128d vf) {
    const __m128d p = _mm_set_pd(static_cast<double>(p43b), static_cast<double>(p43a));
    const __m128d d = _mm_sub_pd(_mm_cvtps_pd(x), _mm_mul_pd(vf, p));
    return _mm_mul_pd(d, d);
}

}  // namespace

// The differences of two lines at a time, each lane doing what the line form
// does, added into four running sums instead of one (the one-by-one sum waits
// on every addition). The squares are never negative, so each way of summing
// n of them lies within n * 2^-53 of the exact sum, relative; when every
// double that close to the fast sum rounds to the same float, that float is
// the line form's to the last bit. The few bands near a float rounding
// boundary are summed again line by line.
float band_noise(const int32_t* quantized, const float* spectrum, float f, int stride, int count) {
    const float* p43 = kBandNoisePow43;
    const __m128d vf = _mm_set1_pd(static_cast<double>(f));
    const __m128 mag = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    int i = 0;
    if (stride == 1) {
        for (; i + 4 <= count; i += 4) {
            const __m128 x = _mm_and_ps(_mm_loadu_ps(spectrum + i), mag);
            s0 = _mm_add_pd(s0, squared_pair(x, p43[quantized[i]], p43[quantized[i + 1]], vf));
            s1 = _mm_add_pd(s1, squared_pair(_mm_movehl_ps(x, x), p43[quantized[i + 2]],
                                             p43[quantized[i + 3]], vf));
        }
    } else {
        for (; i + 4 <= count; i += 4) {
            const int a = i * stride;
            const int b = a + stride, c = b + stride, d = c + stride;
            const __m128 x =
                _mm_and_ps(_mm_setr_ps(spectrum[a], spectrum[b], spectrum[c], spectrum[d]), mag);
            s0 = _mm_add_pd(s0, squared_pair(x, p43[quantized[a]], p43[quantized[b]], vf));
            s1 = _mm_add_pd(
                s1, squared_pair(_mm_movehl_ps(x, x), p43[quantized[c]], p43[quantized[d]], vf));
        }
    }
    const __m128d s = _mm_add_pd(s0, s1);
    const double sum = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
    return band_noise_finish(sum, i, quantized, spectrum, f, stride, count);
}

#else

float band_noise(const int32_t* quantized, const float* spectrum, float f, int stride, int count) {
    return band_noise_by_line(quantized, spectrum, f, stride, count);
}

#endif

namespace {

template <band_noise_fn noise>
void band_noise_long_each(const int32_t* quantized, const float* spectrum, float f,
                          const int32_t* edges, uint32_t which, int top, float* out) {
    for (; which != 0; which &= which - 1) {
        const int b = std::countr_zero(which);
        const int used = std::min(edges[b + 1], top) - edges[b];
        out[b] = used > 0 ? noise(quantized + edges[b], spectrum + edges[b], f, 1, used) : 0.0f;
    }
}

}  // namespace

void band_noise_long_C(const int32_t* quantized, const float* spectrum, float f,
                       const int32_t* edges, uint32_t which, int top, float* out, ZeroBandNoise*) {
    band_noise_long_each<band_noise_by_line>(quantized, spectrum, f, edges, which, top, out);
}

void band_noise_long_SSE(const int32_t* quantized, const float* spectrum, float f,
                         const int32_t* edges, uint32_t which, int top, float* out,
                         ZeroBandNoise*) {
    band_noise_long_each<band_noise>(quantized, spectrum, f, edges, which, top, out);
}

void calc_pow075_NONE(const float* src, float* dst) {
    const Pow075Consts& pc = pow075_consts();
    for (int i = 0; i < kGranuleLines; ++i)
        dst[i] = pow075_int(std::bit_cast<uint32_t>(src[i]), pc);
}

int quantize_xrpow_FPU(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top) {
    if (top) *top = kGranuleLines;  // every line is quantized
    const long double r = quant_factor(gi.quantizer_step);
    // Adding and removing 2^(digits-1) leaves no fraction bits in the
    // significand (2^63 for the x87 format), so the sum rounds to an integer,
    // to nearest-even; far cheaper than a library call per line.
    static const long double magic = std::ldexp(1.0L, std::numeric_limits<long double>::digits - 1);
    int32_t mx = 0;
    for (int i = 0; i < kGranuleLines; ++i) {
        const long double v = static_cast<long double>(xrpow[i]) * r - kQuantRoundOffset;
        const int32_t q = v <= 0.0L            ? 0
                          : v >= 1073741824.0L ? 1073741824
                                               : to_int_sat((v + magic) - magic);
        out[i] = q;
        if (q > mx) mx = q;
    }
    return mx;
}

void calc_pow4P3dual_FPU(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]) {
    const float* p43 = pow43().data();
    long double a = 0.0L, b = 0.0L;
    for (int i = 0; i < count; ++i) {
        const int idx = i * stride;
        const float x0 = spectrum[idx];
        const float x1 = spectrum[idx + kGranuleLines];
        long double r0 = static_cast<long double>(f0) * p43[quantized[idx]];
        long double r1 = static_cast<long double>(f1) * p43[quantized[idx + kGranuleLines]];
        if (sign_bit(x0)) r0 = -r0;
        if (sign_bit(x1)) r1 = -r1;
        const long double e0 = x0 - r0;
        const long double e1 = x1 - r1;
        a += (e0 + e1) * (e0 + e1);
        b += (e0 - e1) * (e0 - e1);
    }
    out[0] = static_cast<float>(0.5L * a);
    out[1] = static_cast<float>(0.5L * b);
}

void calc_xmin_long_C(const float* spectrum, float* out, const float* ratio,
                      const NoiseContext& ctx, float masking_scale) {
    const BandTable& bt = *ctx.bands;
    for (int b = 0; b < 21; ++b) {
        const int start = bt.l[b];
        const int end = bt.l[b + 1];
        float en = 0.0f;
        int i = start;
        for (; i + 1 < end; i += 2)
            en += spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1];
        if (i < end) en += spectrum[i] * spectrum[i];
        const float allowed = en * masking_scale * ctx.inv_width_long[b] * ratio[b];
        out[b] = std::fmax(ctx.hearing_threshold_long[b], allowed);
    }
}

int count_nz_xr_C(const float* spectrum) {
    int n = 0;
    for (int i = 0; i < kGranuleLines; ++i)
        n += (std::bit_cast<uint32_t>(spectrum[i]) & 0x7FFFFFFFu) != 0;
    return n;
}

void set_l3_enc_sign_C(const float* spectrum, int32_t* quantized) {
    for (int i = 0; i < kGranuleLines; ++i)
        if (quantized[i] > 0 && sign_bit(spectrum[i])) quantized[i] = -quantized[i];
}

void ms_convert_FPU(float* dst, const float* src) {
    const long double k = 0.70710677f;
    for (int i = 0; i < kGranuleLines; ++i) {
        const long double l = src[i];
        const long double r = src[i + kGranuleLines];
        dst[i] = static_cast<float>((l + r) * k);
        dst[i + kGranuleLines] = static_cast<float>((l - r) * k);
    }
}

}  // namespace vantrel

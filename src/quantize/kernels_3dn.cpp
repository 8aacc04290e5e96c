// 3DNow! forms of the quantizer kernels, written as portable C++ that keeps
// their numerics: two single-precision lanes, truncating conversions and the
// reciprocal-square-root approximation refined by one Newton step.
#include <bit>
#include <cmath>

#include "quantize/kernels.h"
#include "quantize/noise.h"

namespace vantrel {

namespace {

// The processor's table lookup gives about 15 significant bits.
inline float rsqrt_approx(float x) {
    const float r = 1.0f / std::sqrt(x);
    // Clearing the low 8 of the 23 fraction bits leaves 15 and rounds toward zero, so the estimate
    // never exceeds r.
    return std::bit_cast<float>(std::bit_cast<uint32_t>(r) & 0xFFFFFF00u);
}

// One Newton step on the approximation: r * (3 - x r^2) / 2.
inline float rsqrt_refined(float x) {
    const float r = rsqrt_approx(x);
    return r * (1.5f - 0.5f * x * r * r);
}

inline float pow075_lane(float x) {
    const float a = std::fabs(x);
    // Zero has to leave here: its reciprocal root is infinite, and the Newton step would then form
    // 0 * infinity, a NaN. The negated comparison catches NaN input too.
    if (!(a > 0.0f) || std::isinf(a)) return 0.0f;    // zero and non-numbers
    // The inner call gives a^(-1/2), the outer one the reciprocal root of that. For a = 16: 0.25,
    // then 2, and the cube is 8 = 16^(3/4).
    const float q = rsqrt_refined(rsqrt_refined(a));  // a^(1/4)
    return q * q * q;
}

inline int32_t trunc_sat(float v) {
    // Capped at 2^30 before the cast, because converting a float beyond the int32_t range is
    // undefined.
    if (v >= 1073741824.0f) return 1073741824;
    return static_cast<int32_t>(v);
}

}  // namespace

int quantize_xrpow_3DN(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top) {
    if (top) *top = kGranuleLines;  // every line is quantized
    const float r = quant_factor(gi.quantizer_step);
    float mx[2] = {0.0f, 0.0f};
    for (int i = 0; i < kGranuleLines; i += 2) {
        for (int l = 0; l < 2; ++l) {
            // The offset makes truncation round up from a fraction of about 0.5946: a product of
            // 0.5 gives 0.9054 and codes as 0, 0.6 gives 1.0054 and codes as 1.
            const float v = xrpow[i + l] * r + kQuantTruncOffset;
            mx[l] = std::fmax(mx[l], v);
            out[i + l] = trunc_sat(v);
        }
    }
    // Truncation keeps order, so converting the largest float gives the largest value stored in
    // out.
    return trunc_sat(std::fmax(mx[0], mx[1]));
}

void calc_pow075_3DN(const float* src, float* dst) {
    for (int i = 0; i < kGranuleLines; i += 2) {
        dst[i] = pow075_lane(src[i]);
        dst[i + 1] = pow075_lane(src[i + 1]);
    }
}

void calc_pow4P3dual_3DN(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]) {
    const float* p43 = pow43().data();
    float a[2] = {0.0f, 0.0f}, b[2] = {0.0f, 0.0f};
    for (int i = 0; i < count; ++i) {
        // Even and odd lines add up separately; float addition depends on order, so merging the
        // lanes could change the last bits.
        const int lane = i & 1;
        const int idx = i * stride;
        const float x0 = spectrum[idx];
        const float x1 = spectrum[idx + kGranuleLines];
        // The quantized values index the table, so they must still be unsigned magnitudes: this
        // has to run before set_l3_enc_sign.
        const float e0 = x0 - std::copysign(f0 * p43[quantized[idx]], x0);
        const float e1 = x1 - std::copysign(f1 * p43[quantized[idx + kGranuleLines]], x1);
        a[lane] += (e0 + e1) * (e0 + e1);
        b[lane] += (e0 - e1) * (e0 - e1);
    }
    // The half is the square of the 1/sqrt(2) in ms_convert. Errors 3 and 1 give 16 / 2 = 8 and 4
    // / 2 = 2, together the 10 of 9 + 1.
    out[0] = 0.5f * (a[0] + a[1]);
    out[1] = 0.5f * (b[0] + b[1]);
}

void ms_convert_3DN(float* dst, const float* src) {
    const float k = 0.70710677f;
    for (int i = 0; i < kGranuleLines; i += 2) {
        for (int l = 0; l < 2; ++l) {
            // Both inputs are read before either output is written, so dst may be src itself.
            const float x0 = src[i + l];
            const float x1 = src[kGranuleLines + i + l];
            dst[i + l] = (x0 + x1) * k;
            dst[kGranuleLines + i + l] = (x0 - x1) * k;
        }
    }
}

int count_nz_xr_3DN(const float* spectrum) {
    int zeros = 0;
    for (int i = 0; i < kGranuleLines; i += 8)
        for (int l = 0; l < 8; ++l)
            zeros += (std::bit_cast<uint32_t>(spectrum[i + l]) & 0x7FFFFFFFu) == 0;
    return kGranuleLines - zeros;
}

void set_l3_enc_sign_3DN(const float* spectrum, int32_t* quantized) {
    for (int i = 0; i < kGranuleLines; i += 4) {
        for (int l = 0; l < 4; ++l) {
            const int32_t sign = std::bit_cast<int32_t>(spectrum[i + l]) >> 31;  // 0 or -1
            // All ones only where the line is negative and the value positive; zeros and values
            // already negative stay as they are.
            const int32_t m = sign & -static_cast<int32_t>(quantized[i + l] > 0);
            // With m = -1 this negates: 5 ^ -1 = -6, and -6 + 1 = -5. With m = 0 it changes
            // nothing.
            quantized[i + l] = (quantized[i + l] ^ m) - m;
        }
    }
}

void calc_xmin_long_3DN(const float* spectrum, float* out, const float* ratio,
                        const NoiseContext& ctx, float masking_scale) {
    const BandTable& bt = *ctx.bands;
    for (int b = 0; b < 21; ++b) {
        float lane[2] = {0.0f, 0.0f};
        // The lane follows the line's absolute index, so a band starting on an odd line fills lane
        // 1 first.
        for (int i = bt.l[b]; i < bt.l[b + 1]; ++i) lane[i & 1] += spectrum[i] * spectrum[i];
        const float en = lane[0] + lane[1];
        out[b] = std::fmax(ctx.hearing_threshold_long[b],
                           en * masking_scale * ctx.inv_width_long[b] * ratio[b]);
    }
}

}  // namespace vantrel

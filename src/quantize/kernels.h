// Quantizer kernel families: 3/4 power, non-uniform quantizer, band noise,
// paired-channel noise, allowed noise of the long bands, non-zero count,
// final signing and the mid/side conversion. Every hot call goes through the
// KernelTable; the portable forms are also the reference for the variants.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "model/granule.h"

namespace vantrel {

constexpr int kPow43Size = 8206;
constexpr int kMaxQuantized = 8205;  // largest magnitude the Huffman coder accepts

// Rounding offsets of the quantizer: round(x - 0.0946) == floor(x + 0.4054)
// except exactly at halves.
constexpr float kQuantRoundOffset = 0.0946f;
constexpr float kQuantTruncOffset = 0.4054f;

// pow43[i] = i^(4/3) in extended precision rounded to float, written at
// build time (tools/gen_start_tables.cpp).
extern const std::array<float, kPow43Size> pow43_table;
const std::array<float, kPow43Size>& pow43();

// 2^(q/4), built in the float's exponent field; exact for the loops' range.
float step_factor(int q);
// 2^(-3q/16) from a 16-entry table and the exponent field (x87 and 3DNow! forms).
float quant_factor(int q);
// 2^(-3q/16) rounded once to float, as the SSE and AVX2 forms take it.
float sse_quant_factor(int q);
// The end the SSE and AVX2 forms of calc_pow4P3dual share: each channel's
// four partial sums added as (l0 + l1) + (l2 + l3), then the lines from `i`
// to `count` one at a time, and the halves of both.
inline void pow4P3dual_finish(const float sums[2][4], int i, const int32_t* quantized,
                              const float* spectrum, float f0, float f1, int stride, int count,
                              float out[2]) {
    const float* p43 = pow43_table.data();
    float a = (sums[0][0] + sums[0][1]) + (sums[0][2] + sums[0][3]);
    float b = (sums[1][0] + sums[1][1]) + (sums[1][2] + sums[1][3]);
    for (; i < count; ++i) {
        const int idx = i * stride;
        const float x0 = spectrum[idx];
        const float x1 = spectrum[kGranuleLines + idx];
        const float e0 = x0 - std::copysign(f0 * p43[quantized[idx]], x0);
        const float e1 = x1 - std::copysign(f1 * p43[quantized[kGranuleLines + idx]], x1);
        a += (e0 + e1) * (e0 + e1);
        b += (e0 - e1) * (e0 - e1);
    }
    out[0] = 0.5f * a;
    out[1] = 0.5f * b;
}

// Sum of (|x| - f*pow43[q])^2 over count lines spaced stride apart,
// accumulated in double precision. Each product f*pow43 is exact there, so
// the float result is that of an extended-precision sum except when the sum
// lies within a few double ulps of a float rounding boundary.
float band_noise(const int32_t* quantized, const float* spectrum, float f, int stride, int count);
// The same sum taken one line at a time with no vector instructions; the
// reference band_noise agrees with bit for bit.
float band_noise_by_line(const int32_t* quantized, const float* spectrum, float f, int stride,
                         int count);
// The end of a vector band_noise: the lines from `first` on added one at a
// time to the vector part's `sum`, then the float of the sum if every double
// within four times the bound of any order's rounding gives that float, else
// the line form's sum (a NaN or an infinity takes the line form too).
float band_noise_finish(double sum, int first, const int32_t* quantized, const float* spectrum,
                        float f, int stride, int count);
// band_noise four lines a step in double (AVX2): the same float.
float band_noise_AVX2(const int32_t* quantized, const float* spectrum, float f, int stride,
                      int count);
// The noise of the long bands whose values all quantize to zero: the sum of
// their lines' squares, the same at every step. A search keeps it while it
// does not scale the band: bit b of `valid` is cleared whenever band b is.
struct ZeroBandNoise {
    float v[22];
    uint32_t valid = 0;  // bit b: v[b] is long band b's
};

// The noise of the long bands b with bit b of `which` set, into out[b]:
// band_noise of the band's lines below `top` (0 when there are none), band b
// being lines edges[b] to edges[b + 1]. Lines from `top` on must be zero in
// spectrum and quantized. The C and SSE forms call band_noise_by_line and
// band_noise band by band; the AVX2 form takes every wanted band's lines in
// one sweep (noise_avx2.cpp), and with `zero` takes the bands above the
// highest non-zero value from it where it holds them and leaves them there
// where not (the other forms leave `zero` alone). All give the line form's
// floats.
void band_noise_long_C(const int32_t* quantized, const float* spectrum, float f,
                       const int32_t* edges, uint32_t which, int top, float* out,
                       ZeroBandNoise* zero);
void band_noise_long_SSE(const int32_t* quantized, const float* spectrum, float f,
                         const int32_t* edges, uint32_t which, int top, float* out,
                         ZeroBandNoise* zero);
void band_noise_long_AVX2(const int32_t* quantized, const float* spectrum, float f,
                          const int32_t* edges, uint32_t which, int top, float* out,
                          ZeroBandNoise* zero);

// Variants, grouped by family. Each family's list for kernel selection
// follows its declarations, best first.
void calc_pow075_NONE(const float* src, float* dst);
void calc_pow075_SSE(const float* src, float* dst);
void calc_pow075_3DN(const float* src, float* dst);
void calc_pow075_AVX2(const float* src, float* dst);
inline constexpr KernelEntry<calc_pow075_fn> calc_pow075_variants[] = {
    {"calc_pow075_3DN", calc_pow075_3DN, CPU_3DNOW},
    {"calc_pow075_AVX2", calc_pow075_AVX2, CPU_SSE | CPU_AVX2},
    {"calc_pow075_SSE", calc_pow075_SSE, CPU_SSE},
    {"calc_pow075_NONE", calc_pow075_NONE},
};

// The quantized magnitudes of the granule at gi.quantizer_step; returns their
// largest (saturated at 2^30). With `top` the caller promises that the lines
// from *top on are zero in out and quantize to zero at this step (as they do
// at any step coarser than one whose trial reported that top: the
// quantization is monotonic in the step); the SSE and AVX2 forms then leave
// them alone. On return *top bounds the non-zero values: out[i] is 0 for
// every i >= *top (the whole granule where a form does not say).
int quantize_xrpow_FPU(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top = nullptr);
int quantize_xrpow_SSE(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top = nullptr);
int quantize_xrpow_3DN(const float* xrpow, int32_t* out, const GranuleInfo& gi, int* top = nullptr);
int quantize_xrpow_AVX2(const float* xrpow, int32_t* out, const GranuleInfo& gi,
                        int* top = nullptr);
inline constexpr KernelEntry<quantize_xrpow_fn> quantize_xrpow_variants[] = {
    {"quantize_xrpow_3DN", quantize_xrpow_3DN, CPU_3DNOW},
    {"quantize_xrpow_AVX2", quantize_xrpow_AVX2, CPU_SSE | CPU_AVX2},
    {"quantize_xrpow_SSE", quantize_xrpow_SSE, CPU_SSE},
    {"quantize_xrpow_FPU", quantize_xrpow_FPU},
};

void calc_pow4P3dual_FPU(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]);
void calc_pow4P3dual_SSE(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]);
void calc_pow4P3dual_3DN(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]);
void calc_pow4P3dual_AVX2(const int32_t* quantized, const float* spectrum, float f0, float f1,
                          int stride, int count, float out[2]);
inline constexpr KernelEntry<calc_pow4P3dual_fn> calc_pow4P3dual_variants[] = {
    {"calc_pow4P3dual_3DN", calc_pow4P3dual_3DN, CPU_3DNOW},
    {"calc_pow4P3dual_AVX2", calc_pow4P3dual_AVX2, CPU_SSE | CPU_AVX2},
    {"calc_pow4P3dual_SSE", calc_pow4P3dual_SSE, CPU_SSE},
    {"calc_pow4P3dual_FPU", calc_pow4P3dual_FPU},
};

void calc_xmin_long_C(const float* spectrum, float* out, const float* ratio,
                      const NoiseContext& ctx, float masking_scale);
void calc_xmin_long_3DN(const float* spectrum, float* out, const float* ratio,
                        const NoiseContext& ctx, float masking_scale);
inline constexpr KernelEntry<calc_xmin_long_fn> calc_xmin_long_variants[] = {
    {"calc_xmin_long_3DN", calc_xmin_long_3DN, CPU_3DNOW},
    {"calc_xmin_long_C", calc_xmin_long_C},
};

int count_nz_xr_C(const float* spectrum);
int count_nz_xr_MMX(const float* spectrum);
int count_nz_xr_3DN(const float* spectrum);
inline constexpr KernelEntry<count_nz_xr_fn> count_nz_xr_variants[] = {
    {"count_nz_xr_3DN", count_nz_xr_3DN, CPU_3DNOW},
    {"count_nz_xr_MMX", count_nz_xr_MMX, CPU_MMX},
    {"count_nz_xr_C", count_nz_xr_C},
};

void set_l3_enc_sign_C(const float* spectrum, int32_t* quantized);
void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized);
void set_l3_enc_sign_3DN(const float* spectrum, int32_t* quantized);
inline constexpr KernelEntry<set_l3_enc_sign_fn> set_l3_enc_sign_variants[] = {
    {"set_l3_enc_sign_3DN", set_l3_enc_sign_3DN, CPU_3DNOW},
    {"set_l3_enc_sign_MMX", set_l3_enc_sign_MMX, CPU_MMX},
    {"set_l3_enc_sign_C", set_l3_enc_sign_C},
};

void ms_convert_FPU(float* dst, const float* src);
void ms_convert_SSE(float* dst, const float* src);
void ms_convert_3DN(float* dst, const float* src);
inline constexpr KernelEntry<ms_convert_fn> ms_convert_variants[] = {
    {"ms_convert_3DN", ms_convert_3DN, CPU_3DNOW},
    {"ms_convert_SSE", ms_convert_SSE, CPU_SSE},
    {"ms_convert_FPU", ms_convert_FPU},
};

}  // namespace vantrel

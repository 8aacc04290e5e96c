// The lane-by-lane build of the processor variants (same_bits_reference.cpp).
// Records go by opaque pointer: GranuleInfo, SpecPair and PsyTables of the
// library, whose layout the second build shares.
#pragma once

#include <cstdint>

namespace same_bits_reference {

// Must run before mdct_sub_SSE of this namespace; the library's mdct_init alone does not prepare
// this build.
void init_tables();
// gi: a GranuleInfo with its quantizer_step set. It is read, not written, and must not be null.
int quantize_xrpow_SSE(const float* xrpow, int32_t* out, const void* gi);
int quantize_xrpow_AVX2(const float* xrpow, int32_t* out, const void* gi);
void calc_pow075_SSE(const float* src, float* dst);
void calc_pow075_AVX2(const float* src, float* dst);
void calc_pow4P3dual_SSE(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]);
void ms_convert_SSE(float* dst, const float* src);
float band_noise(const int32_t* quantized, const float* spectrum, float f, int stride, int count);
// zero: a ZeroBandNoise, carried from one call to the next over the same values and kept apart
// from the one given to the library's form.
void band_noise_long_AVX2(const int32_t* quantized, const float* spectrum, float f,
                          const int32_t* edges, uint32_t which, int top, float* out, void* zero);
void distortion_db_all_SSE(const double* r, float* d, int n);
int count_nz_xr_MMX(const float* spectrum);
void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized);
void window_filter_subband_SSE(const float* input, float* output, int granules);
// subband_samples is not const, and the test compares it after the call as well as xr, so each
// form needs its own copy.
void mdct_sub_SSE(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules);
void sbd_shiftin_SSE(const int32_t* history, float* subband_input, int channels, int granules);
void sbd_shiftin_FUSED(const int32_t* history, float* subband_input, int channels, int granules);
void frame_shiftin_multi_SSE(int32_t* history_scratch, const int16_t* pcm, float* float_scratch,
                             int16_t* raw_history, int granules, int channels);
void frame_shiftin_MMX(int32_t* history, const int16_t* pcm, int n, int channels);
void fht_SSE(float* x, int n);
// pairs: an array of SpecPair that the call writes.
void fft1k_SSE(float* work, float* energy, void* pairs, const float* window,
               const int32_t* samples);
void fft256_SSE(float* work, float* energy, void* pairs, const float* window,
                const int32_t* samples);
void fft_side_SSE(const float* work, int first, float* out);
// tables: a PsyTables already filled by psy_tables_init.
void sprdngf_SSE(float* out, const float* in, const void* tables);
void calc_phase_SSE(const void* pairs_s, const float* energy_s, float* cw);
int count_bit_MMX(const int32_t* values, int start, int end, int table);
// gi: a GranuleInfo that receives the side info; start it out equal to the one it will be compared
// with.
int calc_runlen_count1_CMOV(const int32_t* values, void* gi);
int calc_runlen_count1_AVX2(const int32_t* values, void* gi);
// Set bits to the same value before each form that is compared: the test starts it at 3, not 0.
int new_choose_table_AVX2(const int32_t* values, int start, int end, int* bits);
// bands: a BandTable, gi: a GranuleInfo.
int count_long_bits_AVX2(const int32_t* values, void* gi, const void* bands, int limit, int top);

}  // namespace same_bits_reference

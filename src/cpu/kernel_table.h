// One function reference per hot kernel family, filled once at encoder start
// from the processor feature word. Every hot call goes through this table.
#pragma once

#include <cstdint>

#include "model/granule.h"
#include "model/psy_types.h"

namespace vantrel {

struct KernelTable;
struct PsyTables;      // psy/psy_tables.h
struct NoiseContext;   // quantize/noise.h
struct ZeroBandNoise;  // quantize/kernels.h

// Quantizer (quantize/kernels.h). Spectra are 576 floats, quantized values 576 ints.
// top: null, or in: out[i] is 0 and line i quantizes to 0 for every i >= *top;
// out: out[i] is 0 for every i >= *top (quantize/kernels.h).
using quantize_xrpow_fn = int (*)(const float* xrpow, int32_t* out, const GranuleInfo& gi,
                                  int* top);
using calc_pow4P3dual_fn = void (*)(const int32_t* quantized, const float* spectrum, float f0,
                                    float f1, int stride, int count, float out[2]);
using calc_pow075_fn = void (*)(const float* src, float* dst);
using ms_convert_fn = void (*)(float* dst, const float* src);  // [2][576] each
using count_nz_xr_fn = int (*)(const float* spectrum);
using set_l3_enc_sign_fn = void (*)(const float* spectrum, int32_t* quantized);
using calc_xmin_long_fn = void (*)(const float* spectrum, float* out, const float* ratio,
                                   const NoiseContext& ctx, float masking_scale);
// Noise of one band (quantize/kernels.h) and the decibels of n noise ratios
// (quantize/noise.h).
using band_noise_fn = float (*)(const int32_t* quantized, const float* spectrum, float f,
                                int stride, int count);
using distortion_db_all_fn = void (*)(const double* r, float* d, int n);
// band_noise of the long bands with bit b of `which` set, into out[b]
// (zero: null, or a search's noise of its bands that quantize to zeros).
using band_noise_long_fn = void (*)(const int32_t* quantized, const float* spectrum, float f,
                                    const int32_t* edges, uint32_t which, int top, float* out,
                                    ZeroBandNoise* zero);

// Huffman (bitstream/huffman.h).
using count_bit_fn = int (*)(const int32_t* values, int start, int end, int table);
using max_value_fn = int (*)(const int32_t* values, int start, int end);
using new_choose_table_fn = int (*)(const int32_t* values, int start, int end, int* bits,
                                    const KernelTable& kt);
// values[i] is 0 for every i >= top.
using calc_runlen_count1_fn = int (*)(const int32_t* values, GranuleInfo& gi, int top);
// A long-block granule's Huffman bits (the count1 part, the region split and
// each region's table) within `limit`, as count_granule_bits_within counts.
using count_long_bits_fn = int (*)(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                                   const KernelTable& kt, int limit, int top);

// Shift-in (input/shiftin.h). history: 2 x 1784 ints, subband input: 2 x 1664 floats.
using frame_shiftin_fn = void (*)(int32_t* history, const int16_t* pcm, int n, int channels);
using sbd_shiftin_fn = void (*)(const int32_t* history, float* subband_input, int channels,
                                int granules);
using frame_shiftin_multi_fn = void (*)(int32_t* history_scratch, const int16_t* pcm,
                                        float* float_scratch, int16_t* raw_history, int granules,
                                        int channels);

// Filterbank and MDCT (filterbank/filterbank.h, filterbank/mdct.h).
using window_filter_subband_fn = void (*)(const float* input, float* output, int granules);
using mdct_sub_fn = void (*)(float* subband_samples, float* xr, int channels,
                             const int32_t block_type[2][2], int granules);
using mdct_fn = void (*)(const float* work, float* out, int block_type);

// Psychoacoustic transforms and analysis kernels (psy/fft.h, psy/analysis.h).
using fht_fn = void (*)(float* x, int n);
using fft_fn = void (*)(float* work, float* energy, SpecPair* pairs, const float* window,
                        const int32_t* samples);
using fft_side_fn = void (*)(const float* work, int first, float* out);
using sprdngf_fn = void (*)(float* out, const float* in, const PsyTables& tables);
using calc_phase_fn = void (*)(const SpecPair* pairs_s, const float* energy_s, float* cw);
using calc_pe_fn = void (*)(float* pe_out, int n, const float* thr, const float* eb,
                            const int32_t* lines);

struct KernelTable {
    quantize_xrpow_fn quantize_xrpow = nullptr;
    count_bit_fn count_bit = nullptr;
    calc_pow4P3dual_fn calc_pow4P3dual = nullptr;
    max_value_fn max_value = nullptr;
    calc_pow075_fn calc_pow075 = nullptr;
    window_filter_subband_fn window_filter_subband = nullptr;
    sbd_shiftin_fn sbd_shiftin = nullptr;
    frame_shiftin_multi_fn frame_shiftin_multi = nullptr;
    mdct_sub_fn mdct_sub = nullptr;
    mdct_fn mdct = nullptr;
    fht_fn fht = nullptr;
    fft_fn fft1k = nullptr;
    fft_fn fft256 = nullptr;
    fft_side_fn fft_side = nullptr;
    sprdngf_fn sprdngf = nullptr;
    ms_convert_fn ms_convert = nullptr;
    frame_shiftin_fn frame_shiftin = nullptr;
    count_nz_xr_fn count_nz_xr = nullptr;
    set_l3_enc_sign_fn set_l3_enc_sign = nullptr;
    calc_phase_fn calc_phase = nullptr;
    new_choose_table_fn new_choose_table = nullptr;
    calc_runlen_count1_fn calc_runlen_count1 = nullptr;
    count_long_bits_fn count_long_bits = nullptr;
    calc_pe_fn calc_pe = nullptr;
    calc_xmin_long_fn calc_xmin_long = nullptr;
    band_noise_fn band_noise = nullptr;
    distortion_db_all_fn distortion_db_all = nullptr;
    band_noise_long_fn band_noise_long = nullptr;
};

}  // namespace vantrel

// 32-band polyphase analysis filterbank (ISO/IEC 11172-3 analysis subband
// filter) and its tables.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "input/shiftin.h"

namespace vantrel {

inline constexpr int kSubbandSamplesLength = 1728;  // floats per channel

// Filterbank output: per channel the previous granule (floats 0..575, kept
// for the MDCT overlap) and then 18 * granules slots of 32 subband samples.
struct SubbandSamples {
    alignas(32) std::array<float, 2 * kSubbandSamplesLength> data;
};

// The standard's analysis window C[0..511] as printed (nine decimals).
extern const std::array<float, 512> analysis_window_printed;

// The window in row layout, scaled by 2^-15 (16-bit samples to +-1): index
// 32*r + 4*g + m holds C[64*g + 4*r + m] / 32768.
alignas(16) extern const std::array<float, 512> analysis_window;

// Row m (0..15): pairs (cos((2m+1)*2i*pi/64), cos((2m+1)*(2i+1)*pi/64)), i = 0..15,
// written at build time (tools/gen_start_tables.cpp).
alignas(16) extern const std::array<float, 16 * 32> matrix_cos;

// The scaled window and matrix_cos with two four-coefficient rows side by
// side, for the eight-lane form: analysis_window_pairs[64 * (r / 2) + 8 * g + l]
// holds row r + l / 4 (r even) of phase g, coefficient l % 4;
// matrix_cos_pairs[256 * h + 64 * r + 2 * k + l] holds matrix row
// 8h + r + 4 (l / 4), coefficient k + l % 4 (k = 0, 4, ..., 28). The first
// is built by the compiler, the second written at build time with matrix_cos.
alignas(32) extern const std::array<float, 512> analysis_window_pairs;
alignas(32) extern const std::array<float, 512> matrix_cos_pairs;

// For t = 0 .. 18*granules - 1: X = input + 1152 - 32*t (512 floats, X[0]
// newest), 32 subband samples to output + 32*t. FPU reads the plain block
// layout, SSE, AVX2 and 3DN the split layout.
void window_filter_subband_FPU(const float* input, float* output, int granules);
void window_filter_subband_SSE(const float* input, float* output, int granules);
void window_filter_subband_3DN(const float* input, float* output, int granules);
void window_filter_subband_AVX2(const float* input, float* output, int granules);

// The filterbank and the shift-in that feeds it must agree on the block
// layout, so they are chosen as one.
struct FilterbankKernels {
    window_filter_subband_fn window_filter_subband;
    sbd_shiftin_fn sbd_shiftin;
    frame_shiftin_multi_fn frame_shiftin_multi;  // the fused shift-in, when used
};
inline constexpr KernelEntry<FilterbankKernels> filterbank_variants[] = {
    {"window_filter_subband_3DN",
     {window_filter_subband_3DN, sbd_shiftin_3DN, nullptr},
     CPU_3DNOW,
     0,
     "sbd_shiftin_3DN"},
    {"window_filter_subband_AVX2",
     {window_filter_subband_AVX2, sbd_shiftin_FUSED, frame_shiftin_multi_SSE},
     CPU_SSE | CPU_AVX2 | CPU_SPC2,
     0,
     "frame_shiftin_multi_SSE"},
    {"window_filter_subband_AVX2",
     {window_filter_subband_AVX2, sbd_shiftin_SSE, nullptr},
     CPU_SSE | CPU_AVX2,
     0,
     "sbd_shiftin_SSE"},
    {"window_filter_subband_SSE",
     {window_filter_subband_SSE, sbd_shiftin_FUSED, frame_shiftin_multi_SSE},
     CPU_SSE | CPU_SPC2,
     0,
     "frame_shiftin_multi_SSE"},
    {"window_filter_subband_SSE",
     {window_filter_subband_SSE, sbd_shiftin_SSE, nullptr},
     CPU_SSE,
     0,
     "sbd_shiftin_SSE"},
    {"window_filter_subband_FPU",
     {window_filter_subband_FPU, sbd_shiftin_C, nullptr},
     0,
     0,
     "sbd_shiftin_C"},
};

}  // namespace vantrel

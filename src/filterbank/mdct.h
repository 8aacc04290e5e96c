// MDCT with block switching and alias reduction: the second half of the
// Layer III hybrid filterbank.
//
// Input: SubbandSamples (filterbank.h), per channel the previous granule and
// then the frame's granules, subband m of slot t at 32*t + m.
// Output xr[granule][channel][576]: long blocks xr[18*m + i] = coefficient i
// of subband m; short blocks xr[18*m + 3*j + w] = coefficient j of window w.
#pragma once

#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"

namespace vantrel {

struct MdctTables {
    alignas(16) float window[4][36];     // rows 0 normal, 1 start, 3 stop; row 2 unused
    alignas(16) float short_cos[6][12];  // short window and 1/3 folded in
    alignas(16) float long_cos[18][18];  // cols 0..8 pair z[k] - z[17-k], 9..17 z[18+k] + z[35-k]
    alignas(16) float alias_cs[8];
    alignas(16) float alias_ca[8];
};

// The tables, written at build time (tools/gen_start_tables.cpp).
extern const MdctTables mdct_table_data;
// Nothing is left to build at start; kept for the callers that prepare stages.
void mdct_init();
const MdctTables& mdct_tables();

// mdct_sub: every granule and channel of the frame, then the last granule of
// each channel moves to its previous-granule area. block_type[gr][ch].
void mdct_sub_FPU(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules);
void mdct_sub_SSE(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules);
void mdct_sub_3DN(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules);
void mdct_sub_AVX2(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                   int granules);

// One subband of the 3DNow! family: work = the 36 gathered samples (odd-subband
// sign change already applied), out = the subband's 18 values of xr.
void mdct_3DN(const float* work, float* out, int block_type);

// mdct is the inner transform of the 3DNow! form only; otherwise it stays empty.
struct MdctKernels {
    mdct_sub_fn mdct_sub;
    mdct_fn mdct;
};
inline constexpr KernelEntry<MdctKernels> mdct_variants[] = {
    {"mdct_sub_3DN", {mdct_sub_3DN, mdct_3DN}, CPU_3DNOW, 0, "mdct_3DN"},
    {"mdct_sub_AVX2", {mdct_sub_AVX2, nullptr}, CPU_SSE | CPU_AVX2},
    {"mdct_sub_SSE", {mdct_sub_SSE, nullptr}, CPU_SSE},
    {"mdct_sub_FPU", {mdct_sub_FPU, nullptr}},
};

}  // namespace vantrel

// The processor variants of the kernels, built a second time with every
// vector instruction done one lane at a time (support/simd_scalar.h) and
// under another namespace, so that a test can run both on the same input.
// Only plain and opaque pointer types cross: the records the kernels take
// have the same layout in both builds.
#include "same_bits_reference.h"

#include "bitstream/huffman.h"
#include "cpu/kernel_table.h"
#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "input/shiftin.h"
#include "psy/analysis.h"
#include "psy/fft.h"
#include "quantize/kernels.h"
#include "quantize/noise.h"

namespace same_bits_reference {

using namespace vantrel;

// Fills the transform tables of this build. The second namespace gives them their own storage, so
// the library's mdct_init does nothing for the mdct_sub_SSE here; run this first, as the test
// suite's setup does.
void init_tables() {
    mdct_init();
}
// The caller's GranuleInfo is a type of the other build, so it comes as a plain address and is
// cast back here. The cast holds while both builds see the same fields in the same order. gi is
// dereferenced and must not be null.
int quantize_xrpow_SSE(const float* xrpow, int32_t* out, const void* gi) {
    return vantrel::quantize_xrpow_SSE(xrpow, out, *static_cast<const GranuleInfo*>(gi));
}
int quantize_xrpow_AVX2(const float* xrpow, int32_t* out, const void* gi) {
    return vantrel::quantize_xrpow_AVX2(xrpow, out, *static_cast<const GranuleInfo*>(gi));
}
void calc_pow075_SSE(const float* src, float* dst) {
    vantrel::calc_pow075_SSE(src, dst);
}
void calc_pow075_AVX2(const float* src, float* dst) {
    vantrel::calc_pow075_AVX2(src, dst);
}
// out is a pointer in spite of the [2], so the compiler does not check its room: the caller must
// supply two floats.
void calc_pow4P3dual_SSE(const int32_t* quantized, const float* spectrum, float f0, float f1,
                         int stride, int count, float out[2]) {
    vantrel::calc_pow4P3dual_SSE(quantized, spectrum, f0, f1, stride, count, out);
}
void ms_convert_SSE(float* dst, const float* src) {
    vantrel::ms_convert_SSE(dst, src);
}
float band_noise(const int32_t* quantized, const float* spectrum, float f, int stride, int count) {
    return vantrel::band_noise(quantized, spectrum, f, stride, count);
}
// zero is a ZeroBandNoise that the caller keeps from one call to the next, one for this build and
// another for the library's. The cast leaves a null pointer null.
void band_noise_long_AVX2(const int32_t* quantized, const float* spectrum, float f,
                          const int32_t* edges, uint32_t which, int top, float* out, void* zero) {
    vantrel::band_noise_long_AVX2(quantized, spectrum, f, edges, which, top, out,
                                  static_cast<ZeroBandNoise*>(zero));
}
void distortion_db_all_SSE(const double* r, float* d, int n) {
    vantrel::distortion_db_all_SSE(r, d, n);
}
int count_nz_xr_MMX(const float* spectrum) {
    return vantrel::count_nz_xr_MMX(spectrum);
}
void set_l3_enc_sign_MMX(const float* spectrum, int32_t* quantized) {
    vantrel::set_l3_enc_sign_MMX(spectrum, quantized);
}
void window_filter_subband_SSE(const float* input, float* output, int granules) {
    vantrel::window_filter_subband_SSE(input, output, granules);
}
void mdct_sub_SSE(float* subband_samples, float* xr, int channels, const int32_t block_type[2][2],
                  int granules) {
    vantrel::mdct_sub_SSE(subband_samples, xr, channels, block_type, granules);
}
void sbd_shiftin_SSE(const int32_t* history, float* subband_input, int channels, int granules) {
    vantrel::sbd_shiftin_SSE(history, subband_input, channels, granules);
}
void sbd_shiftin_FUSED(const int32_t* history, float* subband_input, int channels, int granules) {
    vantrel::sbd_shiftin_FUSED(history, subband_input, channels, granules);
}
void frame_shiftin_multi_SSE(int32_t* history_scratch, const int16_t* pcm, float* float_scratch,
                             int16_t* raw_history, int granules, int channels) {
    vantrel::frame_shiftin_multi_SSE(history_scratch, pcm, float_scratch, raw_history, granules,
                                     channels);
}
void frame_shiftin_MMX(int32_t* history, const int16_t* pcm, int n, int channels) {
    vantrel::frame_shiftin_MMX(history, pcm, n, channels);
}
void fht_SSE(float* x, int n) {
    vantrel::fht_SSE(x, n);
}
// pairs is an array, so SpecPair must have the same size in both builds as well as the same
// fields; otherwise the second element would already land in the wrong place.
void fft1k_SSE(float* work, float* energy, void* pairs, const float* window,
               const int32_t* samples) {
    vantrel::fft1k_SSE(work, energy, static_cast<SpecPair*>(pairs), window, samples);
}
void fft256_SSE(float* work, float* energy, void* pairs, const float* window,
                const int32_t* samples) {
    vantrel::fft256_SSE(work, energy, static_cast<SpecPair*>(pairs), window, samples);
}
void fft_side_SSE(const float* work, int first, float* out) {
    vantrel::fft_side_SSE(work, first, out);
}
// The tables are filled by the library's psy_tables_init and read here through a const reference,
// so both builds work from the same numbers and a difference points to the kernel.
void sprdngf_SSE(float* out, const float* in, const void* tables) {
    vantrel::sprdngf_SSE(out, in, *static_cast<const PsyTables*>(tables));
}
void calc_phase_SSE(const void* pairs_s, const float* energy_s, float* cw) {
    vantrel::calc_phase_SSE(static_cast<const SpecPair*>(pairs_s), energy_s, cw);
}
int count_bit_MMX(const int32_t* values, int start, int end, int table) {
    return vantrel::count_bit_MMX(values, start, end, table);
}
// gi is not const here as it is in the quantizer wrappers: the side info goes straight into the
// caller's record, which the test then compares byte for byte.
int calc_runlen_count1_CMOV(const int32_t* values, void* gi) {
    return vantrel::calc_runlen_count1_CMOV(values, *static_cast<GranuleInfo*>(gi));
}
int calc_runlen_count1_AVX2(const int32_t* values, void* gi) {
    return vantrel::calc_runlen_count1_AVX2(values, *static_cast<GranuleInfo*>(gi));
}
// The AVX2 form takes no kernel of the table.
int new_choose_table_AVX2(const int32_t* values, int start, int end, int* bits) {
    // The signature asks for a table, so an empty one is passed. If the kernel came to call
    // through it, it would need filling with kernels of this build.
    return vantrel::new_choose_table_AVX2(values, start, end, bits, KernelTable{});
}
int count_long_bits_AVX2(const int32_t* values, void* gi, const void* bands, int limit, int top) {
    // The kernel has its table between bands and limit, which this wrapper leaves out. limit and
    // top are both int, so a swap would compile silently.
    return vantrel::count_long_bits_AVX2(values, *static_cast<GranuleInfo*>(gi),
                                         *static_cast<const BandTable*>(bands), KernelTable{},
                                         limit, top);
}

}  // namespace same_bits_reference

// Every kernel variant, declared with its family's type. Each is defined next
// to the stage that owns it; only the kernel selection needs them all.
#pragma once

#include <type_traits>

#include "cpu/kernel_table.h"

namespace vantrel {

// Declares functions from the pointer types in kernel_table.h: the macro pastes _fn onto the
// family and strips the pointer, so (fht, fht_SSE) becomes void fht_SSE(float*, int). All variants
// of a family therefore share one signature and fit the same table slot. A definition with other
// parameters is not rejected as a mismatch; it becomes a separate overload, and the declared
// function stays undefined at link time.
#define VANTREL_VARIANT(family, name) std::remove_pointer_t<family##_fn> name

VANTREL_VARIANT(quantize_xrpow, quantize_xrpow_FPU);
VANTREL_VARIANT(quantize_xrpow, quantize_xrpow_SSE);
VANTREL_VARIANT(quantize_xrpow, quantize_xrpow_3DN);
VANTREL_VARIANT(count_bit, count_bit_NONE);
VANTREL_VARIANT(count_bit, count_bit_MMX);
VANTREL_VARIANT(calc_pow4P3dual, calc_pow4P3dual_FPU);
VANTREL_VARIANT(calc_pow4P3dual, calc_pow4P3dual_SSE);
VANTREL_VARIANT(calc_pow4P3dual, calc_pow4P3dual_3DN);
// The single variant of its family, named like the family itself with no suffix.
VANTREL_VARIANT(max_value, max_value);
VANTREL_VARIANT(calc_pow075, calc_pow075_NONE);
VANTREL_VARIANT(calc_pow075, calc_pow075_SSE);
VANTREL_VARIANT(calc_pow075, calc_pow075_3DN);
// filterbank.h also declares these three by hand. The repetition is legal while the types agree,
// so a change to window_filter_subband_fn must be made there too.
VANTREL_VARIANT(window_filter_subband, window_filter_subband_FPU);
VANTREL_VARIANT(window_filter_subband, window_filter_subband_SSE);
VANTREL_VARIANT(window_filter_subband, window_filter_subband_3DN);
VANTREL_VARIANT(sbd_shiftin, sbd_shiftin_C);
VANTREL_VARIANT(sbd_shiftin, sbd_shiftin_SSE);
VANTREL_VARIANT(sbd_shiftin, sbd_shiftin_3DN);
// Bound in the same record as frame_shiftin_multi_SSE, not as an independent choice.
VANTREL_VARIANT(sbd_shiftin, sbd_shiftin_FUSED);
VANTREL_VARIANT(frame_shiftin_multi, frame_shiftin_multi_SSE);
VANTREL_VARIANT(mdct_sub, mdct_sub_FPU);
VANTREL_VARIANT(mdct_sub, mdct_sub_SSE);
VANTREL_VARIANT(mdct_sub, mdct_sub_3DN);
VANTREL_VARIANT(mdct, mdct_3DN);
VANTREL_VARIANT(fht, fht_FPU);
VANTREL_VARIANT(fht, fht_SSE);
VANTREL_VARIANT(fht, fht_3DN);
// The family argument is fft for both lengths, since fft_fn is the alias that exists; fft1k would
// paste to an undeclared fft1k_fn.
VANTREL_VARIANT(fft, fft1k_FPU);
VANTREL_VARIANT(fft, fft1k_SSE);
VANTREL_VARIANT(fft, fft1k_3DN);
VANTREL_VARIANT(fft, fft256_FPU);
VANTREL_VARIANT(fft, fft256_SSE);
VANTREL_VARIANT(fft, fft256_3DN);
VANTREL_VARIANT(fft_side, fft_side_C);
VANTREL_VARIANT(fft_side, fft_side_SSE);
VANTREL_VARIANT(fft_side, fft_side_3DN);
VANTREL_VARIANT(sprdngf, sprdngf_C);
VANTREL_VARIANT(sprdngf, sprdngf_FPU);
VANTREL_VARIANT(sprdngf, sprdngf_SSE);
VANTREL_VARIANT(sprdngf, sprdngf_3DN);
VANTREL_VARIANT(ms_convert, ms_convert_FPU);
VANTREL_VARIANT(ms_convert, ms_convert_SSE);
VANTREL_VARIANT(ms_convert, ms_convert_3DN);
VANTREL_VARIANT(frame_shiftin, frame_shiftin_NONE);
VANTREL_VARIANT(frame_shiftin, frame_shiftin_MMX);
VANTREL_VARIANT(count_nz_xr, count_nz_xr_C);
VANTREL_VARIANT(count_nz_xr, count_nz_xr_MMX);
VANTREL_VARIANT(count_nz_xr, count_nz_xr_3DN);
VANTREL_VARIANT(set_l3_enc_sign, set_l3_enc_sign_C);
VANTREL_VARIANT(set_l3_enc_sign, set_l3_enc_sign_MMX);
VANTREL_VARIANT(set_l3_enc_sign, set_l3_enc_sign_3DN);
VANTREL_VARIANT(calc_phase, calc_phase_C);
VANTREL_VARIANT(calc_phase, calc_phase_SSE);
VANTREL_VARIANT(calc_phase, calc_phase_3DN);
VANTREL_VARIANT(new_choose_table, new_choose_table_NONE);
VANTREL_VARIANT(new_choose_table, new_choose_table_MMX);
VANTREL_VARIANT(calc_runlen_count1, calc_runlen_count1_NONE);
VANTREL_VARIANT(calc_runlen_count1, calc_runlen_count1_CMOV);
VANTREL_VARIANT(calc_pe, calc_pe_C);
VANTREL_VARIANT(calc_pe, calc_pe_3DN);
VANTREL_VARIANT(calc_xmin_long, calc_xmin_long_C);
// New variants go above the #undef, as the macro does not exist after it.
VANTREL_VARIANT(calc_xmin_long, calc_xmin_long_3DN);

#undef VANTREL_VARIANT

}  // namespace vantrel

#include "control/select_kernels.h"

#include <cstdio>

#include "cpu/variants.h"
#include "filterbank/filterbank.h"
#include "base/debug.h"

namespace vantrel {

namespace {

void announce(bool verbose, const char* text) {
    if (verbose) std::fprintf(stderr, "%s", text);
}

// Assigns a slot and announces the variant as "use:<name>\n".
#define CHOOSE(slot, fn)           \
    do {                           \
        kt.slot = fn;              \
        announce(verbose, "use:" #fn "\n"); \
    } while (0)

void choose_all(KernelTable& kt, CpuFeatures f, bool quiet) {
    const bool has3dn = f & CPU_3DNOW, sse = f & CPU_SSE, mmx = f & CPU_MMX;
    const bool cmov = f & CPU_CMOV, spc1 = f & CPU_SPC1, spc2 = f & CPU_SPC2;
    const bool amd6 = (f & CPU_AMD) && (f & CPU_FAMILY6) && spc1;
    const bool verbose = !quiet && debug_mode;

    announce(verbose, "selecting functions for special units.\n");
    if (has3dn) CHOOSE(quantize_xrpow, quantize_xrpow_3DN);
    else if (sse) CHOOSE(quantize_xrpow, quantize_xrpow_SSE);
    else CHOOSE(quantize_xrpow, quantize_xrpow_FPU);

    if (amd6) CHOOSE(count_bit, count_bit_NONE);
    else if (mmx) CHOOSE(count_bit, count_bit_MMX);
    else CHOOSE(count_bit, count_bit_NONE);

    if (has3dn) CHOOSE(calc_pow4P3dual, calc_pow4P3dual_3DN);
    else if (sse) CHOOSE(calc_pow4P3dual, calc_pow4P3dual_SSE);
    else CHOOSE(calc_pow4P3dual, calc_pow4P3dual_FPU);

    kt.max_value = max_value;

    if (has3dn) CHOOSE(calc_pow075, calc_pow075_3DN);
    else if (sse) CHOOSE(calc_pow075, calc_pow075_SSE);
    else CHOOSE(calc_pow075, calc_pow075_NONE);

    // The filterbank and its input must agree on the block layout.
    kt.frame_shiftin_multi = nullptr;
    if (has3dn) {
        CHOOSE(window_filter_subband, window_filter_subband_3DN);
        CHOOSE(sbd_shiftin, sbd_shiftin_3DN);
    } else if (sse) {
        CHOOSE(window_filter_subband, window_filter_subband_SSE);
        if (spc2) {
            kt.frame_shiftin_multi = frame_shiftin_multi_SSE;
            kt.sbd_shiftin = sbd_shiftin_FUSED;
            announce(verbose, "use:frame_shiftin_multi_SSE\n");
        } else {
            CHOOSE(sbd_shiftin, sbd_shiftin_SSE);
        }
    } else {
        CHOOSE(window_filter_subband, window_filter_subband_FPU);
        CHOOSE(sbd_shiftin, sbd_shiftin_C);
    }
    filterbank_window_init();

    kt.mdct = nullptr;
    if (has3dn) {
        CHOOSE(mdct_sub, mdct_sub_3DN);
        CHOOSE(mdct, mdct_3DN);
    } else if (sse) {
        CHOOSE(mdct_sub, mdct_sub_SSE);
    } else {
        CHOOSE(mdct_sub, mdct_sub_FPU);
    }

    if (has3dn) CHOOSE(fht, fht_3DN);
    else if (sse) CHOOSE(fht, fht_SSE);
    else CHOOSE(fht, fht_FPU);

    if (has3dn) {
        CHOOSE(fft1k, fft1k_3DN);
        CHOOSE(fft256, fft256_3DN);
    } else if (sse) {
        CHOOSE(fft1k, fft1k_SSE);
        CHOOSE(fft256, fft256_SSE);
    } else {
        CHOOSE(fft1k, fft1k_FPU);
        CHOOSE(fft256, fft256_FPU);
    }

    if (has3dn) CHOOSE(fft_side, fft_side_3DN);
    else if (sse) CHOOSE(fft_side, fft_side_SSE);
    else CHOOSE(fft_side, fft_side_C);

    if (has3dn) CHOOSE(sprdngf, sprdngf_3DN);
    else if (sse) CHOOSE(sprdngf, sprdngf_SSE);
    else if (spc1) CHOOSE(sprdngf, sprdngf_C);
    else CHOOSE(sprdngf, sprdngf_FPU);

    if (has3dn) {
        kt.ms_convert = ms_convert_3DN;
        announce(verbose, "use:ms_convert_3DN:\n");
    } else if (sse) {
        kt.ms_convert = ms_convert_SSE;
        announce(verbose, "use:ms_convert_SSE:\n");
    } else {
        kt.ms_convert = ms_convert_FPU;
        announce(verbose, "use:ms_convert_FPU:\n");
    }

    if (mmx) CHOOSE(frame_shiftin, frame_shiftin_MMX);
    else CHOOSE(frame_shiftin, frame_shiftin_NONE);

    if (has3dn) CHOOSE(count_nz_xr, count_nz_xr_3DN);
    else if (mmx) CHOOSE(count_nz_xr, count_nz_xr_MMX);
    else CHOOSE(count_nz_xr, count_nz_xr_C);

    if (has3dn) CHOOSE(set_l3_enc_sign, set_l3_enc_sign_3DN);
    else if (mmx) CHOOSE(set_l3_enc_sign, set_l3_enc_sign_MMX);
    else CHOOSE(set_l3_enc_sign, set_l3_enc_sign_C);

    if (has3dn) CHOOSE(calc_phase, calc_phase_3DN);
    else if (sse) CHOOSE(calc_phase, calc_phase_SSE);
    else CHOOSE(calc_phase, calc_phase_C);

    if (amd6) CHOOSE(new_choose_table, new_choose_table_NONE);
    else if (mmx) CHOOSE(new_choose_table, new_choose_table_MMX);
    else CHOOSE(new_choose_table, new_choose_table_NONE);

    if (cmov) CHOOSE(calc_runlen_count1, calc_runlen_count1_CMOV);
    else CHOOSE(calc_runlen_count1, calc_runlen_count1_NONE);

    if (has3dn) CHOOSE(calc_pe, calc_pe_3DN);
    else CHOOSE(calc_pe, calc_pe_C);

    if (has3dn) CHOOSE(calc_xmin_long, calc_xmin_long_3DN);
    else CHOOSE(calc_xmin_long, calc_xmin_long_C);
}

#undef CHOOSE

}  // namespace

void select_kernels(KernelTable& kt, CpuFeatures features) { choose_all(kt, features, false); }

KernelTable portable_kernels() {
    KernelTable kt;
    choose_all(kt, 0, true);
    return kt;
}

}  // namespace vantrel

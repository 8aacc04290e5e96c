// Psychoacoustic analysis: masking ratios per scalefactor band, perceptual
// entropy, block types and mid/side figures, one granule ahead of the
// encoder.
#pragma once

#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "model/psy_types.h"
#include "psy/psy_tables.h"

namespace vantrel {

// What the analysis needs to know about the stream.
struct PsyConfig {
    int32_t channels = 2;   // 1 or 2
    int32_t mode = 0;       // ChannelMode of model/stream_params.h (1 = joint stereo)
    int32_t ms_forced = 0;  // channels carry mid and side
};

// Per-channel memory of the analysis plus its per-call scratch.
struct PsyState {
    // Each channel's samples: the analysed window starts sample_offset[c]
    // into its row and holds 752 older + 576 newest samples (and 16 more of
    // room). It moves on by a granule a call, and only when it reaches the
    // end of the row are its 752 kept samples moved back to the start.
    static constexpr int kSampleRow = 752 + 576 * 8 + 16;
    alignas(16) int32_t samples[2][kSampleRow];
    int32_t sample_offset[2];
    alignas(16) float fft_work_long[2][1024];
    alignas(16) float fft_work_short[256];
    // Unpredictability history of long lines 0..5: [channel][0 = previous
    // granule, 1 = the one before].
    SpecPair hist_pair[2][2][6];
    float hist_r[2][2][6];
    float nb_prev1[2][kPsyParts];
    float nb_prev2[2][kPsyParts];
    PsyRatio stored_ratio[2];
    float stored_thm_long[2][21];
    float stored_thm_short[2][12][3];
    float stored_pe[2];
    int32_t stored_type[2];
    float stored_ms_long;
    float stored_ms_short;

    // Scratch, rebuilt by every call.
    alignas(16) float energy[kLongLines + 3];
    SpecPair pairs[6];
    alignas(16) float energy_s[3][kShortLines];
    SpecPair pairs_s[3][kShortLines];
    alignas(16) float cw[kLongLines + 11];
    alignas(16) float eb_cb[kPsyParts + 1][2];    // (eb, cb) per partition
    alignas(16) float ecb_ctb[kPsyParts + 1][2];  // (ecb, ctb) per partition
    float thr[kPsyParts];
    alignas(16) float eb_s[kPsyParts][4];  // [partition][window], lane 3 unused
    alignas(16) float thr_s[kPsyParts][4];
};

// Builds the tables for out_rate and resets the analysis state.
void psy_init(PsyState& st, PsyTables& t, int out_rate, bool ms_forced);

// Clears the analysis state to its start values (done by psy_init).
void psy_state_reset(PsyState& st);

// Analyses the next granule (samples[c] -> 576 values; only samples[0] in
// mono) and returns the results of the previously analysed one, the granule
// now being encoded. check_ms: a mid/side decision is wanted.
void psy_analyze(PsyState& st, const PsyTables& t, const KernelTable& kt, const PsyConfig& cfg,
                 const int32_t* const samples[2], int check_ms, float* ms_ratio, PsyRatio ratio[2],
                 float pe[2], int32_t block_type[2]);

// Kernel variants (families in cpu/kernel_table.h), each family's list for
// kernel selection after its declarations, best first.

// sprdngf_C, the spreading of -spc1, is used only when neither vector form is.
// `out` holds 2 * (kPsyParts + 1) values: sprdngf_AVX2 writes the last pair
// too (as 0, a row of zero weights).
void sprdngf_C(float* out, const float* in, const PsyTables& t);
void sprdngf_FPU(float* out, const float* in, const PsyTables& t);
void sprdngf_SSE(float* out, const float* in, const PsyTables& t);
void sprdngf_3DN(float* out, const float* in, const PsyTables& t);
void sprdngf_AVX2(float* out, const float* in, const PsyTables& t);
inline constexpr KernelEntry<sprdngf_fn> sprdngf_variants[] = {
    {"sprdngf_3DN", sprdngf_3DN, CPU_3DNOW},
    {"sprdngf_AVX2", sprdngf_AVX2, CPU_SSE | CPU_AVX2},
    {"sprdngf_SSE", sprdngf_SSE, CPU_SSE},
    {"sprdngf_C", sprdngf_C, CPU_SPC1},
    {"sprdngf_FPU", sprdngf_FPU},
};

void calc_phase_C(const SpecPair* pairs_s, const float* energy_s, float* cw);
void calc_phase_SSE(const SpecPair* pairs_s, const float* energy_s, float* cw);
void calc_phase_3DN(const SpecPair* pairs_s, const float* energy_s, float* cw);
// cw holds kLongLines + 11 values: the AVX2 form writes up to line 229
// before the fill from 206 on.
void calc_phase_AVX2(const SpecPair* pairs_s, const float* energy_s, float* cw);
inline constexpr KernelEntry<calc_phase_fn> calc_phase_variants[] = {
    {"calc_phase_3DN", calc_phase_3DN, CPU_3DNOW},
    {"calc_phase_AVX2", calc_phase_AVX2, CPU_SSE | CPU_AVX2},
    {"calc_phase_SSE", calc_phase_SSE, CPU_SSE},
    {"calc_phase_C", calc_phase_C},
};

void calc_pe_C(float* pe_out, int n, const float* thr, const float* eb, const int32_t* lines);
void calc_pe_3DN(float* pe_out, int n, const float* thr, const float* eb, const int32_t* lines);
inline constexpr KernelEntry<calc_pe_fn> calc_pe_variants[] = {
    {"calc_pe_3DN", calc_pe_3DN, CPU_3DNOW},
    {"calc_pe_C", calc_pe_C},
};

}  // namespace vantrel

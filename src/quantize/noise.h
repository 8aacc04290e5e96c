// Allowed noise per band, noise measurement of one channel or a mid/side pair,
// pre-emphasis, band amplification and the sizing of the scalefactors.
#pragma once

#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "quantize/kernels.h"

namespace vantrel {

// 10 log10 of each of n noise ratios as the weighing takes it (-30 at or below
// 0.001). Every variant gives the same floats: the SSE2 form two ratios a
// step, the AVX2 form four, the C form one, each doing one ratio's operations
// in the same order.
void distortion_db_all_C(const double* r, float* d, int n);
void distortion_db_all_SSE(const double* r, float* d, int n);
void distortion_db_all_AVX2(const double* r, float* d, int n);

// The band measurement and the weighing are chosen together; -debug shows
// them after the other families' list ("with:").
struct NoiseKernels {
    band_noise_fn band_noise;
    distortion_db_all_fn distortion_db_all;
    band_noise_long_fn band_noise_long;
};
inline constexpr KernelEntry<NoiseKernels> band_noise_variants[] = {
    {"band_noise_AVX2",
     {band_noise_AVX2, distortion_db_all_AVX2, band_noise_long_AVX2},
     CPU_SSE | CPU_AVX2,
     0,
     "distortion_db_all_AVX2"},
    {"band_noise_SSE",
     {band_noise, distortion_db_all_SSE, band_noise_long_SSE},
     CPU_SSE,
     0,
     "distortion_db_all_SSE"},
    {"band_noise_C",
     {band_noise_by_line, distortion_db_all_C, band_noise_long_C},
     0,
     0,
     "distortion_db_all_C"},
};

// Per-stream constants of the noise measurement.
// The power of the ear's transfer that -hq weighs the allowed noise by
// (hq_limit_by_ear).
constexpr float kHqEarWeight = 0.3f;

struct NoiseContext {
    float hearing_threshold_long[21] = {};
    float hearing_threshold_short[12] = {};
    float inv_width_long[21] = {};
    float inv_width_short[12] = {};
    // -hq's ear weighting of each long band's allowed noise: the outer and
    // middle ear's transfer at the band's centre against its value at 1 kHz
    // (ear_transfer_db, in dB) to the power -kHqEarWeight, as a factor.
    float ear_noise_scale_long[21] = {};
    const BandTable* bands = &band_tables[3];
    // The measurement's kernels; encoder start sets those it chose.
    NoiseKernels kernels = {band_noise, distortion_db_all_SSE, band_noise_long_SSE};
};

// Energy of quantization noise each band may carry.
struct AllowedNoise {
    float l[2][2][21];
    float s[2][2][12][3];
};

// Noise relative to the allowed noise, dB, of the granule and channel being searched.
struct BandDistortion {
    float l[21];
    float s[3][21];  // [window][band], bands 0..11 used
};

struct NoiseSummary {
    int32_t over = 0;  // bands above 0 dB
    float over_noise = 0.0f;
    float tot_noise = 0.0f;
    float max_noise = 0.0f;
};

// Absolute threshold of hearing at f kHz, as an energy.
float hearing_threshold(float f_khz);

// The outer and middle ear's transfer in dB at f_khz (Terhardt's model, the
// hearing threshold's shape): about -14 dB at 100 Hz, -2 at 1 kHz, +5.7 at
// its 3.3 kHz peak, falling again above 8 kHz.
float ear_transfer_db(float f_khz);

// Hearing thresholds and inverse band widths of ctx.bands for the stream's rate.
void compute_band_thresholds(NoiseContext& ctx, int version, int sfreq_index);

// The masked level of every band (its energy times the psychoacoustic ratio,
// per line, times masking_scale), at least the hearing threshold.
void compute_allowed_noise(const NoiseContext& ctx, const KernelTable& kt, const float* spectrum,
                           const PsyRatio& ratio, const GranuleInfo& gi, AllowedNoise& an, int gr,
                           int ch, float masking_scale);

// The part of the allowed noise that does not depend on the masking scale:
// the energy of every band, summed as compute_allowed_noise sums it (the long
// bands by the selected calc_xmin_long variant).
struct BandEnergies {
    float l[21];
    float s[12][3];
};
void compute_band_energies(const NoiseContext& ctx, const KernelTable& kt, const float* spectrum,
                           const GranuleInfo& gi, BandEnergies& en);
// compute_allowed_noise from the energies, bit for bit: the same products in
// the same order with mask_scale as the masking scale. A search policy may
// scale the hearing threshold too (1 leaves it as it is).
void allowed_noise_from_energies(const NoiseContext& ctx, const BandEnergies& en,
                                 const PsyRatio& ratio, const GranuleInfo& gi, AllowedNoise& an,
                                 int gr, int ch, float mask_scale, float hearing_scale = 1.0f);

// One past the last non-zero line of a spectrum (0 when all lines are zero).
int spectrum_top(const float* spectrum);

// Allowed noise (from `unconverted` when from_unconverted is set, else from
// `work`), then clears the channel's scalefactors and search fields.
void start_channel_search(const NoiseContext& ctx, const KernelTable& kt, const float* work,
                          const float* unconverted, AllowedNoise& an, ScalefactorSet& sf, int gr,
                          SideInfo& side, const PsyRatio& ratio, int ch, int from_unconverted,
                          float masking_scale);
// The same with the allowed noise from energies computed before.
void start_channel_search(const NoiseContext& ctx, const BandEnergies& en, AllowedNoise& an,
                          ScalefactorSet& sf, int gr, SideInfo& side, const PsyRatio& ratio, int ch,
                          float masking_scale);

// Noise energy of every band measured (the long bands, then the short bands
// window by window), before it is weighed against the allowed noise.
struct BandNoise {
    float v[21 + 36];
    int32_t n = 0;
};
// Lines from `top` on must be zero in work and quantized. `zero`: null, or
// the search's noise of the long bands that quantize to zeros (see
// ZeroBandNoise), which the measurement may read and add to.
void measure_band_noise(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                        const GranuleInfo& gi, int top, BandNoise& out,
                        ZeroBandNoise* zero = nullptr);
// measure_band_noise again when, since `noise` was measured at the same
// step, only the bands with bit k set in `changed` (noise.v[k]) were scaled:
// the lines of the others quantize as before, so their sums are kept.
void remeasure_band_noise(const NoiseContext& ctx, const float* work, const int32_t* quantized,
                          const GranuleInfo& gi, int top, uint64_t changed, BandNoise& noise,
                          ZeroBandNoise* zero = nullptr);
// How much of the weighing a search needs. kAllBands: every band's
// decibels. kOverBands: only the bands above their allowance get theirs, the
// others read 0 dB; over and over_noise are the same as with kAllBands, and
// tot_noise and max_noise keep their sign (above 0 exactly when a band is
// over), which is all a search that amplifies every over band looks at.
enum class NoiseDetail { kAllBands, kOverBands };

NoiseSummary weigh_band_noise(const NoiseContext& ctx, const BandNoise& noise,
                              const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                              int gr, int ch, NoiseDetail detail = NoiseDetail::kAllBands);

// weigh_band_noise when only the bands with bit k of `changed` have a new
// noise or allowed noise since dist was weighed: the others keep theirs.
NoiseSummary reweigh_band_noise(const NoiseContext& ctx, const BandNoise& noise,
                                const GranuleInfo& gi, BandDistortion& dist, const AllowedNoise& an,
                                int gr, int ch, uint64_t changed,
                                NoiseDetail detail = NoiseDetail::kAllBands);

// work and quantized hold channel 1 576 values after channel 0. Noise is
// measured in left/right terms; dist holds the worse of the two channels.
void measure_pair_noise(const NoiseContext& ctx, const KernelTable& kt, const float* work,
                        const int32_t* quantized, const GranuleInfo& gi0, const GranuleInfo& gi1,
                        BandDistortion& dist, const AllowedNoise& an, int gr, NoiseSummary out[2]);

int try_preemphasis(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an, int gr,
                    int ch, SideInfo& side, const BandDistortion& dist);

// How far one amplification takes a band. By default one scalefactor step.
// With max_steps above 1, a band over by more than k * db_per_step dB takes
// k + 1 steps (at most max_steps), but a step past the first never takes the
// scalefactor beyond what the stream's version can code for that band: the
// search gets where single steps would take it in fewer trials.
struct AmplifySteps {
    int32_t max_steps = 1;
    float db_per_step = 0.0f;
    int32_t version = 1;
};

// The largest scalefactor the version codes for a band of the granule's
// block type (long bands, or short bands for block type 2).
int largest_scalefactor(int version, const GranuleInfo& gi, int band);

// Sets bit k of *changed for every band scaled (numbered as BandNoise::v).
// Returns the number of bands scaled.
int amplify_distorted_bands(const NoiseContext& ctx, float* work, float* xrpow, AllowedNoise& an,
                            SideInfo& side, ScalefactorSet& sf, int gr, int ch,
                            const BandDistortion& dist, uint64_t* changed = nullptr,
                            const AmplifySteps& steps = {});

int all_bands_amplified(const ScalefactorSet& sf, const GranuleInfo& gi, int gr, int ch);

// 0 when the scalefactors can be coded (fields of gi set), non-zero when not.
int size_scalefactors_mpeg1(const ScalefactorSet& sf, GranuleInfo& gi, int gr, int ch);
int size_scalefactors_mpeg2(const ScalefactorSet& sf, GranuleInfo& gi, int gr, int ch);

}  // namespace vantrel

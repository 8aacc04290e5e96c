// Constant-bitrate iteration loop, and what the VBR loop shares with it: frame
// preparation, the step-size searches and the single-channel noise shaping.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "model/psy_types.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/abr.h"
#include "quantize/noise.h"
#include "quantize/reservoir.h"

namespace vantrel {

// The step stays inside what the 8-bit global_gain (step + 210) can carry.
constexpr int kMinQuantizerStep = -128;
constexpr int kMaxQuantizerStep = 45;
constexpr int kGlobalGainOffset = 210;
constexpr int kNoFitBits = 100000;

// Read-only views of the encoder's configuration for the loops.
struct QuantizerConfig {
    const EncoderSettings& settings;
    const StreamParams& params;
    const FrameSizeTables& sizes;
};

struct FrameFlags {
    int32_t use_pair_search = 0;      // both channels searched together
    int32_t use_side_reduction = 0;   // bits moved from side to mid
    int32_t convert_to_mid_side = 0;  // work spectrum = mid/side conversion of xr
};

// Bit counts of the trials made on one 3/4-power spectrum, by step. The VBR
// size search quantizes each granule and channel for up to seven budgets,
// every search starting from the same untouched spectrum; what an earlier
// search learnt about a step is not counted again. A slot belongs to the
// exact spectrum bytes, block type, band table and kernels it was filled with.
struct StepTrialMemo {
    static constexpr int kSteps = kMaxQuantizerStep - kMinQuantizerStep + 1;
    alignas(16) float xrpow[kGranuleLines];
    int32_t block_type = -1;  // -1: empty
    int32_t window_switching_flag = 0;
    const BandTable* bands = nullptr;
    quantize_xrpow_fn quantize = nullptr;
    new_choose_table_fn choose = nullptr;
    calc_runlen_count1_fn runlen = nullptr;
    int32_t bits[kSteps];
    // 0 unknown, 1 bits[] is the exact count, 2 the count is at least bits[]
    uint8_t kind[kSteps];
};
struct StepTrialMemos {
    StepTrialMemo slot[4];
    int32_t next = 0;  // slot to reuse next
};

// The searches of one spectrum also meet the same first trial again (the
// same step giving the same values): its band noise is kept.
struct FirstTrialNoise {
    alignas(16) int32_t quantized[kGranuleLines];
    int32_t step = 0;
    BandNoise noise;
};
// What a noise-shaping search takes from its untouched spectrum before the
// first trial, apart from the masking scale: the VBR loop searches the same
// spectrum for several budgets and works these out once.
struct ChannelStart {
    alignas(16) float xrpow[kGranuleLines];
    BandEnergies energies;
    int32_t nonzero = 0;  // non-zero lines
    int32_t top = 0;      // one past the last non-zero line
    static constexpr int kFirstTrials = 8;
    FirstTrialNoise first[kFirstTrials];
    int32_t first_count = 0;
    int32_t first_next = 0;  // entry to reuse next
};

// Rate-control state from encoder start to end.
struct QuantizerState {
    int32_t step_search_start = -30;
    int32_t first_frame = 1;
    NoiseContext noise;
    BitReservoir reservoir;
    FrameFlags flags;
    // Configured low-pass gains, built at the first frame.
    int32_t lowpass_long_first = kGranuleLines;
    int32_t lowpass_short_first = 192;
    float lowpass_long[kGranuleLines] = {};
    float lowpass_short[192] = {};
    StepTrialMemos trials;
    // The VBR loop's prepared spectra, by granule and channel.
    ChannelStart vbr_start[2][2];
    // Each channel's last searched VBR budget (0: none yet), where the next
    // granule's search starts.
    int32_t vbr_last_budget[2] = {0, 0};
    // Average bitrate's steering of the VBR loop (disabled otherwise).
    AbrControl abr;
};

// One channel's state after a noise-shaping trial: its values, scalefactors
// and side fields, kept while the search goes on and put back when chosen.
struct ChannelSnapshot {
    alignas(16) int32_t quantized[kGranuleLines];
    int32_t l[22];
    int32_t s[13][3];
    GranuleInfo gi;
};
void take_snapshot(ChannelSnapshot& t, const int32_t* quantized, const GranuleInfo& gi,
                   const ScalefactorSet& sf, int gr, int ch);
void put_snapshot(const ChannelSnapshot& t, int32_t* quantized, GranuleInfo& gi, ScalefactorSet& sf,
                  int gr, int ch);

// Encoder start: pow43, step search start, first-frame flag, masking scale.
// The reservoir is set up separately by reservoir_init.
void quantizer_init(QuantizerState& q);

// The VBR searches' amplification: a band over by more than 5 dB takes two
// scalefactor steps at once, more than 10 dB three. Measured on music, this
// costs under 0.01 on the quality scale at the same bitrate and saves about a
// tenth of the encoding time.
constexpr int kVbrAmplifyMaxSteps = 3;
constexpr float kVbrAmplifyStepDb = 5.0f;

// Bits of perceptual-entropy bonus per bit of entropy over 750, and the share
// of the side's target a mid/side pair moves to the mid per unit of
// (0.5 - side share); -hq passes its own.
constexpr float kPeBonusSlope = 0.7142857143f;
constexpr float kSideToMid = 0.66f;

void targets_from_pe(const BitReservoir& r, const float pe[2], const SideInfo& side, int gr,
                     int mean_bits, int channels, int target[2], float pe_slope = kPeBonusSlope);
void shift_bits_to_mid(int target[2], float ms_ratio, int mean_bits,
                       float side_to_mid = kSideToMid);

// Binary search of quantizer_step for `desired` Huffman bits; returns the bits
// of the last trial (kNoFitBits when it did not fit).
int search_step_size(QuantizerState& q, const KernelTable& kt, int desired, int32_t* quantized,
                     const float* xrpow, GranuleInfo& gi);
// Raises quantizer_step until the Huffman bits are at most max_bits.
int raise_step_until_fit(const QuantizerState& q, const KernelTable& kt, const float* xrpow,
                         int32_t* quantized, int max_bits, GranuleInfo& gi);

void prepare_channel_start(const QuantizerState& q, const KernelTable& kt, const float* work,
                           const GranuleInfo& gi, ChannelStart& cs);

// Noise-shaping search of one channel; returns the best over count. `start`,
// when given, must have been prepared from the same spectrum as `work` and
// the same block type.
float shape_channel_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                          float* work, int target_bits, NoiseSummary* summary, int search_only,
                          AllowedNoise& an, int32_t* quantized, ScalefactorSet& sf, int gr,
                          SideInfo& side, const PsyRatio& ratio, int ch,
                          ChannelStart* start = nullptr);

// Joint search of a mid/side pair. work, xr and quantized hold both channels
// of the granule, channel 1 576 values after channel 0.
void shape_pair_noise(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      float* work, const float* xr, int mean_bits, AllowedNoise& an,
                      int32_t* quantized, ScalefactorSet& sf, int gr, SideInfo& side,
                      const PsyRatio ratio[2], const float pe[2], float ms_ratio);

// Targets of the two channels of a mid/side pair: half the granule's bits
// each plus the entropy bonus, optionally bits moved from side to mid, capped.
void pair_targets(const BitReservoir& r, const SideInfo& side, int gr, const float pe[2],
                  float ms_ratio, int mean_bits, int side_reduction, int target[2],
                  float pe_slope = kPeBonusSlope, float side_to_mid = kSideToMid);

void pair_is_better(const int flags[2], const int best_over[2], const float best_over_noise[2],
                    const int over[2], const float over_noise[2], int better[2]);

void encode_frame_cbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const float pe[2][2], float ms_ratio[2], float xr[2][2][kGranuleLines],
                      const PsyRatio ratio[2][2], SideInfo& side,
                      int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf);

}  // namespace vantrel

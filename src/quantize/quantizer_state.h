// The quantizer's state from encoder start to end, and the records its
// searches keep while they run: trial memos, prepared spectra, snapshots.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/frame_plan.h"
#include "model/granule.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/abr.h"
#include "quantize/noise.h"
#include "quantize/reservoir.h"
#include "quantize/search_policy.h"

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
    count_long_bits_fn count_long = nullptr;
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
    StepTrialMemos trials;
    // The VBR loop's prepared spectra, by granule and channel.
    ChannelStart vbr_start[2][2];
    // Each channel's last searched VBR budget (0: none yet), where the next
    // granule's search starts.
    int32_t vbr_last_budget[2] = {0, 0};
    // Average bitrate's steering of the VBR loop (disabled otherwise).
    AbrControl abr;
    // How the searches go, chosen once at start (quantizer_choose_policy).
    SearchPolicy policy;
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

}  // namespace vantrel

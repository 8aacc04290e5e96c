// Sample buffers between PCM input and the analysis stages, and the kernels
// that shift each frame into them.
//
// PcmHistory: per channel 632 older samples, then the frame's n new ones
// (32-bit integers); the psychoacoustic model reads it.
// SubbandInput: per channel 32-sample float blocks in time-reversed order,
// newest block at the lowest address; block t of the frame at float
// 1152 - 32*t, the 15 blocks before the frame at 1184..1663. The filterbank
// reads the 512 floats starting at a block as its input vector X[0..511].
//
// Two block layouts exist. Plain: sample k (0 oldest .. 31 newest) of a block
// at float 31 - k. Split: k = 15..31 at 31 - k, k = 0..14 at 17 + k, so that
// the mirrored pairs the filterbank folds sit at equal offsets in the two
// halves of a block. The filterbank variant and the sbd_shiftin variant must
// agree on the layout.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"

namespace vantrel {

inline constexpr int kHistoryLength = 1784;        // ints per channel
inline constexpr int kHistoryKeep = 632;           // samples kept from the previous frame
inline constexpr int kSubbandInputLength = 1664;   // floats per channel
inline constexpr int kSubbandInputHistory = 1184;  // first float of the 480 kept samples
inline constexpr int kRawHistoryLength = 1112;     // samples per channel kept by the fused form

struct PcmHistory {
    alignas(32) std::array<int32_t, 2 * kHistoryLength> data;
};

struct SubbandInput {
    alignas(32) std::array<float, 2 * kSubbandInputLength> data;
};

// The process-wide buffers the frame driver owns.
struct SampleBuffers {
    PcmHistory history;
    SubbandInput subband_input;
    // Raw 16-bit history of the fused shift-in: the newest 1112 input samples,
    // interleaved as the input was (mono uses the first 1112 entries).
    alignas(32) std::array<int16_t, 2 * kRawHistoryLength> raw_history;
};

// Zeroes both channels of the filterbank input (and the fused form's raw
// history, which starts as silence as well). Called once by encoder start.
void sbd_clear(SampleBuffers& buffers);

// frame_shiftin: PCM into the integer history. n is a multiple of 8.
void frame_shiftin_NONE(int32_t* history, const int16_t* pcm, int n, int channels);
void frame_shiftin_MMX(int32_t* history, const int16_t* pcm, int n, int channels);
inline constexpr KernelEntry<frame_shiftin_fn> frame_shiftin_variants[] = {
    {"frame_shiftin_MMX", frame_shiftin_MMX, CPU_MMX},
    {"frame_shiftin_NONE", frame_shiftin_NONE},
};

// sbd_shiftin: the oldest 576 * granules samples of the integer history into
// the float input. C writes the plain layout, SSE and 3DN the split layout.
// Chosen together with the filterbank (filterbank/filterbank.h).
void sbd_shiftin_C(const int32_t* history, float* subband_input, int channels, int granules);
void sbd_shiftin_SSE(const int32_t* history, float* subband_input, int channels, int granules);
void sbd_shiftin_3DN(const int32_t* history, float* subband_input, int channels, int granules);
// Stands in for sbd_shiftin when frame_shiftin_multi has done both steps.
void sbd_shiftin_FUSED(const int32_t* history, float* subband_input, int channels, int granules);

// Both steps in one pass from the raw history; writes full PcmHistory and
// SubbandInput (split layout) contents into the caller's scratch buffers.
void frame_shiftin_multi_SSE(int32_t* history_scratch, const int16_t* pcm, float* float_scratch,
                             int16_t* raw_history, int granules, int channels);

}  // namespace vantrel

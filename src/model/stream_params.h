// Stream parameters derived at encoder start and read by every later stage.
#pragma once

#include <cstdint>

#include "model/lowpass.h"

namespace vantrel {

// Input sampling frequencies accepted: every rate recordings use, and none
// so low or high that resampling would make an absurd stream.
inline constexpr int32_t kMinInputRate = 8000;
inline constexpr int32_t kMaxInputRate = 192000;

// Layer III bitrates in kbit/s by bitrate index (0 is free format), and the
// sampling frequencies by sfreq index, of MPEG-1 and of MPEG-2.
inline constexpr int kLayer3KbpsMpeg1[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                             112, 128, 160, 192, 224, 256, 320};
inline constexpr int kLayer3KbpsMpeg2[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                             64, 80, 96, 112, 128, 144, 160};
inline constexpr int kSampleRatesMpeg1[3] = {44100, 48000, 32000};
inline constexpr int kSampleRatesMpeg2[3] = {22050, 24000, 16000};
// The low-sampling-frequency streams by one index: 0..2 MPEG-2, 3..5 the
// MPEG-2.5 extension (11.025, 12 and 8 kHz), whose header codes the index
// less 3 with the version bits 00. MPEG-2.5 takes the MPEG-2 bitrates up to
// 64 kbit/s.
inline constexpr int kSampleRatesLsf[6] = {22050, 24000, 16000, 11025, 12000, 8000};
inline constexpr int kMpeg25FirstIndex = 3;
inline constexpr int kMpeg25TopBitrateIndex = 8;  // 64 kbit/s
constexpr bool is_mpeg25(int version, int sfreq_index) {
    return version == 0 && sfreq_index >= kMpeg25FirstIndex;
}

enum ChannelMode : int32_t { MODE_STEREO = 0, MODE_JOINT = 1, MODE_DUAL = 2, MODE_MONO = 3 };

struct StreamParams {
    int32_t channels = 0;
    int32_t granules = 0;
    int32_t version = 0;  // 1 MPEG-1, 0 MPEG-2
    int32_t frame_samples = 0;
    int32_t sfreq_index = 0;  // MPEG-1 0..2; MPEG-2 0..2, MPEG-2.5 3..5 (kSampleRatesLsf)
    int32_t input_rate = 0;
    int32_t output_rate = 0;
    int32_t bitrate_kbps = 0;
    int32_t private_bit = 0;
    int32_t mode = 0;
    int32_t copyright_bit = 0;
    int32_t original_bit = 0;
    int32_t emphasis = 0;
    Lowpass lowpass;
};

// Frame length in bits and mean main-data bits per granule, by bitrate index
// 0..14 and padding 0/1.
struct FrameSizeTables {
    int32_t frame_bits[15][2] = {};
    int32_t granule_bits[15][2] = {};
};

}  // namespace vantrel

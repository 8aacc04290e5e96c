// Stream parameters derived at encoder start and read by every later stage.
#pragma once

#include <cstdint>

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

enum ChannelMode : int32_t { MODE_STEREO = 0, MODE_JOINT = 1, MODE_DUAL = 2, MODE_MONO = 3 };

struct StreamParams {
    int32_t channels = 0;
    int32_t granules = 0;
    int32_t version = 0;  // 1 MPEG-1, 0 MPEG-2
    int32_t frame_samples = 0;
    int32_t sfreq_index = 0;
    int32_t input_rate = 0;
    int32_t output_rate = 0;
    int32_t bitrate_kbps = 0;
    int32_t private_bit = 0;
    int32_t mode = 0;
    int32_t copyright_bit = 0;
    int32_t original_bit = 0;
    int32_t emphasis = 0;
};

// Frame length in bits and mean main-data bits per granule, by bitrate index
// 0..14 and padding 0/1.
struct FrameSizeTables {
    int32_t frame_bits[15][2] = {};
    int32_t granule_bits[15][2] = {};
};

}  // namespace vantrel

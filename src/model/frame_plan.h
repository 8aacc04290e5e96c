// The plan of one frame, filled by the frame driver before quantization: the
// block types, the stereo coding and the bit budget. The quantizer codes to it
// and decides none of it.
#pragma once

#include <cstdint>

namespace vantrel {

// How the quantizer codes the two channels, as the stereo choice implies.
struct FrameFlags {
    int32_t use_pair_search = 0;      // both channels searched together
    int32_t use_side_reduction = 0;   // bits moved from side to mid
    int32_t convert_to_mid_side = 0;  // work spectrum = mid/side conversion of xr
};

struct FramePlan {
    int32_t block_type[2][2] = {};  // by granule and channel
    // Stereo: the header's mode_extension (2: mid/side), the side's share of
    // each granule's bits, and the coding that follows from them.
    int32_t mode_extension = 0;
    float ms_ratio[2] = {0.0f, 0.0f};
    // -hq's mid/side frames: the side's share of the pair's perceptual
    // entropy by granule (0 otherwise), which the allocation may follow.
    float side_entropy_share[2] = {0.0f, 0.0f};
    FrameFlags flags;
    // Bit budget. Constant bitrate: the frame's bitrate index, its padding,
    // its length and mean main-data bits per granule, from which the
    // reservoir gives each granule its share. VBR: the range of bitrate
    // indexes the loop chooses from, and the padding.
    int32_t bitrate_index = 0;
    int32_t padding = 0;
    int32_t frame_bits = 0;
    int32_t mean_bits = 0;
    int32_t min_index = 0;
    int32_t max_index = 0;
};

}  // namespace vantrel

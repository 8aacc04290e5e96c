// Parses Layer III frames back, without decoding audio, so tests can check
// header and side-information fields and the main-data (bit reservoir) chain.
//
//   auto walk = vantrel::test::walk_frames(bytes);
//   ASSERT_TRUE(walk.ok) << walk.error;
//   EXPECT_EQ(walk.frames[0].bitrate_kbps, 128);
//   EXPECT_EQ(walk.frames[1].gr[0][0].block_type, 2);
//
// Frames are followed from `start` while a valid header is found; an optional
// leading Xing/Info frame is recognised and kept out of the main-data chain;
// bytes after the last whole frame are reported as trailing (tag bytes).
// `ok` is false on: no frame at `start`, a bad header field (layer, bitrate
// index 0 or 15, sampling index 3), a CRC-protected frame, a change of
// version, rate or channel count, a truncated last frame, or a main-data chain
// fault (main_data_begin pointing before the stream, a frame's main data
// overlapping the previous frame's or running past the end of its own slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

struct WalkedGranule {
    int part2_3_length = 0;
    int big_values = 0;
    int global_gain = 0;
    int scalefac_compress = 0;
    int window_switching_flag = 0;
    int block_type = 0;  // 0 when window_switching_flag is 0
    int mixed_block_flag = 0;
    int table_select[3] = {0, 0, 0};
    int subblock_gain[3] = {0, 0, 0};
    int region0_count = 0;  // as written; 0 for window-switched granules
    int region1_count = 0;
    int preflag = 0;  // MPEG-1 only
    int scalefac_scale = 0;
    int count1table_select = 0;
};

struct WalkedFrame {
    size_t offset = 0;       // byte offset of the header in the input
    int version = 0;         // 1 MPEG-1, 0 MPEG-2 or MPEG-2.5 (ID bit)
    bool mpeg25 = false;     // version bits 00
    int protection_bit = 1;  // 1: no CRC
    int bitrate_index = 0;
    int bitrate_kbps = 0;
    int sfreq_index = 0;
    int sample_rate = 0;
    int padding = 0;
    int private_bit = 0;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_extension = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    int channels = 0;
    int granules = 0;
    int frame_bytes = 0;      // slot length, header included
    int side_info_bytes = 0;  // 17/32 (MPEG-1), 9/17 (MPEG-2)
    bool is_xing = false;     // leading "Xing"/"Info" frame
    int main_data_begin = 0;
    int private_bits = 0;
    int scfsi[2] = {0, 0};  // 4 bits per channel, MPEG-1
    WalkedGranule gr[2][2];
    int main_data_bits = 0;  // sum of part2_3_length
    // Position of this frame's main data in `WalkResult::main_data`, in bits.
    int64_t main_data_start_bit = 0;
};

struct WalkResult {
    bool ok = false;
    std::string error;                // first fault found
    std::vector<WalkedFrame> frames;  // including a leading Xing frame
    bool has_xing = false;
    size_t end_offset = 0;      // just after the last whole frame
    size_t trailing_bytes = 0;  // bytes after the last whole frame
    // Concatenated main-data areas (slot minus header and side information)
    // of every audio frame, in stream order.
    std::vector<uint8_t> main_data;

    size_t audio_frames() const { return frames.size() - (has_xing ? 1 : 0); }
};

WalkResult walk_frames(const uint8_t* data, size_t size, size_t start = 0);
WalkResult walk_frames(const std::vector<uint8_t>& bytes, size_t start = 0);

// Reads `n` (<= 32) bits at bit position `pos` of `bytes`, most significant first.
uint32_t read_bits(const std::vector<uint8_t>& bytes, int64_t pos, int n);

}  // namespace vantrel::test

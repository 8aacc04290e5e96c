// Settings of one encoding, as recorded by encoder_set and read by start.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "model/features.h"
#include "model/tag_set.h"
#include "vantrel/encoder.h"

namespace vantrel {

constexpr int kNameMax = 256;  // file and directory names, NUL included

struct EncoderSettings {
    char input_name[kNameMax] = {};
    int input_is_stdin = 0;
    VantrelSource source = {};
    char output_name[kNameMax] = {};
    VantrelSinkFn sink = nullptr;  // with sink_user; NULL: the named output
    void* sink_user = nullptr;
    int sink_takes_header = 1;
    char output_dir[kNameMax] = {};
    int mode = -1;  // -1 auto, 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int ms_forced = 0;
    // -hq where the automatic rule would force mid/side (set at start): each
    // frame is coded both ways and the one with less audible noise kept.
    int ms_by_trial = 0;
    int bitrate_kbps = -1;
    int input_rate = -1;
    int output_rate = -1;
    int raw_offset = -1;
    int psycho_off = 0;
    int high_quality = 0;  // -hq: slower noise allocation
    int lowpass = -1;
    CpuFeatures features = 0;
    std::vector<uint8_t> id3_tag;
    int emphasis = 0;
    int vbr = 0;
    int vbr_quality = -1;
    int vbr_min_index = -1;
    int vbr_max_index = -1;
    int vbr_min_kbps = -1;  // -vb bounds in kbit/s (-1: none), looked up at start
    int vbr_max_kbps = -1;
    int abr_kbps = 0;  // -abr: VBR steered to this mean (0: none)
    // The constant bitrate whose low-pass template an average bitrate
    // takes (set at start).
    int abr_cutoff_index = 0;
    int byte_swap = 0;
    int raw_8bit = 0;
    int raw_mono = 0;
    int raw_towns = 0;
    int riff_type = 0;
    std::vector<uint8_t> riff_info;
    int verify_overwrite = 0;
    float lowpass_start = -1.0f;
    float lowpass_stop = -1.0f;
    float ms_threshold = 0.7f;
    float ms_default_ratio = 0.0f;
    int64_t input_bytes = -1;  // -1 unlimited, -2 taken from the input at start
    int flush_each_frame = 0;
    int original_bit = 1;
    int copyright_bit = 0;
    int private_bit = 0;
    int no_input_tags = 0;  // 1: the input's own tags are not carried over
    int replaygain = 0;     // 1: the stream's ReplayGain is measured and written
    const VantrelLoudness* replaygain_album = nullptr;      // the caller's album, if any
    const volatile sig_atomic_t* interrupt_flag = nullptr;  // caller's; nonzero: interrupted

    // Tags: an ID3v2 tag before the stream when any field is given, an
    // ID3v1.1 tag at its very end on request.
    TagSet tags;
    int id3v2_version = 4;  // 3 for players that cannot read 2.4
    int id3v1 = 0;
};

}  // namespace vantrel

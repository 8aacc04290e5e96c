// RIFF/WAVE (MPEG Layer-3 wave format) and RIFF/RMP3 containers around the
// stream, and the LIST/INFO chunk of caller entries.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

constexpr int kRiffWaveHeaderBytes = 70;
constexpr int kRiffRmp3HeaderBytes = 20;

struct RiffFields {
    int riff_type = 1;         // 1 RIFF/WAVE, 2 RIFF/RMP3
    uint64_t file_length = 0;  // after the pad byte
    uint64_t data_length = 0;  // stream bytes after the reserved header
    uint64_t info_length = 0;  // packed INFO entries, 0 for none
    int channels = 2;
    int output_rate = 44100;
    int vbr = 0;
    int bitrate_kbps = 128;
    uint64_t sample_frames = 0;  // samples per channel in the stream
};

std::vector<uint8_t> build_riff_header(const RiffFields& f);
std::vector<uint8_t> build_list_info(const std::vector<uint8_t>& entries);

}  // namespace vantrel

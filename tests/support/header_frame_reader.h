// Reads the header frame of a stream back as a player would: the ID3v2 tag
// it follows, the "Xing"/"Info" fields, the seek table and the gapless
// extension, with both of the extension's checksums recomputed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// Bytes of the ID3v2 tag at the start of `file` (header and footer
// included), 0 when there is none.
size_t id3v2_length(const std::vector<uint8_t>& file);

struct HeaderFrameView {
    bool found = false;      // a header frame starts right after any ID3v2 tag
    int padding_bit = 0;     // the frame's padding bit
    std::string error;       // why not, or the first inconsistency found
    size_t offset = 0;       // where the header frame starts in the file
    size_t frame_bytes = 0;  // its length by its own header
    int version = 0;         // 1 MPEG-1, 2 MPEG-2
    int bitrate_kbps = 0;
    int sample_rate = 0;
    int channels = 0;
    std::string tag;  // "Xing" or "Info"
    uint32_t flags = 0;
    uint32_t frames = 0;
    uint32_t bytes = 0;
    uint8_t toc[100] = {};
    uint32_t quality = 0;
    size_t fields_end = 0;  // frame bytes up to the end of the fields the flags name
    // Extension (present when `encoder` is not empty).
    std::string encoder;  // nine bytes
    int revision = 0, vbr_method = 0;
    int lowpass_hz = 0;
    int min_bitrate_kbps = 0;
    int delay = 0, padding = 0;
    int stereo_mode = 0, source_rate_code = 0;
    uint32_t music_length = 0;
    uint16_t music_crc = 0, tag_crc = 0;
    bool tag_crc_ok = false;    // over the frame up to the tag checksum
    bool music_crc_ok = false;  // over the audio frames the byte count covers
};

HeaderFrameView read_header_frame(const std::vector<uint8_t>& file);

// CRC-16, polynomial 0x8005 taken least significant bit first, start 0.
uint16_t crc16_lsb_first(const uint8_t* p, size_t n, uint16_t crc = 0);

}  // namespace vantrel::test

/*
 * Compares the sizes and counts stored in an output file's headers with what walking its frames
 * finds. Each check returns at the first mismatch with a text that names it, and an empty string
 * means agreement. The order matters: later comparisons use the walk result or offsets that
 * earlier ones have confirmed. The RIFF check also hands out the contained stream, so a caller can
 * pass it on to the VBR header check.
 */
#include "support/containers.h"

#include <cstring>

#include "support/frame_walker.h"
#include "support/header_frame_reader.h"

namespace vantrel::test {

namespace {

// The caller makes sure that four bytes exist at `at`. The bytes 00 00 01 02 read as 258 here and
// as 33619968 in the little-endian version.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace

std::string vbr_header_fault(const std::vector<uint8_t>& stream) {
    const WalkResult w = walk_frames(stream);
    if (!w.ok) return "frames: " + w.error;
    if (!w.has_xing) return "no VBR header frame";
    // The tag follows the 4-byte frame header and the side information: 4 + 32 = 36 for MPEG-1
    // stereo. From there the frame count is at 8 and the byte count at 12, after tag and flags.
    const size_t at = 4 + size_t(w.frames[0].side_info_bytes);
    // Offset 120 is where the optional fields end: 16 bytes up to the byte count, 100 of seek
    // table and 4 of quality.
    if (std::memcmp(stream.data() + at, "Xing", 4) != 0) return "no Xing tag";
    // A plain stream's frame carries the gapless extension in place of the marker.
    if (std::memcmp(stream.data() + at + 120, "VEDO", 4) != 0) return header_frame_fault(stream);
    if (be32(stream, at + 8) != w.audio_frames())
        return "frame count " + std::to_string(be32(stream, at + 8)) + " for " +
               std::to_string(w.audio_frames()) + " frames";
    // The byte count includes the header frame itself, while the frame count leaves it out.
    if (be32(stream, at + 12) != stream.size())
        return "byte count " + std::to_string(be32(stream, at + 12)) + " for " +
               std::to_string(stream.size()) + " bytes";
    return "";
}

std::string header_frame_fault(const std::vector<uint8_t>& file, int64_t samples) {
    const HeaderFrameView v = read_header_frame(file);
    if (!v.found || !v.error.empty()) return "header frame: " + v.error;
    // Starts at the header frame, so a tag before it counts neither as frames nor as bytes.
    const WalkResult w = walk_frames(file, v.offset);
    if (!w.ok) return "frames: " + w.error;
    if (!w.has_xing) return "the walker sees no header frame";
    if (v.frames != w.audio_frames())
        return "frame count " + std::to_string(v.frames) + " for " +
               std::to_string(w.audio_frames()) + " frames";
    if (v.bytes != w.end_offset - v.offset)
        return "byte count " + std::to_string(v.bytes) + " for " +
               std::to_string(w.end_offset - v.offset) + " bytes of frames";
    if (v.encoder.compare(0, 7, "Vantrel") != 0) return "encoder string '" + v.encoder + "'";
    if (v.music_length != v.bytes) return "music length " + std::to_string(v.music_length);
    if (!v.tag_crc_ok) return "tag checksum";
    if (!v.music_crc_ok) return "music checksum";
    // A reader adds its own 529 samples of decoder delay to both.
    if (v.delay != 1689 - 529) return "delay " + std::to_string(v.delay);
    // Padding fills the last frame. 44100 samples in 40 frames of 1152 give 46080 - 1160 - 44100 =
    // 820.
    const int64_t spf = int64_t(w.frames.back().granules) * 576;
    if (samples >= 0 && v.padding != int64_t(v.frames) * spf - v.delay - samples)
        return "padding " + std::to_string(v.padding) + " for " + std::to_string(samples) +
               " samples in " + std::to_string(v.frames) + " frames";
    return "";
}

// Reads at fixed offsets, which hold only for the 70-byte header: fact count at 58, data length at
// 66. `stream` is left untouched when a size check fails.
std::string riff_wave_fault(const std::vector<uint8_t>& file, std::vector<uint8_t>& stream,
                            bool count_samples) {
    constexpr size_t kHeader = 70;
    if (file.size() < kHeader + 4) return "too short";
    if (std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return "no RIFF/WAVE header";
    // The RIFF length does not count its own 8 bytes of identifier and length.
    if (le32(file, 4) != file.size() - 8) return "RIFF length";
    if (file.size() % 2) return "odd file length";
    const uint32_t data = le32(file, 66);
    // An odd data length is followed by one pad byte that it does not count: 417 bytes of data
    // make a file of 70 + 418 = 488. The copy below leaves the pad byte out.
    if (data != file.size() - kHeader && !(data % 2 && data + 1 == file.size() - kHeader))
        return "data length " + std::to_string(data) + " in a file of " +
               std::to_string(file.size());
    stream.assign(file.begin() + kHeader, file.begin() + long(kHeader + data));
    const WalkResult w = walk_frames(stream);
    if (!w.ok) return "frames: " + w.error;
    if (w.trailing_bytes) return "junk after the frames";
    const uint32_t samples = le32(file, 58);
    // Counts samples per channel and skips the header frame: 10 audio frames of two granules give
    // 11520.
    if (count_samples && samples != w.audio_frames() * size_t(w.frames.back().granules) * 576)
        return "fact sample count " + std::to_string(samples) + " for " +
               std::to_string(w.audio_frames()) + " frames";
    return "";
}

}  // namespace vantrel::test

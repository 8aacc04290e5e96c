// Checks of a finished output file's headers against the stream it holds:
// the VBR header's counts and the RIFF container's sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// A VBR stream (44.1/48 kHz MPEG-1 stereo): "" when it starts with a header
// frame whose frame count is the number of audio frames after it and whose
// byte count is the stream's length (the data of a RIFF container), or, for a
// plain stream, when header_frame_fault finds nothing wrong; otherwise what
// is wrong.
std::string vbr_header_fault(const std::vector<uint8_t>& stream);

// A plain stream file, tags included: "" when its header frame follows any
// ID3v2 tag, counts the audio frames after it, states the bytes of the header
// frame and audio frames only, and carries the encoder's delay and the
// padding of `samples` input samples (unchecked when negative) with both
// checksums right; otherwise what is wrong.
std::string header_frame_fault(const std::vector<uint8_t>& file, int64_t samples = -1);

// A RIFF/WAVE file of 70 header bytes: "" when the RIFF length and the data
// length (before a pad byte) match the file, the data holds whole frames and,
// with `count_samples`, the fact sample count is that of the frames present;
// else what is wrong. `stream` receives the data chunk.
std::string riff_wave_fault(const std::vector<uint8_t>& file, std::vector<uint8_t>& stream,
                            bool count_samples);

}  // namespace vantrel::test

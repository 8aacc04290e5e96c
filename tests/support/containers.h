// Checks of a finished output file's headers against the stream it holds:
// the VBR header's counts and the RIFF container's sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// A plain VBR stream (44.1/48 kHz MPEG-1 stereo): "" when it starts with a
// header frame whose frame count is the number of audio frames after it and
// whose byte count is the stream's length; otherwise what is wrong.
std::string vbr_header_fault(const std::vector<uint8_t>& stream);

// A RIFF/WAVE file of 70 header bytes: "" when the RIFF length and the data
// length (before a pad byte) match the file, the data holds whole frames and,
// with `count_samples`, the fact sample count is that of the frames present;
// else what is wrong. `stream` receives the data chunk.
std::string riff_wave_fault(const std::vector<uint8_t>& file, std::vector<uint8_t>& stream,
                            bool count_samples);

}  // namespace vantrel::test

// Small valid picture files for cover tests, built byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::test {

// An RGB PNG of width x height pixels (a gradient), with `filler` bytes in a
// private ancillary chunk that decoders skip, for covers of any size.
std::vector<uint8_t> png_image(int width, int height, size_t filler = 0);

}  // namespace vantrel::test

// Types the psychoacoustic model shares with the rest of the encoder.
#pragma once

#include <cstdint>

namespace vantrel {

enum BlockType : int32_t { NORM = 0, START = 1, SHORT = 2, STOP = 3 };

// Threshold-to-energy ratio per scalefactor band.
struct PsyRatio {
    float l[21];
    float s[12][3];
};

// (H[k], H[N-k]) of a Hartley spectrum.
struct SpecPair {
    float a;
    float b;
};

}  // namespace vantrel

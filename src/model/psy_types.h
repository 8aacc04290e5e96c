// Types the psychoacoustic model shares with the rest of the encoder.
#pragma once

#include <cstdint>

namespace vantrel {

enum BlockType : int32_t { NORM = 0, START = 1, SHORT = 2, STOP = 3 };

// Threshold-to-energy ratio per scalefactor band, and the energy of each long
// band as the analysis measured it (its own spectrum's scale, not the
// quantizer's): next to a strong tone a band's transform lines hold the
// tone's leakage, which the analysis's window keeps out.
struct PsyRatio {
    float l[21];
    float s[12][3];
    float energy_l[21];
};

// (H[k], H[N-k]) of a Hartley spectrum.
struct SpecPair {
    float a;
    float b;
};

}  // namespace vantrel

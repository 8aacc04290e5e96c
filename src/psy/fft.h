// Hartley and windowed FFT kernels of the psychoacoustic model. Every
// variant has the type of its family in cpu/kernel_table.h.
#pragma once

#include <cstdint>

#include "cpu/variants.h"
#include "model/psy_types.h"

namespace vantrel {

// fht_cos[k] = cos(pi / 2^(k+1)), fht_sin[k] = sin(pi / 2^(k+1)).
extern const float fht_cos[16];
extern const float fht_sin[16];
// Entry k-1 = 2 + trailing zero bits of k (k = 1..255); entry 255 = 10.
extern const uint8_t bitrev_steps[256];
// Entry k = bitrev10(4 (k + 1)) (k = 0..62); entry 63 = 0.
extern const uint32_t bitrev_bases[64];

constexpr float kEnergyFloor = 0.0005f;
constexpr float kFloorPair = 0.02236068f;     // sqrt of the floor
constexpr float kFloorPair3DN = 0.022360669f;

}  // namespace vantrel

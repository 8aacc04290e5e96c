// The per-frame encoding driver.
#pragma once

#include <cstdint>

namespace vantrel {

struct Encoder;

struct DriverState {
    float frac_bytes = 0;     // fractional part of the mean frame length in bytes
    float slot_lag = 0;       // padding accumulator
    int32_t check_ms = 0;     // mid/side decisions are made
    uint64_t xing_position = 0;
    int64_t frames_done = 0;
};

// Encodes one frame: 0, or -1 at the end of input (nothing written).
int encode_one_frame(Encoder& e);

}  // namespace vantrel

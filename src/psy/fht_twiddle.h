// Precomputed rotation rows of the vector Hartley transforms: for the stage
// with quarter size k1 and i = 0 .. k1/2 - 1, (c1, s1) = (cos, sin)(pi i / 2k1)
// and (c2, s2) the double angle.
#pragma once

namespace vantrel {

struct FhtTwiddles {
    // Offsets of the stages k1 = 4, 16, 64, 256 in the rows.
    static constexpr int kOffset[4] = {0, 2, 10, 42};
    alignas(16) float c1[172];
    alignas(16) float s1[172];
    alignas(16) float c2[172];
    alignas(16) float s2[172];
};

const FhtTwiddles& fht_twiddles();

}  // namespace vantrel

// std::fmin and std::fmax without the call into the C library that the
// compiler makes for them: the smaller (larger) value, the second of two that
// compare equal (so +0 for min_of(-0, +0) and -0 for min_of(+0, -0)), the
// other of a number and a non-number, and x + y for two non-numbers, as the
// C library's forms give on x86-64.
#pragma once

namespace vantrel {

inline float min_of(float x, float y) {
    if (x == x && y == y) return x < y ? x : y;
    if (x != x && y != y) return x + y;
    return x != x ? y : x;
}

inline float max_of(float x, float y) {
    if (x == x && y == y) return x > y ? x : y;
    if (x != x && y != y) return x + y;
    return x != x ? y : x;
}

}  // namespace vantrel

// Two single-precision lanes, the register model of the 3DNow! variants,
// written as portable code so they run and can be tested anywhere.
#pragma once

namespace vantrel {

struct Lanes2 {
    float lo;
    float hi;
};

inline Lanes2 load2(const float* p) {
    return {p[0], p[1]};
}
inline void store2(float* p, Lanes2 v) {
    p[0] = v.lo;
    p[1] = v.hi;
}
inline Lanes2 operator+(Lanes2 a, Lanes2 b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
inline Lanes2 operator-(Lanes2 a, Lanes2 b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
inline Lanes2 operator*(Lanes2 a, Lanes2 b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
// Horizontal accumulate of two registers: (a.lo + a.hi, b.lo + b.hi).
inline Lanes2 hacc(Lanes2 a, Lanes2 b) {
    return {a.lo + a.hi, b.lo + b.hi};
}

}  // namespace vantrel

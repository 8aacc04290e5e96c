// Unpredictability of one spectral line: the distance between the line's
// complex value and its polar extrapolation from the two previous values
// (magnitude 2 r1 - r2, phase 2 phi1 - phi2), relative to rn + |2 r1 - r2|.
// Values are Hartley pairs (a, b) = (H[k], H[N-k]); den1 is r1 squared.
#pragma once

#include <cmath>

namespace vantrel {

inline float unpredictability(float an, float bn, float rn, float a1, float b1, float r1,
                              float den1, float a2, float b2, float r2) {
    float re = 1.0f, im = 0.0f, den = 1.0f;
    if (r1 != 0.0f) {
        re = a1 * b1;
        im = (a1 * a1 - b1 * b1) * 0.5f;
        den = den1;
    }
    if (r2 != 0.0f) {
        const float t2 = (im + re) * (a2 + b2) * 0.5f;
        const float t1 = -a2 * re + t2;
        re = -b2 * im + t2;
        im = t1;
        den = den * r2;
    }
    const float p = 2.0f * r1 - r2;
    if (den != 0.0f) {
        re = re * p / den;
        im = im * p / den;
    } else {
        re = im = 0.0f;  // only reachable with a zero magnitude that is not exactly 0
    }
    const float d = rn + std::fabs(p);
    if (d == 0.0f) return 0.0f;
    const float x = (an + bn) * 0.5f - re;
    const float y = (an - bn) * 0.5f - im;
    return std::sqrt(x * x + y * y) / d;
}

}  // namespace vantrel

// Unpredictability of one spectral line: the distance between the line's
// complex value and its polar extrapolation from the two previous values
// (magnitude 2 r1 - r2, phase 2 phi1 - phi2), relative to rn + |2 r1 - r2|.
// Values are Hartley pairs (a, b) = (H[k], H[N-k]); den1 is r1 squared.
#pragma once

#include <cmath>

namespace vantrel {

// The polar extrapolation itself: (re, im) before the scaling by p / den.
struct LinePrediction {
    float re, im, den, p;
};

inline LinePrediction predict_line(float a1, float b1, float r1, float den1, float a2, float b2,
                                   float r2) {
    LinePrediction q{1.0f, 0.0f, 1.0f, 0.0f};
    if (r1 != 0.0f) {
        q.re = a1 * b1;
        q.im = (a1 * a1 - b1 * b1) * 0.5f;
        q.den = den1;
    }
    if (r2 != 0.0f) {
        const float t2 = (q.im + q.re) * (a2 + b2) * 0.5f;
        const float t1 = -a2 * q.re + t2;
        q.re = -b2 * q.im + t2;
        q.im = t1;
        q.den = q.den * r2;
    }
    q.p = 2.0f * r1 - r2;
    return q;
}

inline float unpredictability(float an, float bn, float rn, float a1, float b1, float r1,
                              float den1, float a2, float b2, float r2) {
    const LinePrediction q = predict_line(a1, b1, r1, den1, a2, b2, r2);
    float re = q.re, im = q.im;
    const float p = q.p;
    if (q.den != 0.0f) {
        re = re * p / q.den;
        im = im * p / q.den;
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

// Float samples at full scale +-1.0 to the 16-bit samples the encoder works
// in: scaled by 32768, rounded to nearest (halves up) and clipped, never
// wrapped, so a source louder than full scale saturates (infinity too). NaN
// is silence. Files, the resampler's output and pushed floats all go
// through this one rule.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel {

inline int16_t float_to_s16(float v) {
    if (std::isnan(v)) return 0;
    const float s = std::floor(v * 32768.0f + 0.5f);
    return int16_t(std::clamp(s, -32768.0f, 32767.0f));
}

}  // namespace vantrel

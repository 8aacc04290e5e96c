// The stream's low-pass, derived once at start: the spectrum cut, the header
// frame's low-pass field and the -debug report all read this one record.
#pragma once

#include <cstdint>

#include "model/granule.h"

namespace vantrel {

constexpr int kShortWindowLines = kGranuleLines / 3;  // lines of one window of a short block

enum LowpassShape : int32_t {
    LOWPASS_NONE = 0,  // every line is coded
    LOWPASS_FADE = 1,  // a cosine fade-out over lines, then nothing
    LOWPASS_CUT = 2,   // nothing from a line up
};

struct Lowpass {
    int32_t shape = LOWPASS_NONE;
    // At the output rate: where the fade-out starts, where it is at half power
    // (what the header frame's low-pass field says) and the edge from which
    // nothing is coded; the three are one for a cut. 0: the whole band is coded.
    int32_t fade_hz = 0;
    int32_t cutoff_hz = 0;
    int32_t edge_hz = 0;
    // The first line a long block loses or fades, and the same line of each
    // window of a short block (short spectra hold window w of line j at 3j + w).
    int32_t long_first = kGranuleLines;
    int32_t short_first = kShortWindowLines;
    // A fade's gains by line, from the first line up (0 above the edge).
    float long_gain[kGranuleLines] = {};
    float short_gain[kShortWindowLines] = {};
};

}  // namespace vantrel

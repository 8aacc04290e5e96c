// sbd_shiftin of the 3DNow! family, as portable code: split layout, samples
// converted two at a time, and the history copy of 496 floats whose first 16
// are overwritten again by block 0.
#include <cstring>

#include "input/shiftin.h"
#include "model/granule.h"

namespace vantrel {

void sbd_shiftin_3DN(const int32_t* history, float* subband_input, int channels, int granules) {
    const int slots = 18 * granules;
    for (int ch = 0; ch < channels; ++ch) {
        float* b = subband_input + ch * kSubbandInputLength;
        const int32_t* h = history + ch * kHistoryLength;
        std::memmove(b + 1168, b + 1168 - kGranuleLines * granules, sizeof(float) * 496);
        for (int t = 0; t < slots; ++t) {
            float* blk = b + 1152 - 32 * t;
            const int32_t* s = h + 32 * t;
            for (int k = 0; k < 15; ++k) blk[17 + k] = static_cast<float>(s[k]);
            for (int k = 15; k < 32; ++k) blk[31 - k] = static_cast<float>(s[k]);
        }
    }
}

}  // namespace vantrel

// Portable shift-in: scalar moves, plain block layout.
#include <cstring>

#include "input/shiftin.h"
#include "model/granule.h"

namespace vantrel {

void sbd_clear(SampleBuffers& buffers) {
    buffers.subband_input.data.fill(0.0f);
    buffers.raw_history.fill(0);
}

void frame_shiftin_NONE(int32_t* history, const int16_t* pcm, int n, int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        int32_t* h = history + ch * kHistoryLength;
        // Source and destination overlap when n < 632; memmove copes.
        std::memmove(h, h + n, sizeof(int32_t) * kHistoryKeep);
        int32_t* dst = h + kHistoryKeep;
        const int16_t* src = pcm + ch;
        // Stepping by channels picks one channel out of the interleaved input: in stereo, ch 1
        // reads pcm[1], pcm[3], pcm[5].
        for (int k = 0; k < n; ++k) dst[k] = src[k * channels];
    }
}

void sbd_shiftin_C(const int32_t* history, float* subband_input, int channels, int granules) {
    const int slots = 18 * granules;
    for (int ch = 0; ch < channels; ++ch) {
        float* b = subband_input + ch * kSubbandInputLength;
        const int32_t* h = history + ch * kHistoryLength;
        // The newest 15 blocks of the previous frame become history. With two granules they start
        // at float 32, with one at 608. This has to precede the loop below, which overwrites those
        // floats.
        std::memmove(b + kSubbandInputHistory, b + 1152 - kGranuleLines * granules + 32,
                     sizeof(float) * 480);
        for (int t = 0; t < slots; ++t) {
            float* blk = b + 1152 - 32 * t;
            const int32_t* s = h + 32 * t;
            for (int k = 0; k < 32; ++k) blk[31 - k] = static_cast<float>(s[k]);
        }
    }
}

// Empty on purpose: the fused kernel has already filled the float buffer, and writing here would
// replace its result.
void sbd_shiftin_FUSED(const int32_t*, float*, int, int) {}

}  // namespace vantrel

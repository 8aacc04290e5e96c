// Vector shift-in into the split block layout, and the fused form that
// rebuilds both buffers each frame from a raw 16-bit history.
#include <cstring>

#include "input/shiftin.h"
#include "model/granule.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

#if defined(__SSE2__)

// Turns lanes (a, b, c, d) into (d, c, b, a), which gives the newest-first order of the lower half
// of a block.
inline __m128 reversed(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

inline __m128 to_float(const int32_t* s) {
    return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

// 32 samples (oldest first) into one split-layout block: floats 0..16 hold
// samples 31..15, floats 17..31 samples 0..14.
inline void store_block_split(const int32_t* s, float* blk) {
    // f0 holds s0..s3 and f3 holds s12..s15; both are needed for the vector at float 16, where the
    // reversed and forward halves meet.
    const __m128 f0 = to_float(s);
    const __m128 f3 = to_float(s + 12);
    _mm_storeu_ps(blk + 0, reversed(to_float(s + 28)));
    _mm_storeu_ps(blk + 4, reversed(to_float(s + 24)));
    _mm_storeu_ps(blk + 8, reversed(to_float(s + 20)));
    _mm_storeu_ps(blk + 12, reversed(to_float(s + 16)));
    // (s15, s0, s1, s2)
    const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(f0), 4));
    // The byte shift moves s0..s2 up one lane and leaves lane 0 free; move_ss then fills it with
    // s15, broadcast from f3.
    _mm_storeu_ps(blk + 16, _mm_move_ss(shifted, _mm_shuffle_ps(f3, f3, _MM_SHUFFLE(3, 3, 3, 3))));
    // From here the source offset is the float offset minus 17, so s3 lands at float 20 and s14 at
    // float 31.
    _mm_storeu_ps(blk + 20, to_float(s + 3));
    _mm_storeu_ps(blk + 24, to_float(s + 7));
    _mm_storeu_ps(blk + 28, to_float(s + 11));
}

// count 16-bit samples per channel (a multiple of 8) into 32-bit channels.
void widen(const int16_t* src, int count, int channels, int32_t* d0, int32_t* d1) {
    if (channels == 1) {
        for (int k = 0; k < count; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            // Unpacking v with itself puts each sample in both halves of a 32-bit lane, and the
            // arithmetic shift keeps the upper copy with its sign: 0xFFFE becomes 0xFFFEFFFE, then
            // -2.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k),
                             _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k + 4),
                             _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
        }
        return;
    }
    for (int k = 0; k < count; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
        // The left sample sits in the low half, so it goes up first to bring its sign bit to the
        // top; the right one needs only the shift down.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k),
                         _mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + k), _mm_srai_epi32(v, 16));
    }
}

#else

inline void store_block_split(const int32_t* s, float* blk) {
    for (int k = 0; k < 15; ++k) blk[17 + k] = static_cast<float>(s[k]);
    for (int k = 15; k < 32; ++k) blk[31 - k] = static_cast<float>(s[k]);
}

void widen(const int16_t* src, int count, int channels, int32_t* d0, int32_t* d1) {
    for (int k = 0; k < count; ++k) {
        d0[k] = src[k * channels];
        // d1 is written for stereo only, as in the vector form.
        if (channels == 2) d1[k] = src[k * channels + 1];
    }
}

#endif

}  // namespace

void sbd_shiftin_SSE(const int32_t* history, float* subband_input, int channels, int granules) {
    const int slots = 18 * granules;
    for (int ch = 0; ch < channels; ++ch) {
        float* b = subband_input + ch * kSubbandInputLength;
        const int32_t* h = history + ch * kHistoryLength;
        // The distance moved is a whole number of 32-float blocks, so the split order inside each
        // block survives. It runs before the loop because the new blocks cover the source.
        std::memmove(b + kSubbandInputHistory, b + 1152 - kGranuleLines * granules + 32,
                     sizeof(float) * 480);
        for (int t = 0; t < slots; ++t) store_block_split(h + 32 * t, b + 1152 - 32 * t);
    }
}

void frame_shiftin_multi_SSE(int32_t* history_scratch, const int16_t* pcm, float* float_scratch,
                             int16_t* raw_history, int granules, int channels) {
    const int n = kGranuleLines * granules;
    // The raw history is the input just before this frame: its first 480
    // samples are the filterbank's history, the other 632 the integer history.
    alignas(16) int32_t older[2][480];
    int32_t* h0 = history_scratch;
    int32_t* h1 = history_scratch + kHistoryLength;
    // 480 and 632 samples add up to the 1112 kept per channel. In mono the second destination is
    // passed but not touched.
    widen(raw_history, 480, channels, older[0], older[1]);
    widen(raw_history + 480 * channels, kHistoryKeep, channels, h0, h1);
    widen(pcm, n, channels, h0 + kHistoryKeep, h1 + kHistoryKeep);
    for (int ch = 0; ch < channels; ++ch) {
        float* b = float_scratch + ch * kSubbandInputLength;
        const int32_t* h = history_scratch + ch * kHistoryLength;
        // j = 0 takes samples 448..479, the newest of the older ones, to float 1184; j = 14 takes
        // samples 0..31 to float 1632.
        for (int j = 0; j < 15; ++j)
            store_block_split(older[ch] + 480 - 32 * (j + 1), b + kSubbandInputHistory + 32 * j);
        for (int t = 0; t < 18 * granules; ++t) store_block_split(h + 32 * t, b + 1152 - 32 * t);
    }
    // Keep the newest 1112 input samples.
    const size_t sample = sizeof(int16_t) * channels;
    // Two granules bring 1152 samples, so the first 40 are skipped and nothing old remains. One
    // granule brings 576, so 536 old samples stay in front of them.
    if (n >= kRawHistoryLength) {
        std::memcpy(raw_history, pcm + (n - kRawHistoryLength) * channels,
                    kRawHistoryLength * sample);
    } else {
        // The old samples must move down before the copy below, which writes over part of where
        // they were.
        std::memmove(raw_history, raw_history + n * channels, (kRawHistoryLength - n) * sample);
        std::memcpy(raw_history + (kRawHistoryLength - n) * channels, pcm, n * sample);
    }
}

}  // namespace vantrel

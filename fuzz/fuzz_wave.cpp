// Fuzz target: the WAVE reader. The input is a file image behind one leading
// byte that picks the reading settings (byte budget, byte order, the 8-bit
// sign-and-magnitude form, an output rate for the resampler, downmix). Every
// accepted header is followed by reading the samples to the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "input/pcm_input.h"

namespace {

constexpr int kOutputRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Frame reads are bounded so that an extreme rate ratio cannot make one
// input run for minutes; the bound is far above what a fuzz input can fill
// at sane ratios.
constexpr int kMaxFrames = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (f == nullptr) {
        if (size == 1) return 0;  // fmemopen refuses an empty buffer
        std::abort();
    }

    PcmInput in;
    in.owned.reset(f);
    in.file = f;
    in.kind = InputKind::file;

    const WaveHeader h = parse_wave_header(f);
    if (!h.accepted) return 0;
    if (h.data_size == 0) std::abort();  // refused by contract
    if (h.channels != 1 && h.channels != 2) std::abort();
    if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) std::abort();
    if (h.rate <= 0) std::abort();

    in.bits = h.bits;
    in.data_left = h.data_size == kStreamedDataSize ? kUnlimited : int64_t(h.data_size);
    in.byte_swap = flags & 1;
    in.raw_towns = (flags >> 1) & 1;
    if (flags & 4) in.budget = int64_t(flags) * 37;  // ends inside a sample as often as not

    const int channels = (flags & 8) ? 1 : 2;
    const int downmix = channels == 1 && h.channels == 2 && (flags & 16) ? 1 : 0;
    const int out_rate =
        (flags & 32) ? kOutputRates[((flags >> 6) | (flags & 1) << 2) % 9] : h.rate;
    const int frame_samples = out_rate >= 32000 ? 1152 : 576;
    if (resampler_init(in.rs, h.rate, out_rate, h.channels == 1 ? 1 : 2) != 1) std::abort();
    pcm_input_set_frame(in, frame_samples, channels, downmix);

    int16_t frame[kMaxFrameSamples];
    bool ended = false;
    for (int n = 0; n < kMaxFrames && !ended; ++n) {
        const int got = read_frame_pcm(in, frame);
        if (got < 0 || got > kMaxFrameSamples) std::abort();
        ended = got == 0;
    }
    // Once the end was reported it stays reported.
    if (ended && read_frame_pcm(in, frame) != 0) std::abort();
    pcm_input_close(in);
    return 0;
}

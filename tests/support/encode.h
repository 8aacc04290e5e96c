// Runs the encoder in-process on PCM held in memory and collects the output
// through a caller sink, so round-trip tests need no files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vantrel/encoder.h"

namespace vantrel::test {

struct EncodeResult {
    int start_status = -1;
    int end_status = -1;     // status of the last encoder_encode_frame
    int frames_encoded = 0;  // frames reported by the frame loop
    int total_frames = -1;   // INFO_TOTAL_FRAMES
    int output_rate = 0;     // INFO_OUTPUT_RATE
    int frame_samples = 0;   // INFO_FRAME_SAMPLES
    // Read at the end of the stream.
    int encoder_delay = -1;        // INFO_ENCODER_DELAY
    int end_padding = -1;          // INFO_END_PADDING
    int64_t samples_encoded = -1;  // INFO_SAMPLES_ENCODED
    int input_complete = -1;       // INFO_INPUT_COMPLETE
    int final_total_frames = -1;   // INFO_TOTAL_FRAMES after the end
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> header_frame;  // handed over at the end by a type-3 sink
};

// Encodes interleaved 16-bit PCM. `configure` runs after the input and output
// are set and may call encoder_set freely. With `take_header`, the sink is
// installed as type 3 and the header frame is put in place of the zero frame after any ID3v2 tag
// frame of `bytes`.
EncodeResult encode_pcm(const std::vector<int16_t>& pcm, int rate, int channels,
                        const std::function<void()>& configure, bool take_header = false);

// The same on an encoder handle of its own, with the source and sink state
// behind their context pointers: any number may run at once, one per thread.
// `configure` gets the handle; the handle is ended but not destroyed.
EncodeResult encode_pcm_handle(VantrelEncoder* h, const std::vector<int16_t>& pcm, int rate,
                               int channels, const std::function<void(VantrelEncoder*)>& configure,
                               bool take_header = false);

// Best alignment of `decoded` against `reference` (mono, same rate): the delay
// in samples within [0, max_delay] that maximises the correlation.
int find_delay(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
               int max_delay);
// Signal-to-noise ratio in dB of `decoded` against `reference` shifted by
// `delay`, over `count` samples starting at reference sample `from`.
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay,
              size_t from, size_t count);
double rms(const std::vector<int16_t>& x, size_t from, size_t count);

// Every n-th sample of an interleaved buffer starting at channel c.
std::vector<int16_t> take_channel(const std::vector<int16_t>& interleaved, int channels, int c);

}  // namespace vantrel::test

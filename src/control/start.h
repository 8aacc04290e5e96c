// Encoder start: stream parameters, output naming and the start sequence.
#pragma once

#include <cstdint>
#include <cstdio>

#include "control/encoder.h"
#include "model/settings.h"
#include "model/stream_params.h"

namespace vantrel {

// Supported output rates in the order that decides ties; the first three
// are MPEG-2.5's.
inline constexpr int32_t kOutputRates[9] = {8000,  11025, 12000, 16000, 22050,
                                            24000, 32000, 44100, 48000};

// The supported rate nearest to `rate`; without `mpeg25` only MPEG-1 and
// MPEG-2 rates are candidates.
int nearest_output_rate(int rate, bool mpeg25 = true);
// The stream's sampling-frequency index and version (1 MPEG-1, 0 MPEG-2 and
// MPEG-2.5): 0..2 for MPEG-1 and MPEG-2, 3..5 for MPEG-2.5 (kSampleRatesLsf);
// -1 for any other rate (version untouched).
int sfreq_index_of(int rate, int32_t* version);
// Index of kbps in the table of layer 1..3 and version; -1 after telling
// `report` (when given) "BitrateIndex: %d (layer %d) is not a legal bitrate\n".
int bitrate_index_of(int layer, int kbps, int version, const Reporter* report = nullptr);
// kbit/s of a Layer III bitrate index (0 for index 0 and out-of-range).
int layer3_kbps(int index, int version);

// Output naming into name buffers of kNameMax bytes; false when the result
// would not fit.
bool derive_output_name(const char* input_name, char* output_name);
bool apply_output_dir(const char* dir, char* output_name);

void frame_size_tables(const StreamParams& p, FrameSizeTables& out);

// What start learned about the input before the stream is derived.
struct InputFacts {
    int64_t byte_count = -1;  // -1 when unknown
    int32_t bits = 16;
    int32_t channels = 2;          // channels of the input
    bool rate_from_input = false;  // the input rate is the one the input declares
};

// Steps of start that only decide: channel handling (mono forcing and the
// downmix flag) on the settings.
void apply_input_channels(Encoder& enc, const InputFacts& in);
// Rates, version, mode, frame count, bitrate index, low-pass and VBR bounds,
// written into enc.settings, enc.params, enc.start and enc.side. Also
// initializes the resampler and the frame layout of enc.input. Returns ST_OK,
// ST_BAD_RATE or ST_BAD_BITRATE.
int derive_stream(Encoder& enc, const InputFacts& in);

// The whole start sequence on a given encoder record.
int start_encoder(Encoder& enc);
// The first steps of start only: the input opened and the stream derived
// (resampler, channels), nothing of the output touched; for measuring the
// PCM the encoder would code. Standard input and pushed PCM: ST_BAD_PARAM.
int open_input_only(Encoder& enc);

}  // namespace vantrel

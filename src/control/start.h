// Encoder start: stream parameters and the core's start sequence, from the
// facts of an input that the layer above opened and the output it chose.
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

void frame_size_tables(const StreamParams& p, FrameSizeTables& out);

// What the layer that opened the input learned of it before the stream is
// derived.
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

// Clears what an earlier stream left of the input (its tags, the stream's
// tag, the downmix note, the loudness meter): the first step of a start.
void clear_stream_records(Encoder& enc);
// An input the caller hands over taken into use: pushed PCM (CFG_INPUT 5)
// or a source callback (CFG_INPUT 2). False, with nothing taken, when the
// input is a file or standard input, which the file layer opens.
bool use_caller_input(Encoder& enc);
// The facts of such an input: ST_OK, or ST_BAD_PARAM for a source whose
// sample format the encoder does not read.
int caller_input_facts(Encoder& enc, InputFacts& facts);

// The input's facts made the stream's: the input rate's range, the byte
// budget, the channels and derive_stream. The input is closed on failure.
int settle_stream(Encoder& enc, const InputFacts& facts);
// The core's start on an opened input: settle_stream, the header frame and
// tag decisions, ReplayGain, the SSE mode, then the output (the settings'
// sink, or out.open), the writer, the stream's first bytes and every stage.
// Refusals come before the output is opened.
int start_encoder(Encoder& enc, const InputFacts& facts, const OutputPlan& out);

}  // namespace vantrel

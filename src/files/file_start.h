// The file layer over the encoding core: it opens the input (a file,
// standard input, or whatever libsndfile reads), names the output and puts
// it in its folder, asks before a file is overwritten, and writes the stream
// into a temporary file that is renamed into place at the end. The core
// (control/start.h) gets the input's facts and an OutputPlan and touches no
// file itself; caller input and sinks pass through to it.
#pragma once

#include "control/encoder.h"

struct VantrelLoudness;

namespace vantrel {

// Output naming into name buffers of kNameMax bytes; false when the result
// would not fit.
bool derive_output_name(const char* input_name, char* output_name);
bool apply_output_dir(const char* dir, char* output_name);

// The whole start of an encoding (vantrel_start): input, output decisions,
// then the core's start with the output file opened last.
int start_stream(Encoder& enc);
// The first steps of start only: the input opened and the stream derived
// (resampler, channels), nothing of the output touched; for measuring the
// PCM the encoder would code. Standard input and pushed PCM: ST_BAD_PARAM.
int open_input_only(Encoder& enc);
// vantrel_measure on one record: its input read through open_input_only
// into a meter added to `album`; its settings are left as they were.
int measure_input(Encoder& e, VantrelLoudness& album);

}  // namespace vantrel

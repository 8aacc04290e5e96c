// The Encoder record: settings, derived stream parameters and every stage's
// state. Only the interface layer in control/ reaches the process-wide one.
#pragma once

#include <cstdint>

#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "bitstream/output_file.h"
#include "bitstream/xing.h"
#include "control/driver.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "cpu/kernel_table.h"
#include "filterbank/filterbank.h"
#include "input/pcm_input.h"
#include "input/shiftin.h"
#include "psy/analysis.h"
#include "psy/psy_tables.h"
#include "quantize/cbr_loop.h"
#include "model/granule.h"

namespace vantrel {

// Results of encoder start beyond StreamParams.
struct StartResults {
    int64_t total_frames = 0;  // 0 when the input length is unknown
    int downmix_to_mono = 0;
    int input_8bit = 0;
    int riff_reserved_bytes = 0;
    int xing_enabled = 1;
    int driver_first_frame = 1;
    FrameSizeTables sizes;
    // Samples per channel the input will give at the output rate, -1 when
    // its length is unknown.
    int64_t expected_samples = -1;
    int64_t id3v2_bytes = 0;     // the tag written before the stream
    bool id3v2_gapless = false;  // that tag carries the iTunSMPB comment
};

struct Encoder {
    EncoderSettings settings;
    StreamParams params;
    StartResults start;
    SideInfo side = {};
    bool started = false;
    PcmInput input;
    OutputFile output;  // the file the writer fills (unused with a sink)
    BitWriter writer;
    KernelTable kernels;
    SampleBuffers samples;
    SubbandSamples subbands;
    PsyState psy;
    PsyTables psy_tables;
    PsyConfig psy_config;
    QuantizerState quant;
    FormatterState formatter;
    XingState xing;
    DriverState driver;
};

// The process-wide encoder behind the public interface.
Encoder& the_encoder();

}  // namespace vantrel

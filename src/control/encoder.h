// The Encoder record: settings, derived stream parameters and every stage's
// state. Only the interface layer in control/ reaches the process-wide one.
#pragma once

#include <cstdint>
#include <string>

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
#include "input/sndfile_input.h"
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
    char rate_choice[96] = {};  // what start chose for a bitrate the version lacks; "" if nothing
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
    // What the input itself says about the audio (empty with CFG_NO_INPUT_TAGS),
    // for the output's tag; a value set by the caller wins over it.
    InputTags input_tags;
    std::string downmix_note;  // "" unless more than two channels were mixed down
};

inline const InputTags& encoder_input_tags(const Encoder& e) {
    return e.input_tags;
}

// The process-wide encoder behind the public interface.
Encoder& the_encoder();

}  // namespace vantrel

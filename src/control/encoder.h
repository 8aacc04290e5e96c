// The Encoder record: settings, derived stream parameters, every stage's
// state and where its texts go. Each handle of the interface is one; only
// the interface layer in control/ reaches the process's default one.
#pragma once

#include <cstdint>
#include <string>

#include "base/fp_state.h"
#include "base/report.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "bitstream/output_file.h"
#include "bitstream/xing.h"
#include "control/driver.h"
#include "control/push.h"
#include "cpu/kernel_table.h"
#include "filterbank/filterbank.h"
#include "input/loudness.h"
#include "input/pcm_input.h"
#include "input/shiftin.h"
#include "input/sndfile_input.h"
#include "model/granule.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "model/tag_set.h"
#include "psy/analysis.h"
#include "psy/psy_tables.h"
#include "quantize/cbr_loop.h"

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
    // Samples per channel the input will give at the output rate, -1 when
    // its length is unknown.
    int64_t expected_samples = -1;
    int64_t id3v2_bytes = 0;     // the tag written before the stream
    bool id3v2_gapless = false;  // that tag carries the iTunSMPB comment
};

struct Encoder;

// Where a stream goes that is not the settings' sink, as the layer that chose
// the output file decided. The core writes the stream's bytes through
// Encoder::output and asks this plan to open, keep or drop the file; it
// names, opens, renames or removes none itself.
struct OutputPlan {
    bool seekable = false;  // the stream's start can be written again at its end
    // Opens the output for writing, once every check of start has passed, so
    // that a refused start leaves a file under the output name alone: ST_OK,
    // or the failure's status after its message. `open_user` is for this
    // call only, during start.
    int (*open)(Encoder& e, void* user) = nullptr;
    void* open_user = nullptr;
    bool (*commit)(Encoder& e) = nullptr;   // the complete stream put in place
    void (*discard)(Encoder& e) = nullptr;  // the unfinished stream dropped
};

struct Encoder {
    // Survive encoder_init: callbacks, language, debug flag.
    Reporter report;
    // The MXCSR value every interface call runs with: the SSE mode once
    // start has found SSE usable, a fresh thread's before.
    uint32_t mxcsr = kDefaultMxcsr;
    int init_status = 0;  // of the last reset (ST_NO_FPU without an x87 unit)
    EncoderSettings settings;
    StreamParams params;
    StartResults start;
    SideInfo side = {};
    bool started = false;
    PcmInput input;
    OutputFile output;       // the file the writer fills (unused with a sink)
    OutputPlan output_plan;  // how the file is opened, kept or dropped (none for a sink)
    BitWriter writer;
    KernelTable kernels;
    SampleBuffers samples;
    SubbandSamples subbands;
    PsyState psy;
    PsyTables psy_tables;
    PsyConfig psy_config;
    // -hq where each frame is coded both ways (ms_by_trial): the analysis of
    // mid and side beside that of left and right, for the mid/side coding.
    PsyState psy_ms;
    PsyTables psy_ms_tables;
    PsyConfig psy_ms_config;
    bool stereo_trial = false;  // decided at start by stereo_by_trial
    QuantizerState quant;
    FormatterState formatter;
    XingState xing;
    DriverState driver;
    // A call that changes the handle is running: the same handle called
    // again from one of its callbacks (source, sink, message, question) is
    // refused instead of pulling the state from under the running call.
    bool busy = false;
    // What the input itself says about the audio (empty with CFG_NO_INPUT_TAGS).
    InputTags input_tags;
    // The tag the stream gets: the caller's fields, the input's own filling
    // those the caller left empty (none for a RIFF wrapped output).
    TagSet stream_tags;
    std::string downmix_note;  // "" unless more than two channels were mixed down
    PushState push;            // pushed input (CFG_INPUT 5)
    // ReplayGain: the stream's meter, fed as frames are read; what it gave
    // at the end; the caller's album, read at start.
    LoudnessMeter loudness;
    LoudnessResult track_loudness;
    LoudnessResult album_loudness;
};

// The process's default encoder, behind the encoder_* functions.
Encoder& the_encoder();

// Interface steps on one record (control/config.cpp); the extern "C"
// functions wrap them with the floating-point modes and the catching of
// allocation failures and internal faults.
int reset_encoder(Encoder& e);  // encoder_init
int set_setting(Encoder& e, int key, int32_t value, const void* pointer);
int get_info(const Encoder& e, int key, void* out);
int end_encoder(Encoder& e);                    // encoder_end
int encode_frame_step(Encoder& e);              // encoder_encode_frame
int encode_all_steps(Encoder& e, int* frames);  // encoder_encode_all
int flush_encoder(Encoder& e);                  // encoder_flush

}  // namespace vantrel

// The handle of the C interface is the record itself.
struct VantrelEncoder : vantrel::Encoder {};

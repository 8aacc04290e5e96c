// PCM input of one encoding: WAVE/raw file, standard input, a caller source
// or any other format through libsndfile; sample conversion to 16 bits, the
// sample-rate conversion, stereo-to-mono averaging and the input byte budget.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input/push_fifo.h"
#include "input/sndfile_input.h"
#include "input/soxr_resampler.h"
#include "vantrel/encoder.h"

namespace vantrel {

constexpr int kResampleBlock = 2304;        // samples per block read of the resampler
constexpr int kMaxFrameSamples = 2 * 1152;  // one MPEG-1 stereo frame
constexpr int kMaxSampleBytes = 4;          // 32-bit input samples
constexpr int64_t kUnlimited = -1;          // budget / data size without a bound

// Rate conversion of the frame reads: libsoxr, fed a block of input at a
// time, its output waiting in the wrapper's FIFO until a frame takes it. The
// filter is made at the first read, once the encoder's low-pass is known.
struct ResamplerState {
    SoxrResampler soxr;
    int32_t input_rate = 0;
    int32_t output_rate = 0;
    int32_t channels = 0;
    int32_t lowpass_hz = 0;  // nothing above it is coded; 0: the whole band
    int32_t input_done = 0;  // the last block was read and the filter drained
    int32_t active = 0;      // 0: input and output rates are equal
    std::array<int16_t, kResampleBlock> block = {};
};

// `sound`: a file or standard input that the native WAVE reader does not
// take, read through libsndfile.
// `push`: PCM the caller hands over through the push interface.
enum class InputKind : int32_t { none = 0, file, standard_input, caller, sound, push };

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The bytes a pipe gave while its header was examined, kept so that another
// reader can start from the first byte.
struct HeaderRecorder;

struct PcmInput {
    InputKind kind = InputKind::none;
    std::unique_ptr<std::FILE, FileCloser> owned;  // the opened file (never stdin)
    std::FILE* file = nullptr;                     // owned.get() or stdin
    VantrelSourceFn callback = nullptr;
    void* callback_user = nullptr;
    std::unique_ptr<SndfileInput> sound;  // kind sound
    PushFifo* fifo = nullptr;             // kind push, not owned
    HeaderRecorder* recorder = nullptr;   // belongs to the stream in `owned`
    int64_t start_offset = 0;             // where a regular file's header starts
    // Set: a read cut short by a signal ends the input; else it is retried.
    const volatile sig_atomic_t* interrupt_flag = nullptr;
    std::vector<uint8_t> pending;  // bytes read ahead at start, read before the file's next
    size_t pending_used = 0;

    // Sample format of the stream.
    int32_t bits = 16;  // 8, 16, 24 or 32 (caller sources: 8 or 16)
    int32_t byte_swap = 0;
    int32_t raw_towns = 0;

    int64_t budget = kUnlimited;     // input byte budget, decremented while reading
    int64_t data_left = kUnlimited;  // bytes left of the declared audio (WAVE data chunk,
                                     // a caller source's total)
    bool ended = false;              // a short read (end or error) was seen

    // What the input declared and what was actually read, for honest counts
    // at the end of the stream.
    int64_t declared_bytes = kUnlimited;  // audio bytes the input declared
    bool declared_by_header = false;      // the declaration is a container's size
    int64_t bytes_read = 0;               // audio bytes taken from the input
    int64_t samples_read = 0;             // samples (all channels) converted from them
    // A read failed, or a coded input turned out damaged or cut at its end:
    // the stream read so far is not the input's. `failure` says why.
    bool read_error = false;
    std::string failure;

    // Frame layout, set by encoder start.
    int32_t frame_samples = 1152;
    int32_t channels = 2;  // output channels
    int32_t downmix_to_mono = 0;

    ResamplerState rs;
    std::array<uint8_t, kMaxFrameSamples* kMaxSampleBytes> bytes = {};
    std::array<int16_t, kMaxFrameSamples> mix = {};
};

// ---- WAVE header -----------------------------------------------------------

constexpr uint32_t kStreamedDataSize = 0xFFFFFFFFu;

struct WaveHeader {
    bool accepted = false;
    uint32_t data_size = 0;  // as stored; kStreamedDataSize: read to the end
    int32_t bits = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t format_tag = 0;
};

// Walks the RIFF chunks by their sizes up to the header of the "data" chunk,
// leaving the file positioned at its first sample byte. Accepts integer PCM of
// 8, 16, 24 or 32 bits with one or two channels, format tag 1 or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format. Reads cut by a signal are
// retried unless `stop` is set; a failed read leaves its errno in *error.
WaveHeader parse_wave_header(std::FILE* f, const volatile sig_atomic_t* stop = nullptr,
                             int* error = nullptr);

// ---- Opening and configuration -----------------------------------------------

// False when the file cannot be opened for reading (or is a directory).
bool pcm_input_open_file(PcmInput& in, const char* name);
void pcm_input_use_stdin(PcmInput& in);
void pcm_input_use_source(PcmInput& in, VantrelSourceFn callback, void* user);
void pcm_input_use_push(PcmInput& in, PushFifo* fifo);
// A source without context: `user` is the PcmSourceFn itself.
int plain_source_adapter(void* user, void* buffer, int bytes);
inline void pcm_input_use_source(PcmInput& in, PcmSourceFn callback) {
    pcm_input_use_source(in, plain_source_adapter, reinterpret_cast<void*>(callback));
}

// ---- Native reader or libsndfile -------------------------------------------
//
// The native reader looks at the header first. Regular files can go back to
// where they started; pipes (standard input, a FIFO) are read through a
// stream that records every byte until the decision is made.

// Prepares the input for a look at its header through in.file.
void pcm_input_begin_header(PcmInput& in);
// The native reader takes the input; `header` receives the bytes a pipe gave
// so far (the header), for its tags.
void pcm_input_keep_native(PcmInput& in, std::vector<uint8_t>* header);
// Opens the input from its first byte with libsndfile and checks that its
// audio can be read; a pipe is read on from the bytes its header look took.
// On failure `why` holds the reason.
SndfileStatus pcm_input_open_sound(PcmInput& in, std::string& why);
// A header's first bytes kept in a temporary file past this size.
constexpr size_t kHeaderInMemory = size_t(1) << 20;

// Bytes from the current position to the end of a regular file, else -1.
int64_t pcm_input_remaining(PcmInput& in);
// Reads and drops n bytes; false at the end of input or when a read failed
// (read_error and failure set).
bool pcm_input_skip(PcmInput& in, int64_t n);
// Reads n bytes ahead, to be read again by the next reads; false when fewer
// than n came (read_error and failure set when a read failed).
bool pcm_input_peek(PcmInput& in, size_t n);

void pcm_input_set_frame(PcmInput& in, int frame_samples, int channels, int downmix_to_mono);

// Caller source: called with (NULL, 0); file: closed; stdin: left open.
void pcm_input_close(PcmInput& in);
// Drops the input without signalling a caller source (start failed before
// the source was taken into use).
void pcm_input_release(PcmInput& in);

// ---- Reading -----------------------------------------------------------------

// Reads up to size*count bytes within the byte budget and the data chunk;
// returns whole items read.
size_t read_bytes_budgeted(PcmInput& in, void* buffer, size_t size, size_t count);

// Reads n samples converted to 16 bits; entries past the samples read are 0.
int read_samples(PcmInput& in, int16_t* buffer, int n);

// 1, or 0 when a rate is 0 or less (the state is then left inactive).
// `channels` is the count of the reads: 2 for every two-channel input,
// downmixed or not.
int resampler_init(ResamplerState& rs, int input_rate, int output_rate, int channels);
// The highest frequency the encoder codes (0: all of them), before the first
// read: the conversion's filter need keep no more (soxr_band_for).
void resampler_set_lowpass(ResamplerState& rs, int lowpass_hz);
// Makes the filter of an active conversion before its first input; false
// when libsoxr cannot be loaded or refuses it (the input then ends with
// read_error and failure).
bool resampler_begin(PcmInput& in);
// n samples of c interleaved channels at the output rate; 0 at the end (and
// when libsoxr refuses the conversion: read_error and failure are set).
int read_resampled(PcmInput& in, int16_t* buffer, int n, int channels);

// One frame: frame_samples * channels samples, zero padded at the end of
// input. Returns 0 at the end.
int read_frame_pcm(PcmInput& in, int16_t* buffer);

// ---- Counts --------------------------------------------------------------------

// Output-rate samples per channel that represent `input_frames` input sample
// frames: round(input_frames * output rate / input rate).
int64_t resampled_length(const ResamplerState& rs, int64_t input_frames);
// Output-rate samples per channel read from the input so far.
int64_t pcm_input_output_samples(const PcmInput& in);
// All the audio the input declared was read, or, without a declared length,
// the input reached its end without a read error or a cut by the budget.
bool pcm_input_complete(const PcmInput& in);
// A container's declared size that was not reached before the input itself
// ended (not the caller's byte budget, not a failed read).
bool pcm_input_ended_early(const PcmInput& in);

}  // namespace vantrel

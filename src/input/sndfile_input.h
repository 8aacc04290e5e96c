// Inputs beyond PCM WAVE and raw PCM: every container and codec libsndfile
// reads (float WAVE, WAVE64, RF64, AIFF and AIFF-C, FLAC, Ogg Vorbis and Opus,
// CAF, AU, ...), delivered as 16-bit samples in at most two channels so that
// the rest of the encoder sees the same stream as from the native reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/sound_bytes.h"
#include "model/stream_params.h"

namespace vantrel {

// Text fields an input may carry (FLAC/Ogg comments, WAVE LIST/INFO, AIFF
// chunks); empty when absent.
struct InputTags {
    std::string title, artist, album, track, date, genre, comment;
};

enum class SndfileStatus : int32_t {
    ok = 0,
    cannot_open,   // missing, unreadable, or not a format libsndfile knows
    bad_channels,  // no channels, or more than kMaxInputChannels
    bad_rate,      // outside the accepted input range
    no_audio,      // not one sample frame can be decoded
    damaged,       // the decoder reported an error, or the audio ends early
    read_failed,   // reading the bytes failed
};

constexpr int kMaxInputChannels = 8;

struct SndfileInput {
    void* handle = nullptr;  // SNDFILE*, owned
    int32_t rate = 0;
    int32_t source_channels = 0;
    int32_t channels = 0;  // delivered: 1 for mono sources, else 2
    int64_t frames = -1;   // sample frames the file declares; -1 when unknown
    int64_t frames_read = 0;
    // Sample frames the header of a sized container declares, -1 when none;
    // libsndfile's count stops at the end of the file.
    int64_t declared_frames = -1;
    bool failed = false;                // a read reported a decoding error
    std::string damage;                 // libsndfile's reason of the first one
    bool coded = false;                 // a coded format (FLAC, Vorbis, ...), not plain samples
    std::unique_ptr<SoundBytes> bytes;  // what libsndfile reads, when opened on bytes
    std::string format;                 // e.g. "FLAC 24-bit"
    std::string error;                  // reason of a failed open, from libsndfile when it gave one
    // Downmix gains, [output channel][source channel]; empty for 1 or 2 channels.
    std::vector<float> gains;
    std::vector<float> scratch;

    SndfileInput() = default;
    SndfileInput(const SndfileInput&) = delete;
    SndfileInput& operator=(const SndfileInput&) = delete;
    ~SndfileInput();
};

// Opens a file by name, or the bytes of a file or a pipe (kept with the input).
SndfileStatus sndfile_open_path(SndfileInput& in, const char* path);
SndfileStatus sndfile_open_bytes(SndfileInput& in, std::unique_ptr<SoundBytes> bytes);
void sndfile_close(SndfileInput& in);

// Makes sure, before anything is encoded, that the audio can be read: coded
// formats (FLAC, Ogg, ...) in a file are decoded once from end to end, so that
// a damaged or cut stream is refused now rather than found half-way; in.frames
// then holds the exact count. Plain sample formats only need to hold a frame.
// A pipe cannot be read twice: what is wrong with it is found at its end.
SndfileStatus sndfile_check(SndfileInput& in);

// After the last frame was read: why the audio did not end as it should (a
// failed read, a decoding error, a coded stream that ends before what it
// declares or inside its last Ogg page), or "" when it did.
std::string sndfile_end_fault(const SndfileInput& in);

// Reads up to `frames` sample frames as interleaved 16-bit samples of
// in.channels channels (full scale +-1.0 maps to +-32768, rounded to nearest
// and saturated). Returns the frames read; 0 at the end or on an error.
int sndfile_read(SndfileInput& in, int16_t* out, int frames);

InputTags sndfile_tags(const SndfileInput& in);
// The tags of a file read by another reader: a regular file's descriptor
// (read with pread, its offset untouched; a failed read leaves its errno in
// *error), or the bytes of a header.
InputTags sndfile_tags_of_fd(int fd, int* error = nullptr);
InputTags sndfile_tags_of_bytes(const uint8_t* bytes, size_t size);

// "5.1 downmixed to stereo (centre and surrounds -3 dB, LFE dropped)" (or
// "to mono"), or "" when the source has at most two channels.
std::string sndfile_downmix_note(const SndfileInput& in, bool to_mono = false);

// The downmix for a channel layout, as libsndfile names the channels (its
// SF_CHANNEL_MAP_* values), normalised so that no output can exceed full
// scale. Exposed for tests.
std::vector<float> downmix_gains(const std::vector<int>& channel_map);

}  // namespace vantrel

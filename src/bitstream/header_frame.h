// The header frame at the start of a seekable stream: a silent frame of the
// stream's own version and rate whose side-information space holds frame and
// byte counts, a seek table and a quality figure ("Xing" for variable, "Info"
// for constant bitrate), followed by the extension readers use for gapless
// playback (encoder delay and end padding) with its checksums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

constexpr int kHeaderFrameMaxBytes = 1441;  // 320 kbit/s at 32 kHz, padded

struct HeaderFrameFields {
    int version = 1;                  // 1: MPEG-1, 2: MPEG-2 or MPEG-2.5 (low sampling frequencies)
    int sfreq_index = 0;              // MPEG-1 0..2; else kSampleRatesLsf's (3..5 MPEG-2.5)
    int mono = 0;                     // 1 when the stream has one channel
    int preferred_bitrate_index = 0;  // the stream's bitrate; used when the fields fit
    uint8_t header_byte3 = 0;         // mode, mode extension, copyright, original, emphasis
    bool vbr = false;                 // "Xing" when set, else "Info"
    uint32_t frames = 0;              // header frame and audio frames
    uint32_t bytes = 0;               // header frame and audio frames
    std::array<uint8_t, 100> toc = {};
    uint32_t quality = 0;  // 0 best .. 100
    // Extension.
    uint8_t vbr_method = 0;  // 1 constant bitrate, 4 variable (quality based)
    uint32_t lowpass_hz = 0;
    // ReplayGain: the peak (1.0 full scale) and the two 16-bit gain fields
    // (replay_gain_field); 0 when not measured.
    float peak = 0.0f;
    uint16_t radio_gain = 0;
    uint16_t audiophile_gain = 0;
    uint8_t min_bitrate_kbps = 0;  // constant: the bitrate; variable: the minimum
    uint32_t encoder_delay = 0;    // samples before the first input sample (12 bits)
    uint32_t end_padding = 0;      // samples after the last input sample (12 bits)
    uint8_t stereo_mode = 0;       // 0 mono, 1 stereo, 2 dual, 3 joint, 4 forced, 6 auto
    uint8_t source_rate_code = 1;  // 0 <= 32 kHz, 1 44.1 kHz, 2 48 kHz, 3 higher
    uint32_t music_length = 0;     // bytes of header frame and audio frames
    uint16_t music_crc = 0;        // CRC-16 of the audio frames
};

// The fields of the "Xing"/"Info" part, by the bits of its flags word.
constexpr uint32_t kXingFrames = 1;
constexpr uint32_t kXingBytes = 2;
constexpr uint32_t kXingSeekTable = 4;
constexpr uint32_t kXingQuality = 8;

// What a header frame holds and how long it is.
struct HeaderFrameLayout {
    int bitrate_index = -1;  // -1: no header frame
    uint32_t flags = 0;      // the "Xing"/"Info" fields present (kXing...)
    bool extension = false;  // the gapless extension follows them
    int used = 0;            // bytes from the frame start to the end of the last field
    int length = 0;          // the frame's length (never padded); 0 without one
};

// A replay gain field: name code (3 bits: 1 radio, that is track; 2
// audiophile, that is album), originator code 3 (set automatically), the
// sign, and the gain's magnitude in tenths of a dB (9 bits, at most 51.1).
inline constexpr int kReplayGainRadio = 1;
inline constexpr int kReplayGainAudiophile = 2;
uint16_t replay_gain_field(int name_code, double gain_db);

// Frame length in bytes for a bitrate index (no padding).
int header_frame_length(int version, int sfreq_index, int bitrate_index);
// The header frame of a stream. A constant bitrate (`exact_bitrate`) keeps
// its own bitrate `preferred` and holds what fits of, richest first: every
// field; frames, bytes and the extension; frames and bytes; frames alone.
// No header frame
// (bitrate_index -1) when not even the frame count fits. Otherwise every
// field, at `preferred` when it holds them, else at the smallest bitrate
// that does.
HeaderFrameLayout header_frame_layout(int version, int sfreq_index, int mono, int preferred,
                                      bool exact_bitrate);
// Bytes from the frame start to the first field ("Xing"/"Info").
int header_fields_offset(int version, int mono);
// Bytes from the frame start up to and including the last checksum.
int header_frame_used_bytes(int version, int mono);

// The layout for the shape of `f` (version, rate, channels, preferred
// bitrate; a constant bitrate unless `vbr`).
HeaderFrameLayout header_frame_layout(const HeaderFrameFields& f);

// Builds the frame of header_frame_layout(f) into out (kHeaderFrameMaxBytes);
// returns its length, or -1 when the stream has no header frame.
int build_header_frame(const HeaderFrameFields& f, uint8_t* out);

// CRC-16 with polynomial 0x8005, bits taken least significant first, start 0:
// the checksum of the extension's music and tag fields.
uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n);

// Seek table entry k: 256 * (offset of the audio frame at k% of the frames,
// counted from the header frame's start) / stated_bytes, rounded down,
// non-decreasing, at most 255. `frame_start(j)` gives audio frame j's offset
// from the header frame's start, for j in 0 .. audio_frames - 1.
template <typename FrameStart>
void build_seek_table(uint64_t audio_frames, uint64_t stated_bytes, FrameStart&& frame_start,
                      uint8_t out[100]) {
    uint8_t last = 0;
    for (int k = 0; k < 100; ++k) {
        uint8_t v = 0;
        if (audio_frames > 0 && stated_bytes > 0) {
            const uint64_t j = uint64_t(k) * audio_frames / 100;
            const uint64_t scaled = 256 * frame_start(j) / stated_bytes;
            v = scaled > 255 ? 255 : uint8_t(scaled);
        }
        last = v < last ? last : v;
        out[k] = last;
    }
}

}  // namespace vantrel

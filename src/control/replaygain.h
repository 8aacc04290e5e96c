// ReplayGain 2.0 of a stream: the meter fed with what the encoder codes,
// the TXXX frames and header frame fields it ends in, and an album's result
// (its inputs are measured by files/measure.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "bitstream/header_frame.h"
#include "control/encoder.h"
#include "input/loudness.h"
#include "model/tag_set.h"

// The public interface's album: the meters of its streams.
struct VantrelLoudness {
    mutable std::mutex lock;
    std::vector<vantrel::LoudnessMeter> meters;
};

namespace vantrel {

// The descriptions of the four TXXX frames.
inline constexpr const char* kTrackGainName = "REPLAYGAIN_TRACK_GAIN";
inline constexpr const char* kTrackPeakName = "REPLAYGAIN_TRACK_PEAK";
inline constexpr const char* kAlbumGainName = "REPLAYGAIN_ALBUM_GAIN";
inline constexpr const char* kAlbumPeakName = "REPLAYGAIN_ALBUM_PEAK";

// "-6.52 dB" (two decimals, within +-51.1 dB: what the header frame holds);
// "0.988525".
std::string replaygain_gain_text(double gain_db);
std::string replaygain_peak_text(double peak);

// Start, with CFG_REPLAYGAIN: the meter, the album's result, and frames in
// the stream's tag that hold the widest texts, so that the tag written at
// the end with the measured values never outgrows the room it took.
int begin_replaygain(Encoder& e);
// A frame just read, before it is coded.
void replaygain_measure_frame(Encoder& e, const int16_t* pcm);
// The end of the stream: the track's result (a warning when it has none).
void end_replaygain(Encoder& e);
// The tag's ReplayGain frames with the measured values (the track's left
// out when there was nothing to measure).
void replaygain_tag_values(const Encoder& e, TagSet& t);
// The header frame's peak and gain fields of a measured stream.
void replaygain_header_fields(const Encoder& e, HeaderFrameFields& f);

LoudnessResult album_result(const VantrelLoudness& album);

}  // namespace vantrel

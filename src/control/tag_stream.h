// Tags and the header frame around the stream: the tag keys of
// encoder_set, the ID3v2 tag and placeholder written at start, and the field
// values both take at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/header_frame.h"
#include "control/encoder.h"
#include "input/sndfile_input.h"
#include "model/tag_set.h"

namespace vantrel {

bool is_tag_key(int key);
// ST_OK, or ST_BAD_PARAM with the tags unchanged when the value would not
// render (bad text, year, track, frame ID, image, or a frame given twice).
int set_tag_key(EncoderSettings& s, int key, int32_t value, const void* pointer);
// Any ID3v2 field, or an ID3v1 tag, set by the caller.
bool tags_requested(const EncoderSettings& s);

// The tag of the stream: the caller's fields, and for each one left empty
// (in neither its field nor a text frame of the same ID) the input's value
// where it can be written: texts that are not UTF-8 read as Latin-1, a date
// by its year, a track by its number. Nothing of the input with
// CFG_NO_INPUT_TAGS or a RIFF wrapped output, which takes no tags.
TagSet stream_tag_set(const EncoderSettings& s, const InputTags& input);

// Start, once the output is open and before any audio: the ID3v2 tag, then
// the zero placeholder of the header frame when xing_enabled. ST_OK or
// ST_WRITE (the output discarded) or ST_INTERNAL.
int begin_stream_headers(Encoder& e);

// Gapless values: the extension's delay and padding are the encoder's share
// of the lag (a reader adds its decoder's own 529 samples).
inline constexpr int kDecoderDelay = 529;

// Every header frame field that does not come from the recorded frames.
HeaderFrameFields header_frame_fields(const Encoder& e);
// The ID3v2 tag with the gapless comment of `samples` input samples (and,
// once the stream has ended, its measured ReplayGain), padded to `fill_to`
// bytes when it is shorter; empty when no tag was asked for.
std::vector<uint8_t> render_start_tag(const Encoder& e, bool gapless, int64_t samples,
                                      int64_t padding, size_t fill_to = 0);
// The bytes after the last frame: the caller's tag bytes, then an ID3v1 tag
// when asked for, which readers look for in the last 128 bytes.
std::vector<uint8_t> trailing_bytes(const Encoder& e);

}  // namespace vantrel

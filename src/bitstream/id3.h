// ID3 tags for the start (ID3v2.4 or ID3v2.3) and the end (ID3v1.1) of a
// stream, rendered from one set of caller fields. Texts come in as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/tag_set.h"

namespace vantrel {

enum class TagStatus {
    ok,
    bad_version,      // ID3v2 version other than 3 or 4
    bad_frame_id,     // not four of A-Z 0-9 starting with 'T' (TXXX: no description)
    duplicate_frame,  // the same text frame twice (an extra one or a field's), or two
                      // user text frames of one description
    bad_text,         // not UTF-8, or holds a NUL (which would split the value)
    bad_year,         // not four digits
    bad_track,        // not "N" or "N/M" in decimal digits
    bad_image,        // neither a PNG nor a JPEG signature
    too_large,        // the tag would not fit its 28-bit size field
};

// Where a status came from when it concerns one entry of extra_text or user_text.
struct TagProblem {
    TagStatus status = TagStatus::ok;
    int extra_index = -1;  // index into extra_text, -1 for the other fields
    int user_index = -1;   // index into user_text, -1 for the other fields
};

bool is_empty(const TagSet& tags);

// Checks every field as render_id3v2 would, for the given version (3 or 4).
TagProblem check_tags(const TagSet& tags, int version);

// Renders the whole ID3v2 tag (header, frames, then `padding_bytes` zeros)
// into `out`. On any problem `out` is left empty; check_tags tells which entry it was.
TagStatus render_id3v2(const TagSet& tags, int version, std::vector<uint8_t>& out,
                       size_t padding_bytes = 0);

// The 128-byte ID3v1.1 tag. Texts become Latin-1 ('?' where a character has
// none) and are cut at their field's size.
std::vector<uint8_t> render_id3v1(const TagSet& tags);

// "image/png" or "image/jpeg" by the file signature, nullptr for anything else.
const char* cover_mime_type(const std::vector<uint8_t>& image);

// The iTunSMPB comment text: a space, then twelve hex groups (zero, delay,
// padding, the 16-digit sample count, eight zeros).
std::string itunsmpb_text(uint32_t delay, uint32_t padding, uint64_t samples);

// Splits "ID=value" at the first '=' and appends it to extra_text when the ID
// is a valid text frame ID; "TXXX=description=value" (split at the second
// '=') goes to user_text. The texts are checked when the tag is rendered.
TagStatus add_text_frame(TagSet& tags, std::string_view id_equals_value);

bool valid_text_frame_id(std::string_view id);

// The text as UTF-8: itself when it is valid UTF-8 without NULs, else each
// byte taken as a Latin-1 character (NULs dropped), as older files store it.
std::string as_utf8(std::string_view text);

// The ID3v1 genre number of a genre name (ASCII case ignored) or of a decimal
// number within the list; 255 when it has none.
int id3v1_genre_number(std::string_view name);

}  // namespace vantrel

// The tag fields of one stream as the caller gave them; bitstream/id3.h
// renders them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

struct TagSet {
    // An empty field writes no frame.
    std::string title;    // TIT2
    std::string artist;   // TPE1
    std::string album;    // TALB
    std::string year;     // four digits; TDRC in v2.4, TYER in v2.3
    std::string track;    // TRCK: "3" or "3/12"
    std::string genre;    // TCON, free text; ID3v1 takes its number when it has one
    std::string comment;  // COMM, language "eng", empty description
    // Further text frames as (frame ID, text), written in this order.
    std::vector<std::pair<std::string, std::string>> extra_text;
    // User text frames (TXXX) as (description, value), written in this order.
    std::vector<std::pair<std::string, std::string>> user_text;
    std::vector<uint8_t> cover;  // front cover, PNG or JPEG file bytes
    // Encoder delay, end padding and sample count for the iTunSMPB comment.
    bool has_gapless = false;
    uint32_t delay = 0;
    uint32_t padding = 0;
    uint64_t samples = 0;
};

}  // namespace vantrel

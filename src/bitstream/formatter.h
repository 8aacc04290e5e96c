// Frame formatter: writes Layer III frames with the main data running
// continuously through the slots of consecutive frames (the bit reservoir).
// A frame's header and side information go out at the moment its slot is
// first needed, so they wait in a queue of side_info_link records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/bitwriter.h"
#include "model/granule.h"
#include "model/stream_params.h"

namespace vantrel {

struct SideInfoLink {
    SideInfoLink* next = nullptr;
    int32_t frame_bits = 0;   // slot length, header included
    int32_t header_bits = 0;  // header plus side information
    SideInfo side = {};       // copy taken when the frame was formatted
};

struct FormatterState {
    int32_t slot_free_bits = 0;       // main-data bits still free in the slot being filled
    int32_t slot_used_bits = 0;       // bits written into that slot, header included
    int32_t slot_total_bits = 0;      // frame_bits of that slot
    SideInfoLink* pending = nullptr;  // FIFO head: frames whose header is not written
    SideInfoLink* pending_tail = nullptr;
    SideInfoLink* free_links = nullptr;  // records kept for reuse
    int32_t pending_count = 0;
    int32_t pending_frame_bits = 0;
    int32_t pending_header_bits = 0;
    std::vector<std::unique_ptr<SideInfoLink>> storage;  // owns every record
};

// The writer and stream a formatter call works on.
struct FormatterIo {
    FormatterState& st;
    BitWriter& w;
    const StreamParams& sp;
};

// Header plus side-information bits of one frame (no CRC).
int header_side_bits(int version, int channels);

void formatter_reset(FormatterState& st);

// Formats one frame. frame_bits is the slot length of the frame's
// bitrate_index and padding; quantized values are signed. Stores the next
// frame's main_data_begin into side.
void format_frame(FormatterState& st, BitWriter& w, const StreamParams& sp, const BandTable& bands,
                  int frame_bits, const int32_t quantized[2][2][kGranuleLines], SideInfo& side,
                  const ScalefactorSet& sf);

// End of stream: writes the header and side information of every queued
// frame, fills the last slot with zero bits so that every frame is complete,
// and frees all records.
void flush_pending_frames(FormatterState& st, BitWriter& w, const StreamParams& sp);

// Main-data primitives (1 <= n <= 32).
void main_data_bits(FormatterIo& io, uint32_t value, int n);
void write_across_slot(FormatterIo& io, uint32_t value, int n);
int write_pair(FormatterIo& io, int table, int32_t x, int32_t y);
int write_count1(FormatterIo& io, int table, const int32_t* values, int count);
// Huffman part of one granule and channel, with its one-bit stuffing; returns
// the Huffman bits written (stuffing not included).
int write_huffman_data(FormatterIo& io, const int32_t* spectrum, const GranuleInfo& gi,
                       const BandTable& bands);
void write_stuffing(FormatterIo& io, int n);

}  // namespace vantrel

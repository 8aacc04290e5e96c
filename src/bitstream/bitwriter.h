// Bit writer: packs fields most significant bit first and hands whole bytes
// to the output file or to a caller sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bitstream/output_file.h"
#include "vantrel/encoder.h"

namespace vantrel {

struct BitWriter {
    std::unique_ptr<uint8_t[]> buffer;  // capacity_bytes + 64, zero-filled
    int32_t capacity_bytes = 0;
    uint64_t total_bits = 0;     // every bit written since open
    uint64_t flushed_bits = 0;   // stream position of buffer[0], a multiple of 8
    OutputFile* file = nullptr;  // an opened output, not owned
    VantrelSinkFn sink = nullptr;
    void* sink_user = nullptr;
    // Sticky: a write failed or the sink refused. The output file is then
    // discarded, the sink is not called again and later bytes are dropped;
    // the encoder checks the flag once per frame.
    bool failed = false;
    // CRC-16 of every byte from stream position crc_from_byte on (the audio
    // frames behind a header frame), for the header frame's music checksum.
    uint64_t crc_from_byte = UINT64_MAX;
    uint16_t crc = 0;
};

// Bytes of the buffer of a writer of `capacity`.
inline size_t bitwriter_buffer_bytes(int capacity) {
    return static_cast<size_t>(capacity < 1 ? 1 : capacity) + 64;
}

// False when the buffer cannot be allocated.
bool bitwriter_open_file(BitWriter& w, OutputFile& file, int capacity);
bool bitwriter_open_sink(BitWriter& w, VantrelSinkFn sink, void* user, int capacity);
// A sink without context: `user` is the OutputSinkFn itself.
int plain_sink_adapter(void* user, const void* bytes, int count);
inline bool bitwriter_open_sink(BitWriter& w, OutputSinkFn sink, int capacity) {
    return bitwriter_open_sink(w, plain_sink_adapter, reinterpret_cast<void*>(sink), capacity);
}
void putbits(BitWriter& w, uint32_t value, int n);         // 1 <= n <= 32
void putbits_narrow(BitWriter& w, uint32_t value, int n);  // 1 <= n <= 25
// The first `bytes` bytes of src, most significant bit first: the same
// stream as a putbits of each byte.
void putbits_bytes(BitWriter& w, const uint8_t* src, int bytes);
void bitwriter_flush(BitWriter& w);  // short write: sets `failed`
// Completes the last byte, flushes, appends the tag bytes, signals the end to
// the sink (unless it refused before), frees the buffer. An output file stays open: the headers are
// put in through it before it is committed.
void bitwriter_close(BitWriter& w, const uint8_t* tag, size_t tag_length);
inline uint64_t bitwriter_total_bits(const BitWriter& w) {
    return w.total_bits;
}
// Starts the checksum at the current position (a whole byte).
inline void bitwriter_start_crc(BitWriter& w) {
    w.crc_from_byte = w.total_bits / 8;
    w.crc = 0;
}

}  // namespace vantrel

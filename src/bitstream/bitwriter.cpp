// Bit writer: fields go into a byte buffer most significant bit first; whole
// bytes leave for the file or the caller's sink once the buffer passes its
// threshold.
#include "bitstream/bitwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitstream/header_frame.h"

namespace vantrel {

namespace {

// bitwriter_buffer_bytes keeps 64 spare bytes: they absorb the last write
// before a flush.
bool allocate_buffer(BitWriter& w, int capacity) {
    if (capacity < 1) capacity = 1;
    const size_t bytes = bitwriter_buffer_bytes(capacity);
    // Value-initialised: zero-filled, as the OR into the first byte relies on.
    try {
        w.buffer = std::make_unique<uint8_t[]>(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    w.failed = false;
    w.capacity_bytes = capacity;
    w.total_bits = 0;
    w.flushed_bits = 0;
    w.crc_from_byte = UINT64_MAX;
    w.crc = 0;
    return true;
}

inline void store_word(uint8_t* p, uint32_t word) {
    p[0] |= static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
}

inline void after_write(BitWriter& w, uint64_t pos, int n) {
    w.total_bits += static_cast<uint64_t>(n);
    if ((pos + static_cast<uint64_t>(n)) / 8 >= static_cast<uint64_t>(w.capacity_bytes)) {
        bitwriter_flush(w);
    }
}

// Nothing of an unfinished stream may stay behind.
void write_failed(BitWriter& w) {
    if (!w.failed && w.file != nullptr) output_discard(*w.file);
    w.failed = true;
}

}  // namespace

bool bitwriter_open_file(BitWriter& w, OutputFile& file, int capacity) {
    w.file = &file;
    w.sink = nullptr;
    if (!allocate_buffer(w, capacity)) {
        w.file = nullptr;
        return false;
    }
    return true;
}

int plain_sink_adapter(void* user, const void* bytes, int count) {
    return reinterpret_cast<OutputSinkFn>(user)(bytes, count);
}

bool bitwriter_open_sink(BitWriter& w, VantrelSinkFn sink, void* user, int capacity) {
    w.file = nullptr;
    w.sink = sink;
    w.sink_user = user;
    return allocate_buffer(w, capacity);
}

void putbits(BitWriter& w, uint32_t value, int n) {
    if (n <= 0) return;
    const uint64_t pos = w.total_bits - w.flushed_bits;
    const size_t i = static_cast<size_t>(pos >> 3);
    const unsigned s = static_cast<unsigned>(pos & 7);
    const uint32_t v = n >= 32 ? value : value << (32 - n);
    uint8_t* p = w.buffer.get() + i;
    store_word(p, v >> s);
    // The bits shifted out of the word land in the top of the fifth byte.
    p[4] = static_cast<uint8_t>((v << (8 - s)) & (s != 0 ? 0xFFu : 0u));
    after_write(w, pos, n);
}

void putbits_narrow(BitWriter& w, uint32_t value, int n) {
    if (n <= 0) return;
    const uint64_t pos = w.total_bits - w.flushed_bits;
    const size_t i = static_cast<size_t>(pos >> 3);
    const unsigned s = static_cast<unsigned>(pos & 7);
    const uint32_t v = value << (32 - n);  // n <= 25: ends within four bytes
    store_word(w.buffer.get() + i, v >> s);
    after_write(w, pos, n);
}

void putbits_bytes(BitWriter& w, const uint8_t* src, int bytes) {
    // 32 bytes a step, within the buffer's 64 spare bytes before a flush.
    for (int done = 0; done < bytes;) {
        const int n = std::min(bytes - done, 32);
        const uint64_t pos = w.total_bits - w.flushed_bits;
        uint8_t* p = w.buffer.get() + (pos >> 3);
        const unsigned s = static_cast<unsigned>(pos & 7);
        const uint8_t* q = src + done;
        if (s == 0) {
            std::memcpy(p, q, static_cast<size_t>(n));
        } else {
            // Every bit from pos on is 0: the first byte keeps its top s
            // bits. Eight bytes a step as big-endian words, then bytes.
            uint64_t carry = uint64_t{p[0]} << 56;
            int k = 0;
            for (; k + 8 <= n; k += 8) {
                uint64_t v;
                std::memcpy(&v, q + k, sizeof v);
                v = __builtin_bswap64(v);
                const uint64_t out = __builtin_bswap64(carry | v >> s);
                std::memcpy(p + k, &out, sizeof out);
                carry = v << (64 - s);
            }
            unsigned c = static_cast<unsigned>(carry >> 56);
            for (; k < n; ++k) {
                p[k] = static_cast<uint8_t>(c | q[k] >> s);
                c = static_cast<uint8_t>(q[k] << (8 - s));
            }
            p[n] = static_cast<uint8_t>(c);
        }
        after_write(w, pos, 8 * n);
        done += n;
    }
}

void bitwriter_flush(BitWriter& w) {
    uint8_t* buf = w.buffer.get();
    if (buf == nullptr) return;
    const size_t nbytes = static_cast<size_t>((w.total_bits - w.flushed_bits) >> 3);
    if (nbytes == 0) return;  // nothing whole to hand out; never call the sink empty
    if (!w.failed) {
        size_t written = 0;
        if (w.sink != nullptr) {
            written = w.sink(w.sink_user, buf, static_cast<int>(nbytes)) == 0 ? nbytes : 0;
        } else if (w.file != nullptr) {
            written = output_write(*w.file, buf, nbytes) ? nbytes : 0;
        }
        if (written < nbytes) write_failed(w);
    }
    const uint64_t first = w.flushed_bits / 8;
    if (first + nbytes > w.crc_from_byte) {
        const size_t skip = w.crc_from_byte > first ? size_t(w.crc_from_byte - first) : 0;
        w.crc = crc16_update(w.crc, buf + skip, nbytes - skip);
    }
    uint8_t keep[4];
    std::memcpy(keep, buf + nbytes, 4);
    std::memset(buf, 0, nbytes + 4);
    std::memcpy(buf, keep, 4);
    w.flushed_bits += 8 * static_cast<uint64_t>(nbytes);
}

// A refused tag block is a write failure like any other: the output would
// be silently incomplete otherwise.
void bitwriter_close(BitWriter& w, const uint8_t* tag, size_t tag_length) {
    if (w.buffer == nullptr) return;
    putbits(w, 0, 7);
    bitwriter_flush(w);
    w.buffer.reset();
    const bool has_tag = tag != nullptr && tag_length != 0;
    if (w.failed) {
        w.file = nullptr;
    } else if (w.sink != nullptr) {
        const bool refused = has_tag && w.sink(w.sink_user, tag, static_cast<int>(tag_length)) != 0;
        (void)w.sink(w.sink_user, nullptr, 0);
        if (refused) write_failed(w);
    } else if (w.file != nullptr) {
        if (has_tag && !output_write(*w.file, tag, tag_length)) write_failed(w);
        w.file = nullptr;
    }
}

}  // namespace vantrel

/*
 * Reserves a header frame of zero bytes at the start of the stream, keeps the byte position after
 * each audio frame, and builds the real frame from those records at the end. header_frame_reserve
 * pairs with header_frame_finish, and xing_reserve with xing_build_frame. Both pairs share
 * XingState, so the reserve has to run first: it empties the positions and sets the offset and
 * frame length that the later steps use.
 */
#include "bitstream/xing.h"

#include <cstdio>
#include <cstring>

#include "bitstream/header_frame.h"

namespace vantrel {

namespace {

// Larger values are stored as 0xFFFFFFFF, since cutting them to 32 bits would turn a huge count
// into a small one.
void put_u32_be(uint8_t* p, uint64_t v) {
    const uint32_t x = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

// A 64 kbit/s MPEG-1 frame without padding at 44.1, 48 and 32 kHz.
constexpr int kFrameBytes[3] = {208, 192, 288};

// The fields span 140 bytes from the offset: 16 before the seek table, 100 for it, 4 for quality
// and 20 for the tag with its zeros. Those zeros are not written here, so buf must already be
// cleared.
void fill_fields(const XingState& x, uint8_t* buf, int quality, uint64_t total) {
    uint8_t* f = buf + x.offset;
    std::memcpy(f, "Xing", 4);
    put_u32_be(f + 4, 15);  // frames, bytes, seek table and quality present
    put_u32_be(f + 8, x.positions.size());
    put_u32_be(f + 12, total);
    xing_seek_table(x.positions, total, f + 16);
    put_u32_be(f + 116, static_cast<uint32_t>(quality));
    std::memcpy(f + 120, "VEDO", 4);  // followed by 16 zero bytes
}

}  // namespace

bool xing_reserve(XingState& x, BitWriter& w, int version, int mono, int sfreq_index) {
    x.positions.clear();
    x.own_format = false;
    x.offset = (version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + 4;
    x.frame_bytes = kFrameBytes[sfreq_index < 0 || sfreq_index > 2 ? 0 : sfreq_index];
    // MPEG-1 stereo has offset 36, so its fields end at byte 176, inside even the 192-byte frame.
    if (x.offset + 140 > x.frame_bytes) return false;
    for (int i = 0; i < x.frame_bytes; ++i) putbits(w, 0, 8);
    return true;
}

void FramePositions::add(uint64_t byte_count) {
    const uint64_t step = byte_count - last_;  // counts never decrease
    // A step of exactly 0xFFFF is escaped too, because that word is the marker. 70000 is stored as
    // 0xFFFF, 0, 0, 1, 0x1170, highest word first.
    if (step < kEscape) {
        steps_.push_back(static_cast<uint16_t>(step));
    } else {
        steps_.push_back(kEscape);
        for (int j = 3; j >= 0; --j) steps_.push_back(static_cast<uint16_t>(step >> (16 * j)));
    }
    last_ = byte_count;
    ++count_;
}

std::vector<uint64_t> FramePositions::to_vector() const {
    std::vector<uint64_t> v;
    v.reserve(count_);
    for_each([&](uint64_t p) { v.push_back(p); });
    return v;
}

void xing_add_frame(XingState& x, uint64_t byte_count) {
    x.positions.add(byte_count);
}

void xing_seek_table(const FramePositions& positions, uint64_t total, uint8_t out[100]) {
    std::memset(out, 0, 100);
    const uint64_t n = positions.size();
    if (n == 0) return;
    const float t = total ? static_cast<float>(total) : 1.0f;
    uint64_t i = 0;
    positions.for_each([&](uint64_t p) {
        // With 200 frames, frames 0 to 2 share entry 0 and the last one wins. With 2 frames only
        // entries 0 and 49 are set, and the loop below fills the gaps. The index never passes 98,
        // so entry 99 is copied from its neighbour.
        const uint64_t index = (99 * i++) / n;
        float v = static_cast<float>(p) * 255.0f / t;
        if (v > 255.0f) v = 255.0f;
        out[index] = static_cast<uint8_t>(v);
    });
    for (int j = 1; j < 100; ++j)
        if (out[j] == 0) out[j] = out[j - 1];
}

int xing_build_frame(XingState& x, uint8_t* buf, int quality, uint64_t total_bytes,
                     int sfreq_index) {
    if (x.positions.empty()) return -1;
    std::memset(buf, 0, kXingMaxFrameBytes);
    buf[0] = 0xFF;
    buf[1] = 0xFB;
    // 0x50 is bitrate index 5, 64 kbit/s in MPEG-1 Layer III, which matches the lengths in
    // kFrameBytes.
    buf[2] = static_cast<uint8_t>(0x50 | (sfreq_index << 2));
    buf[3] = x.first_header_byte3;
    fill_fields(x, buf, quality, total_bytes);
    x.positions.clear();
    return x.frame_bytes;
}

int header_frame_reserve(XingState& x, BitWriter& w, const HeaderFrameFields& shape) {
    x.positions.clear();
    x.own_format = true;
    x.audio_bytes = 0;
    const HeaderFrameLayout layout = header_frame_layout(shape);
    if (layout.length <= 0) return -1;
    x.offset = header_fields_offset(shape.version, shape.mono);
    x.frame_bytes = layout.length;
    for (int i = 0; i < x.frame_bytes; ++i) putbits(w, 0, 8);
    return x.frame_bytes;
}

int header_frame_finish(XingState& x, HeaderFrameFields& f, uint8_t* out) {
    if (!x.own_format || x.frame_bytes <= 0) return -1;
    const uint64_t frames = x.positions.size();
    const uint64_t bytes = uint64_t(x.frame_bytes) + x.audio_bytes;
    const auto saturate = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
    f.frames = saturate(frames);
    f.bytes = saturate(bytes);
    f.music_length = f.bytes;
    f.header_byte3 = x.first_header_byte3;
    // A reader scales the entries by the byte count the frame states.
    const std::vector<uint64_t> ends = x.positions.to_vector();
    const int frame_bytes = x.frame_bytes;
    // The callback gives the start of frame j, which is the end of the one before. With a 208-byte
    // header frame and 400-byte audio frames, the starts are 208, 608, 1008.
    build_seek_table(
        frames, f.bytes, [&](uint64_t j) { return j == 0 ? uint64_t(frame_bytes) : ends[j - 1]; },
        f.toc.data());
    x.positions.clear();
    const int n = build_header_frame(f, out);
    // The frame replaces the placeholder, so any other length would not fit the reserved space.
    return n == x.frame_bytes ? n : -1;
}

}  // namespace vantrel

/*
 * Lays out the bytes of the container chunks in a growing vector, field by field through the
 * little-endian and tag helpers. The header comes out in one of two layouts chosen by riff_type,
 * and the INFO list is built separately. The header only counts that list in its size, so the
 * caller has to place the list in the file itself.
 */
#include "bitstream/riff.h"

namespace vantrel {

namespace {

uint32_t clamp32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

// Limits the value to 32 bits first, so a length past 4 GiB is stored as 0xFFFFFFFF instead of
// wrapping. A two-byte field then keeps just the low 16 bits.
void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    const uint32_t x = clamp32(v);
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(x >> (8 * i)));
}

void put_tag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}

}  // namespace

std::vector<uint8_t> build_riff_header(const RiffFields& f) {
    std::vector<uint8_t> b;
    // The 12 bytes are the "LIST" tag, its size and the "INFO" tag.
    const uint64_t info = f.info_length ? f.info_length + 12 : 0;
    put_tag(b, "RIFF");
    // A RIFF size leaves out its own tag and size field, hence the 8.
    put_le(b, f.file_length - 8 + info, 4);
    if (f.riff_type == 2) {
        put_tag(b, "RMP3");
        put_tag(b, "data");
        put_le(b, f.data_length, 4);
        return b;
    }
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_le(b, 30, 4);
    put_le(b, 0x0055, 2);
    put_le(b, f.channels, 2);
    put_le(b, f.output_rate, 4);
    uint64_t avg = uint64_t(f.bitrate_kbps) * 1000 / 8;
    if (f.vbr && f.sample_frames)
        avg = uint64_t(double(f.data_length) * f.output_rate / double(f.sample_frames));
    put_le(b, avg, 4);
    put_le(b, 1, 2);                                                    // block align
    put_le(b, 0, 2);                                                    // bits per sample
    put_le(b, 12, 2);                                                   // extra format bytes
    put_le(b, 1, 2);                                                    // MPEG
    put_le(b, 2, 4);                                                    // padding off
    // Integer division, so output_rate must not be zero: at 44100 Hz this gives 1044 for variable
    // bitrate and 417 for 128 kbit/s.
    const uint64_t block = f.vbr ? 46080000u / uint64_t(f.output_rate)  // a 320 kbit/s frame
                                 : uint64_t(f.bitrate_kbps) * 144 * 1000 / uint64_t(f.output_rate);
    put_le(b, block, 2);
    put_le(b, 1, 2);     // frames per block
    put_le(b, 1393, 2);  // codec delay
    put_tag(b, "fact");
    put_le(b, 4, 4);
    put_le(b, f.sample_frames, 4);
    put_tag(b, "data");
    put_le(b, f.data_length, 4);
    return b;
}

std::vector<uint8_t> build_list_info(const std::vector<uint8_t>& entries) {
    std::vector<uint8_t> b;
    put_tag(b, "LIST");
    // The 4 counts the "INFO" tag, which belongs to the chunk's contents.
    put_le(b, entries.size() + 4, 4);
    put_tag(b, "INFO");
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}

}  // namespace vantrel

/*
 * Steps through a byte buffer one Layer III frame at a time and checks that the main-data areas
 * chain together. walk_frames drives the loop: parse_header runs first, because it fills in the
 * version, channel count and side-information size that parse_side_info and looks_like_xing depend
 * on. Two running values, the main-data bytes of earlier audio frames and the end bit of the
 * previous frame's data, carry the reservoir check from one frame to the next. The first fault
 * found becomes the result's error and decides `ok`.
 */
#include "support/frame_walker.h"

#include <cstring>

namespace vantrel::test {

namespace {

// Rows are indexed by the ID bit, so MPEG-2 comes first. The zeros at index 0 and 15 are never
// used as a rate, since parse_header rejects both indices before the lookup.
constexpr int kBitrates[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // MPEG-2
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},  // MPEG-1
};
constexpr int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr int kRates25[3] = {11025, 12000, 8000};

// Reads bits most significant first. Past the end it yields zero bits while the position still
// advances, so a short buffer gives zeros instead of an out-of-range read.
class BitReader {
  public:
    BitReader(const uint8_t* p, size_t bytes) : p_(p), bits_(bytes * 8) {}
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const uint32_t bit = pos_ < bits_ ? (p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u : 0u;
            v = v << 1 | bit;
        }
        return v;
    }

  private:
    const uint8_t* p_;
    size_t bits_;
    size_t pos_ = 0;
};

// Needs four readable bytes at `p`. On false, `why` holds the reason and `f` is only partly
// filled.
bool parse_header(const uint8_t* p, WalkedFrame& f, std::string& why) {
    const uint32_t h = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    // Eleven sync bits are tested, not twelve, because MPEG-2.5 clears the twelfth.
    if ((h >> 21) != 0x7FF) {
        why = "no sync";
        return false;
    }
    if (((h >> 19) & 3) == 1) {
        why = "reserved version bits";
        return false;
    }
    // MPEG-2.5 also gets version 0, so it shares the MPEG-2 bitrates, granule count and
    // side-information layout; only its sample rates come from another table.
    f.version = (h >> 19) & 1;
    f.mpeg25 = ((h >> 19) & 3) == 0;
    if (((h >> 17) & 3) != 1) {
        why = "not Layer III";
        return false;
    }
    f.protection_bit = (h >> 16) & 1;
    f.bitrate_index = (h >> 12) & 15;
    f.sfreq_index = (h >> 10) & 3;
    f.padding = (h >> 9) & 1;
    f.private_bit = (h >> 8) & 1;
    f.mode = (h >> 6) & 3;
    f.mode_extension = (h >> 4) & 3;
    f.copyright = (h >> 3) & 1;
    f.original = (h >> 2) & 1;
    f.emphasis = h & 3;
    if (f.bitrate_index == 0 || f.bitrate_index == 15) {
        why = "bitrate index " + std::to_string(f.bitrate_index);
        return false;
    }
    if (f.sfreq_index == 3) {
        why = "sampling frequency index 3";
        return false;
    }
    f.bitrate_kbps = kBitrates[f.version][f.bitrate_index];
    f.sample_rate = f.mpeg25 ? kRates25[f.sfreq_index] : kRates[f.version][f.sfreq_index];
    f.channels = f.mode == 3 ? 1 : 2;
    f.granules = f.version == 1 ? 2 : 1;
    // A frame's samples / 8 * 1000: 1152 give 144000 and 576 give 72000. At 128 kbps and 44100 Hz,
    // 144000 * 128 / 44100 truncates to 417 bytes, or 418 with the padding bit.
    const int coeff = f.version == 1 ? 144000 : 72000;
    f.frame_bytes = coeff * f.bitrate_kbps / f.sample_rate + f.padding;
    if (f.version == 1) {
        f.side_info_bytes = f.channels == 1 ? 17 : 32;
    } else {
        f.side_info_bytes = f.channels == 1 ? 9 : 17;
    }
    return true;
}

// Expects `p` just after the header and the sizes already set by parse_header. The reads add up to
// exactly side_info_bytes: in MPEG-1 stereo, 9 + 3 + 8 bits, then four granule blocks of 59, make
// 256 bits or 32 bytes.
void parse_side_info(const uint8_t* p, WalkedFrame& f) {
    BitReader r(p, static_cast<size_t>(f.side_info_bytes));
    const int nch = f.channels;
    if (f.version == 1) {
        f.main_data_begin = static_cast<int>(r.get(9));
        f.private_bits = static_cast<int>(r.get(nch == 1 ? 5 : 3));
        for (int ch = 0; ch < nch; ++ch) f.scfsi[ch] = static_cast<int>(r.get(4));
    } else {
        f.main_data_begin = static_cast<int>(r.get(8));
        f.private_bits = static_cast<int>(r.get(nch == 1 ? 1 : 2));
    }
    f.main_data_bits = 0;
    for (int gr = 0; gr < f.granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            WalkedGranule& g = f.gr[gr][ch];
            g.part2_3_length = static_cast<int>(r.get(12));
            g.big_values = static_cast<int>(r.get(9));
            g.global_gain = static_cast<int>(r.get(8));
            g.scalefac_compress = static_cast<int>(r.get(f.version == 1 ? 4 : 9));
            g.window_switching_flag = static_cast<int>(r.get(1));
            // Both branches consume 22 bits, which keeps the fields after them aligned. A
            // window-switched granule carries only two table numbers, so the third stays 0.
            if (g.window_switching_flag) {
                g.block_type = static_cast<int>(r.get(2));
                g.mixed_block_flag = static_cast<int>(r.get(1));
                g.table_select[0] = static_cast<int>(r.get(5));
                g.table_select[1] = static_cast<int>(r.get(5));
                for (int& s : g.subblock_gain) s = static_cast<int>(r.get(3));
            } else {
                for (int& t : g.table_select) t = static_cast<int>(r.get(5));
                g.region0_count = static_cast<int>(r.get(4));
                g.region1_count = static_cast<int>(r.get(3));
            }
            if (f.version == 1) g.preflag = static_cast<int>(r.get(1));
            g.scalefac_scale = static_cast<int>(r.get(1));
            g.count1table_select = static_cast<int>(r.get(1));
            f.main_data_bits += g.part2_3_length;
        }
    }
}

// The tag sits where main data would begin, for example at byte 36 of an MPEG-1 stereo frame.
bool looks_like_xing(const uint8_t* p, size_t avail, const WalkedFrame& f) {
    const size_t at = 4 + static_cast<size_t>(f.side_info_bytes);
    if (avail < at + 4) return false;
    return std::memcmp(p + at, "Xing", 4) == 0 || std::memcmp(p + at, "Info", 4) == 0;
}

}  // namespace

// Bits before position 0 or past the end read as zero. The sign is checked before the cast to
// size_t, which would turn a negative position into a huge index.
uint32_t read_bits(const std::vector<uint8_t>& bytes, int64_t pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t b = pos + i;
        uint32_t bit = 0;
        if (b >= 0 && static_cast<size_t>(b >> 3) < bytes.size()) {
            bit = (bytes[static_cast<size_t>(b >> 3)] >> (7 - (b & 7))) & 1u;
        }
        v = v << 1 | bit;
    }
    return v;
}

WalkResult walk_frames(const uint8_t* data, size_t size, size_t start) {
    WalkResult res;
    size_t off = start;
    int64_t md_bytes_before = 0;  // main-data bytes of earlier audio frames
    int64_t prev_end_bit = 0;     // end of the previous frame's main data
    // Keeps only the first message. It does not stop the walk; callers that cannot continue break
    // out themselves.
    auto fail = [&](const std::string& why) {
        if (res.error.empty()) res.error = why;
    };
    while (off + 4 <= size) {
        WalkedFrame f;
        f.offset = off;
        std::string why;
        if (!parse_header(data + off, f, why)) {
            // Only a failure at the very start is an error. After at least one frame, a header
            // that does not parse ends the walk quietly and the remaining bytes count as trailing.
            if (res.frames.empty()) fail("no frame at offset " + std::to_string(off) + ": " + why);
            break;
        }
        // A CRC would put two bytes between header and side information, while the offsets below
        // assume there are none.
        if (f.protection_bit == 0) {
            fail("CRC-protected frame at offset " + std::to_string(off));
            break;
        }
        if (!res.frames.empty()) {
            const WalkedFrame& first = res.frames.front();
            if (f.version != first.version || f.mpeg25 != first.mpeg25 ||
                f.sample_rate != first.sample_rate || f.channels != first.channels) {
                fail("stream parameters change at offset " + std::to_string(off));
                break;
            }
        }
        // The partial frame is not stored and `off` stays at its header, so its bytes are counted
        // as trailing.
        if (off + static_cast<size_t>(f.frame_bytes) > size) {
            fail("truncated frame at offset " + std::to_string(off) + ": " +
                 std::to_string(size - off) + " of " + std::to_string(f.frame_bytes) + " bytes");
            break;
        }
        parse_side_info(data + off + 4, f);
        // Cannot go negative: the smallest slot, 24 bytes at 8 kbps and 24000 Hz, still leaves 3
        // after a stereo header and side information.
        const int slot_data = f.frame_bytes - 4 - f.side_info_bytes;
        if (res.frames.empty() && looks_like_xing(data + off, size - off, f)) {
            f.is_xing = true;
            res.has_xing = true;
        } else {
            // main_data_begin counts back over main-data bytes only, skipping headers and side
            // information. With 1000 bytes before this frame and a value of 100, its data starts
            // at byte 900, bit 7200.
            const int64_t begin = md_bytes_before - f.main_data_begin;
            f.main_data_start_bit = begin * 8;
            const int64_t end_bit = f.main_data_start_bit + f.main_data_bits;
            const int64_t slot_end_bit = (md_bytes_before + slot_data) * 8;
            const std::string at = " (frame at offset " + std::to_string(off) + ")";
            if (begin < 0) fail("main_data_begin points before the stream" + at);
            // A gap after the previous frame's data is accepted; only starting before its end is a
            // fault. The chain checks record a fault without breaking, so later frames are still
            // parsed.
            if (f.main_data_start_bit < prev_end_bit) {
                fail("main data overlaps the previous frame's" + at);
            }
            if (end_bit > slot_end_bit) fail("main data runs past the end of its slot" + at);
            prev_end_bit = end_bit;
            md_bytes_before += slot_data;
            const uint8_t* md = data + off + 4 + f.side_info_bytes;
            res.main_data.insert(res.main_data.end(), md, md + slot_data);
        }
        res.frames.push_back(f);
        off += static_cast<size_t>(f.frame_bytes);
    }
    // Reached when fewer than four bytes follow `start`, so the loop never ran.
    if (res.frames.empty() && res.error.empty()) fail("no frame found");
    res.end_offset = off;
    // `start` may lie beyond the buffer; the test keeps the unsigned subtraction from wrapping.
    res.trailing_bytes = off < size ? size - off : 0;
    res.ok = res.error.empty();
    return res;
}

WalkResult walk_frames(const std::vector<uint8_t>& bytes, size_t start) {
    return walk_frames(bytes.data(), bytes.size(), start);
}

}  // namespace vantrel::test

/*
 * Locates the first frame after any ID3v2 tag and unpacks its Xing/Info fields and the extension
 * behind them. read_header_frame works forward through the bytes, and each stage needs the one
 * before: the tag length gives the frame start, the frame header gives the size and tag position,
 * and the flags decide where the extension begins. crc16_lsb_first then recomputes both checksums
 * over ranges that depend on those positions.
 */
#include "support/header_frame_reader.h"

#include <cstring>

namespace vantrel::test {

namespace {

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Row 0 is MPEG-1 here. Index 15 has no entry because it is refused before the lookup.
constexpr int kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                              {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr int kRate[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
constexpr int kRate25[3] = {11025, 12000, 8000};

}  // namespace

// Passing an earlier result as `crc` continues the checksum over a further block. 0xA001 is 0x8005
// with its bits reversed, which matches the right shift.
uint16_t crc16_lsb_first(const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

size_t id3v2_length(const std::vector<uint8_t>& f) {
    if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
    // Each size byte carries seven bits, so 0, 0, 2, 1 means 2 * 128 + 1 = 257, and the tag takes
    // 267 bytes with its header.
    const size_t body = size_t(f[6] & 0x7F) << 21 | size_t(f[7] & 0x7F) << 14 |
                        size_t(f[8] & 0x7F) << 7 | size_t(f[9] & 0x7F);
    const bool footer = f[3] == 4 && (f[5] & 0x10);
    return 10 + body + (footer ? 10 : 0);
}

HeaderFrameView read_header_frame(const std::vector<uint8_t>& file) {
    HeaderFrameView v;
    const size_t at = id3v2_length(file);
    v.offset = at;
    // The mask tests the remaining sync bits and the Layer III code, leaving the version and
    // protection bits out.
    if (file.size() < at + 4 || file[at] != 0xFF || (file[at + 1] & 0xE6) != 0xE2) {
        v.error = "no Layer III frame after the tag";
        return v;
    }
    const uint8_t* h = file.data() + at;
    const bool mpeg1 = (h[1] & 0x18) == 0x18;
    const bool mpeg25 = (h[1] & 0x18) == 0;
    v.version = mpeg1 ? 1 : 2;
    const int row = mpeg1 ? 0 : 1;
    const int bi = h[2] >> 4, si = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    v.padding_bit = pad;
    if (bi == 0 || bi == 15 || si == 3) {
        v.error = "bad frame header";
        return v;
    }
    v.bitrate_kbps = kKbps[row][bi];
    v.sample_rate = mpeg25 ? kRate25[si] : kRate[row][si];
    v.channels = (h[3] >> 6) == 3 ? 1 : 2;
    v.frame_bytes = size_t((mpeg1 ? 144 : 72) * v.bitrate_kbps * 1000 / v.sample_rate + pad);
    if (file.size() < at + v.frame_bytes) {
        v.error = "header frame truncated";
        return v;
    }
    const size_t side = mpeg1 ? (v.channels == 1 ? 17 : 32) : (v.channels == 1 ? 9 : 17);
    const uint8_t* p = h + 4 + side;
    v.tag.assign(reinterpret_cast<const char*>(p), 4);
    if (v.tag != "Xing" && v.tag != "Info") {
        v.error = "no Xing/Info tag";
        return v;
    }
    // Set before the remaining checks, so `found` can be true together with a non-empty `error`.
    v.found = true;
    v.flags = be(p + 4, 4);
    if (v.flags & ~15u) {
        v.error = "flags " + std::to_string(v.flags);
        return v;
    }
    // The fields present follow one another in this order.
    const uint8_t* q = p + 8;
    // Returns the current field and moves `q` past it, so absent fields take no space. With all
    // four flags the fields span 112 bytes after the tag and flags.
    const auto take = [&q](int n) {
        const uint8_t* at = q;
        q += n;
        return at;
    };
    if (v.flags & 1) v.frames = be(take(4), 4);
    if (v.flags & 2) v.bytes = be(take(4), 4);
    if (v.flags & 4) std::memcpy(v.toc, take(100), 100);
    if (v.flags & 8) v.quality = be(take(4), 4);
    v.fields_end = size_t(q - h);
    if (size_t(q - h) > v.frame_bytes) {
        v.error = "fields run past the frame";
        return v;
    }
    const uint8_t* x = q;
    // A missing extension is not an error; `encoder` simply stays empty.
    if (size_t(x + 36 - h) > v.frame_bytes || x[0] == 0) return v;  // no extension
    v.encoder.assign(reinterpret_cast<const char*>(x), 9);
    v.revision = x[9] >> 4;
    v.vbr_method = x[9] & 15;
    v.lowpass_hz = x[10] * 100;
    v.min_bitrate_kbps = x[20];
    // Two 12-bit values share three bytes: 0x240480 splits into delay 0x240 = 576 and padding
    // 0x480 = 1152.
    v.delay = int(be(x + 21, 3) >> 12);
    v.padding = int(be(x + 21, 3) & 0xFFF);
    v.stereo_mode = (x[24] >> 2) & 7;
    v.source_rate_code = x[24] >> 6;
    v.music_length = be(x + 28, 4);
    v.music_crc = uint16_t(be(x + 32, 2));
    v.tag_crc = uint16_t(be(x + 34, 2));
    v.tag_crc_ok = crc16_lsb_first(h, size_t(x + 34 - h)) == v.tag_crc;
    // The stated length includes the header frame, but the checksum starts after it. A length
    // shorter than that frame or reaching past the file leaves music_crc_ok false without setting
    // `error`.
    if (v.music_length >= v.frame_bytes && at + v.music_length <= file.size())
        v.music_crc_ok =
            crc16_lsb_first(h + v.frame_bytes, v.music_length - v.frame_bytes) == v.music_crc;
    return v;
}

}  // namespace vantrel::test

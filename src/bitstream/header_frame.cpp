#include "bitstream/header_frame.h"

#include <cmath>
#include <cstring>

#include "model/stream_params.h"

namespace vantrel {

namespace {

constexpr int kAllFieldBytes = 120;  // tag, flags, frames, bytes, seek table, quality
constexpr int kExtensionBytes = 36;  // encoder string .. tag checksum

void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// t[0] is the byte-at-a-time table of the reflected polynomial 0xA001;
// t[k][i] is the checksum of byte i followed by k zero bytes, so that eight
// bytes are folded in at once (each byte's table by how many follow it).
struct CrcTable {
    uint16_t t[8][256];
    constexpr CrcTable() : t{} {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                t[k][i] = uint16_t((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};
constexpr CrcTable kCrc;

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = kCrc.t;
    for (; n >= 8; n -= 8, p += 8) {
        // The running checksum enters with the first two bytes.
        const unsigned b0 = (p[0] ^ crc) & 0xFF, b1 = (p[1] ^ (crc >> 8)) & 0xFF;
        crc = uint16_t(t[7][b0] ^ t[6][b1] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                       t[1][p[6]] ^ t[0][p[7]]);
    }
    for (size_t i = 0; i < n; ++i) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ p[i]) & 0xFF]);
    return crc;
}

uint16_t replay_gain_field(int name_code, double gain_db) {
    constexpr int kAutomatic = 3;
    const long tenths = std::lround(std::fabs(gain_db) * 10.0);
    const unsigned magnitude = static_cast<unsigned>(tenths > 511 ? 511 : tenths);
    const unsigned sign = gain_db < 0.0 && magnitude > 0 ? 1u : 0u;
    return uint16_t((name_code & 7) << 13 | kAutomatic << 10 | sign << 9 | magnitude);
}

int header_frame_length(int version, int sfreq_index, int bitrate_index) {
    const bool mpeg1 = version == 1;
    if (sfreq_index < 0 || sfreq_index > (mpeg1 ? 2 : 5) || bitrate_index < 1 || bitrate_index > 14)
        return 0;
    const int per_frame = mpeg1 ? 144 : 72;
    const int kbps = (mpeg1 ? kLayer3KbpsMpeg1 : kLayer3KbpsMpeg2)[bitrate_index];
    return per_frame * kbps * 1000 / (mpeg1 ? kSampleRatesMpeg1 : kSampleRatesLsf)[sfreq_index];
}

int header_fields_offset(int version, int mono) {
    const int side = version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 4 + side;
}

int header_frame_used_bytes(int version, int mono) {
    return header_fields_offset(version, mono) + kAllFieldBytes + kExtensionBytes;
}

namespace {

// What a header frame can hold, richest first: every field; counts and the
// extension without the seek table and quality; the counts alone; the frame
// count alone.
struct FieldSet {
    uint32_t flags;
    bool extension;
};
constexpr FieldSet kFieldSets[] = {
    {kXingFrames | kXingBytes | kXingSeekTable | kXingQuality, true},
    {kXingFrames | kXingBytes, true},
    {kXingFrames | kXingBytes, false},
    {kXingFrames, false},
};

int field_bytes(const FieldSet& f) {
    int n = 8;  // tag and flags
    if (f.flags & kXingFrames) n += 4;
    if (f.flags & kXingBytes) n += 4;
    if (f.flags & kXingSeekTable) n += 100;
    if (f.flags & kXingQuality) n += 4;
    return n + (f.extension ? kExtensionBytes : 0);
}

HeaderFrameLayout layout_of(const FieldSet& set, int version, int mono, int index) {
    HeaderFrameLayout l;
    l.bitrate_index = index;
    l.flags = set.flags;
    l.extension = set.extension;
    l.used = header_fields_offset(version, mono) + field_bytes(set);
    return l;
}

}  // namespace

HeaderFrameLayout header_frame_layout(int version, int sfreq_index, int mono, int preferred,
                                      bool exact_bitrate) {
    const int offset = header_fields_offset(version, mono);
    if (!exact_bitrate) {
        // Any bitrate will do: the preferred one, else the smallest that
        // holds every field.
        const int need = offset + field_bytes(kFieldSets[0]);
        int index = -1;
        if (header_frame_length(version, sfreq_index, preferred) >= need) {
            index = preferred;
        } else {
            for (int i = 1; i <= 14 && index < 0; ++i)
                if (header_frame_length(version, sfreq_index, i) >= need) index = i;
        }
        if (index < 0) return HeaderFrameLayout{};
        HeaderFrameLayout l = layout_of(kFieldSets[0], version, mono, index);
        l.length = header_frame_length(version, sfreq_index, index);
        return l;
    }
    // The stream's own bitrate: as many fields as its frame holds. Never
    // the padding byte: readers that take a constant stream's length from
    // its size and its first frame would count every frame that byte longer.
    const int length = header_frame_length(version, sfreq_index, preferred);
    if (length <= 0) return HeaderFrameLayout{};
    for (const FieldSet& set : kFieldSets) {
        if (offset + field_bytes(set) > length) continue;
        HeaderFrameLayout l = layout_of(set, version, mono, preferred);
        l.length = length;
        return l;
    }
    return HeaderFrameLayout{};
}

HeaderFrameLayout header_frame_layout(const HeaderFrameFields& f) {
    return header_frame_layout(f.version, f.sfreq_index, f.mono, f.preferred_bitrate_index, !f.vbr);
}

int build_header_frame(const HeaderFrameFields& f, uint8_t* out) {
    const HeaderFrameLayout l = header_frame_layout(f);
    if (l.length <= 0) return -1;
    std::memset(out, 0, size_t(l.length));
    const bool mpeg25 = f.version != 1 && f.sfreq_index >= kMpeg25FirstIndex;
    out[0] = 0xFF;
    out[1] = f.version == 1 ? 0xFB : mpeg25 ? 0xE3 : 0xF3;  // layer III, no CRC
    const int sfreq = mpeg25 ? f.sfreq_index - kMpeg25FirstIndex : f.sfreq_index;
    out[2] = uint8_t(l.bitrate_index << 4 | (sfreq & 3) << 2);  // no padding
    out[3] = f.header_byte3;

    uint8_t* p = out + header_fields_offset(f.version, f.mono);
    std::memcpy(p, f.vbr ? "Xing" : "Info", 4);
    put_be(p + 4, l.flags, 4);
    p += 8;
    if (l.flags & kXingFrames) {
        put_be(p, f.frames, 4);
        p += 4;
    }
    if (l.flags & kXingBytes) {
        put_be(p, f.bytes, 4);
        p += 4;
    }
    if (l.flags & kXingSeekTable) {
        std::memcpy(p, f.toc.data(), 100);
        p += 100;
    }
    if (l.flags & kXingQuality) {
        put_be(p, f.quality, 4);
        p += 4;
    }
    if (!l.extension) return l.length;

    uint8_t* x = p;
    std::memcpy(x, "Vantrel01", 9);
    x[9] = uint8_t(1 << 4 | (f.vbr_method & 0x0F));  // extension revision 1
    const uint32_t lowpass = (f.lowpass_hz + 50) / 100;
    x[10] = uint8_t(lowpass > 255 ? 255 : lowpass);
    // The peak as readers take it: fixed point with 1.0 at 2^23.
    const float peak = f.peak < 0.0f ? 0.0f : (f.peak > 1.0f ? 1.0f : f.peak);
    put_be(x + 11, uint32_t(std::lround(double(peak) * 8388608.0)), 4);
    put_be(x + 15, f.radio_gain, 2);
    put_be(x + 17, f.audiophile_gain, 2);
    // Encoding flags and ATH type stay 0.
    x[20] = f.min_bitrate_kbps;
    const uint32_t delay = f.encoder_delay > 0xFFF ? 0xFFF : f.encoder_delay;
    const uint32_t padding = f.end_padding > 0xFFF ? 0xFFF : f.end_padding;
    put_be(x + 21, uint64_t(delay) << 12 | padding, 3);
    x[24] = uint8_t((f.stereo_mode & 7) << 2 | (f.source_rate_code & 3) << 6);
    put_be(x + 28, f.music_length, 4);
    put_be(x + 32, f.music_crc, 2);
    const size_t covered = size_t(x + 34 - out);
    put_be(x + 34, crc16_update(0, out, covered), 2);
    return l.length;
}

}  // namespace vantrel

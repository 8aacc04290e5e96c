// RIFF/WAVE header: the chunks are walked by their sizes so that LIST, ID3,
// JUNK or fact chunks anywhere around the audio are passed over instead of
// being taken for samples.
#include <cstring>

#include "input/pcm_input.h"
#include "input/sound_bytes.h"

namespace vantrel {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kFmtBasic = 16;
constexpr size_t kFmtExtensible = 40;

// KSDATAFORMAT_SUBTYPE_PCM after its leading 16-bit format code.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

struct Reader {
    std::FILE* f;
    const volatile sig_atomic_t* stop;
    int* error;

    bool read_exact(uint8_t* dst, size_t n) const {
        // False covers both the end of the input and a failed read; only a failure sets *error.
        return read_retrying(f, dst, n, stop, error) == n;
    }
    // Skips by reading so that pipes work as well as files.
    bool skip_bytes(uint64_t n) const {
        uint8_t sink[4096];
        while (n > 0) {
            const size_t chunk = n < sizeof sink ? size_t(n) : sizeof sink;
            if (!read_exact(sink, chunk)) return false;
            n -= chunk;
        }
        return true;
    }
};

// Needs at least kFmtBasic bytes at b, which the caller checks. On false h is partly filled, so
// the caller drops it and returns a fresh one.
bool parse_fmt(const uint8_t* b, size_t size, WaveHeader& h) {
    h.format_tag = le16(b);
    h.channels = le16(b + 2);
    // A rate above 2^31 - 1 turns negative here and is refused by the last test.
    h.rate = int32_t(le32(b + 4));
    h.bits = le16(b + 14);
    if (h.format_tag == kFormatExtensible) {
        // The extension must be whole: 18 bytes up to and including its length field and 22 after
        // it make 40.
        if (size < kFmtExtensible || le16(b + 16) < 22) return false;
        // The real format code is the first two bytes of the 16-byte subformat GUID, the fixed
        // tail the other 14.
        if (le16(b + 24) != kFormatPcm || std::memcmp(b + 26, kPcmGuidTail, 14) != 0) return false;
    } else if (h.format_tag != kFormatPcm) {
        return false;  // floating point, compressed formats
    }
    if (h.channels < 1 || h.channels > 2) return false;
    if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;
    return h.rate > 0;
}

}  // namespace

WaveHeader parse_wave_header(std::FILE* f, const volatile sig_atomic_t* stop, int* error) {
    const Reader in{f, stop, error};
    WaveHeader h;
    uint8_t riff[12];
    if (!in.read_exact(riff, sizeof riff)) return h;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return h;

    bool have_fmt = false;
    for (;;) {
        uint8_t chunk[8];
        if (!in.read_exact(chunk, sizeof chunk)) return WaveHeader{};
        const uint32_t size = le32(chunk + 4);
        // Returns with f just after this chunk's header, so the next byte read is the first of the
        // audio.
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt || size == 0) return WaveHeader{};
            h.data_size = size;
            h.accepted = true;
            return h;
        }
        // Widened to 64 bits first, because 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
        const uint64_t padded = uint64_t(size) + (size & 1u);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < kFmtBasic) return WaveHeader{};
            uint8_t fmt[kFmtExtensible] = {};
            // At most 40 bytes are parsed and the rest is skipped with the pad byte: a size of 41
            // takes 40 and skips 2.
            const size_t take = size < kFmtExtensible ? size : kFmtExtensible;
            if (!in.read_exact(fmt, take)) return WaveHeader{};
            if (!parse_fmt(fmt, take, h)) return WaveHeader{};
            if (!in.skip_bytes(padded - take)) return WaveHeader{};
            have_fmt = true;
        } else if (!in.skip_bytes(padded)) {
            return WaveHeader{};
        }
    }
}

}  // namespace vantrel

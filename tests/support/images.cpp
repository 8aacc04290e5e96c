/*
 * Builds a PNG file in memory without a compression library. png_image lays out the signature and
 * chunks, storing the pixels uncompressed inside a zlib stream, and chunk frames each part with
 * its length and CRC.
 */
#include "support/images.h"

#include <algorithm>
#include <cstring>

namespace vantrel::test {

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// type must have four characters. The length counts the data alone while the CRC also covers the
// type, so at is taken after the length: IHDR stores 13 but checksums 17 bytes.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + at, out.size() - at));
}

}  // namespace

std::vector<uint8_t> png_image(int width, int height, size_t filler) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(out, "IHDR", ihdr);
    // The chunk adds 12 bytes of framing, so a filler of 100 enlarges the file by 112.
    if (filler > 0) chunk(out, "vnTr", std::vector<uint8_t>(filler, 0x5A));
    // Raw scanlines (filter 0) in stored deflate blocks inside a zlib stream.
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x)
            raw.insert(raw.end(), {uint8_t(x * 8), uint8_t(y * 8), 128});
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // The at == 0 case emits one final block even when there are no scanlines.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block's length field has 16 bits. A 200 x 200 image has 120200 raw bytes, split
        // into 65535 and 54665.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike PNG's own big-endian numbers.
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
        if (last) break;
    }
    // Adler-32 covers the raw scanlines, not the block headers.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, b << 16 | a);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

}  // namespace vantrel::test

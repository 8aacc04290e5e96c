// Small builders for the input tests: RIFF images with arbitrary chunks and
// PCM inputs opened on temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/pcm_input.h"
#include "support/signals.h"

namespace vantrel::test {

struct RiffChunk {
    std::string id;
    std::vector<uint8_t> body;
    int64_t size = -1;  // stored size; -1: the body's length
};

inline void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> riff_image(const std::vector<RiffChunk>& chunks,
                                       const char* riff = "RIFF", const char* form = "WAVE") {
    std::vector<uint8_t> out(riff, riff + 4);
    put_le(out, 0, 4);
    out.insert(out.end(), form, form + 4);
    for (const RiffChunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        put_le(out, uint64_t(c.size >= 0 ? c.size : int64_t(c.body.size())), 4);
        out.insert(out.end(), c.body.begin(), c.body.end());
        // Word alignment only for chunks whose stored size is their body.
        if (c.size < 0 && (c.body.size() & 1)) out.push_back(0);
    }
    const uint32_t riff_size = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff_size >> (8 * i));
    return out;
}

inline std::vector<uint8_t> fmt_body(int tag, int channels, int rate, int bits) {
    std::vector<uint8_t> b;
    const int block = channels * ((bits + 7) / 8);
    put_le(b, uint16_t(tag), 2);
    put_le(b, uint16_t(channels), 2);
    put_le(b, uint32_t(rate), 4);
    put_le(b, uint32_t(rate * block), 4);
    put_le(b, uint16_t(block), 2);
    put_le(b, uint16_t(bits), 2);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE with the given sub-format code (1 PCM, 3 float).
inline std::vector<uint8_t> fmt_extensible(int channels, int rate, int bits, int sub_format) {
    std::vector<uint8_t> b = fmt_body(0xFFFE, channels, rate, bits);
    put_le(b, 22, 2);                     // cbSize
    put_le(b, uint16_t(bits), 2);         // valid bits
    put_le(b, channels == 1 ? 4 : 3, 4);  // speaker mask
    put_le(b, uint16_t(sub_format), 2);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

inline std::vector<uint8_t> pcm16_bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t v : s) put_le(b, uint16_t(v), 2);
    return b;
}

inline std::vector<uint8_t> canonical_wave(const std::vector<uint8_t>& data, int channels = 2,
                                           int rate = 44100, int bits = 16) {
    return riff_image({{"fmt ", fmt_body(1, channels, rate, bits)}, {"data", data}});
}

// Writes the bytes to a file of the test's own directory and opens it.
inline std::string bytes_file(const std::string& dir, const std::string& name,
                              const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    write_file(path, bytes);
    return path;
}

// The directory is named after the running test too, so parallel test
// processes never share it.
inline void open_bytes(PcmInput& in, const std::vector<uint8_t>& bytes, const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = tag + "-" + info->test_suite_name() + "-" + info->name();
    for (char& ch : name)
        if (ch == '/') ch = '_';
    const std::string dir = temp_dir("input-" + name);
    ASSERT_TRUE(pcm_input_open_file(in, bytes_file(dir, "in.bin", bytes).c_str()));
}

}  // namespace vantrel::test

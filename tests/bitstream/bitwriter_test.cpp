#include "bitstream/bitwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/signals.h"

namespace vantrel {
namespace {

// Everything a sink receives, call by call.
struct SinkLog {
    std::vector<std::vector<uint8_t>> calls;
    std::vector<bool> null_pointer;
    int refuse_from = -1;  // call index from which the sink returns 1
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};
SinkLog g_log;

int recording_sink(const void* bytes, int count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    g_log.calls.emplace_back(p, p + count);
    g_log.null_pointer.push_back(bytes == nullptr);
    const int index = static_cast<int>(g_log.calls.size()) - 1;
    return g_log.refuse_from >= 0 && index >= g_log.refuse_from ? 1 : 0;
}

// Slow reference packer: one bit at a time, most significant first.
struct RefBits {
    std::vector<int> bits;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    }
    // Bytes as the writer's close hands them out: partial byte zero-filled.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }
};

using Field = std::pair<uint32_t, int>;

std::vector<uint8_t> write_with_sink(const std::vector<Field>& fields, int capacity = 16384,
                                     bool narrow = false) {
    g_log = SinkLog{};
    BitWriter w;
    EXPECT_TRUE(bitwriter_open_sink(w, recording_sink, capacity));
    for (const auto& [v, n] : fields) {
        if (narrow && n <= 25) {
            putbits_narrow(w, v, n);
        } else {
            putbits(w, v, n);
        }
    }
    bitwriter_close(w, nullptr, 0);
    // The last call is the end signal.
    EXPECT_FALSE(g_log.calls.empty());
    if (!g_log.calls.empty()) {
        EXPECT_TRUE(g_log.null_pointer.back());
        EXPECT_TRUE(g_log.calls.back().empty());
    }
    return g_log.bytes();
}

struct LayoutCase {
    const char* name;
    std::vector<Field> fields;
    std::vector<uint8_t> expected;
};

TEST(BitWriterLayout, KnownByteLayouts) {
    const LayoutCase cases[] = {
        {"sync then 0xB", {{0xFFF, 12}, {0xB, 4}}, {0xFF, 0xFB}},
        {"32 bits unchanged", {{0x12345678u, 32}}, {0x12, 0x34, 0x56, 0x78}},
        {"dirty upper bits ignored", {{0xFFFFFFFFu, 3}, {0, 5}}, {0xE0}},
        {"field after three ones", {{0xFFFFFFFFu, 3}, {0x15, 5}}, {0xF5}},
        {"straddles five bytes",
         {{0x7F, 7}, {0xA5C3E1F0u, 32}, {0, 1}},
         {0xFF, 0x4B, 0x87, 0xC3, 0xE0}},
        {"8k+3 bits gain one byte, low bits zero", {{0xAB, 8}, {0x7, 3}}, {0xAB, 0xE0}},
        {"aligned stream gains no byte", {{0xABCD, 16}}, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_with_sink(c.fields), c.expected) << c.name;
    }
}

// Random field sequences against the slow packer, with both store forms and
// thresholds small enough to flush at every possible bit offset.
TEST(BitWriterLayout, RandomFieldsMatchReferencePacker) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const int capacity = 1 + round % 9;
        const bool narrow = round % 2 == 1;
        std::vector<Field> fields;
        RefBits ref;
        const int count = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < count; ++i) {
            const int n = 1 + static_cast<int>(rng() % 32);
            const uint32_t v = rng();  // upper bits dirty on purpose
            fields.emplace_back(v, n);
            ref.put(v, n);
        }
        EXPECT_EQ(write_with_sink(fields, capacity, narrow), ref.bytes())
            << "round " << round << " capacity " << capacity;
    }
}

// Blocks of whole bytes put in at every bit offset, between single fields,
// longer than the writer's 32-byte step and than the buffer's capacity, give
// the stream of the same bits put in one field at a time.
TEST(BitWriterLayout, ByteBlocksMatchReferencePacker) {
    std::mt19937 rng(11);
    for (int round = 0; round < 80; ++round) {
        const int capacity = round < 40 ? 1 + round % 9 : 4096;
        g_log = SinkLog{};
        BitWriter w;
        ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, capacity));
        RefBits ref;
        for (int i = 0; i < 40; ++i) {
            const int n = 1 + static_cast<int>(rng() % 13);
            const uint32_t v = rng();
            putbits(w, v, n);
            ref.put(v, n);
            std::vector<uint8_t> block(rng() % 100);
            for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
            putbits_bytes(w, block.data(), static_cast<int>(block.size()));
            for (uint8_t b : block) ref.put(b, 8);
        }
        bitwriter_close(w, nullptr, 0);
        ASSERT_EQ(g_log.bytes(), ref.bytes()) << "round " << round << " capacity " << capacity;
    }
}

TEST(BitWriterLayout, StraddlingWordEqualsSingleBits) {
    const uint32_t word = 0x9E3779B9u;
    std::vector<Field> one{{1, 7}, {word, 32}};
    std::vector<Field> bits{{1, 7}};
    for (int i = 31; i >= 0; --i) bits.emplace_back((word >> i) & 1, 1);
    EXPECT_EQ(write_with_sink(one), write_with_sink(bits));
}

TEST(BitWriterFlush, PartialByteLeadsNextBlock) {
    g_log = SinkLog{};
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 16384));
    putbits(w, 0x1FFF, 13);  // one whole byte and five pending bits
    bitwriter_flush(w);
    ASSERT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(g_log.calls[0], std::vector<uint8_t>({0xFF}));
    EXPECT_EQ(w.flushed_bits, 8u);
    EXPECT_EQ(bitwriter_total_bits(w), 13u);
    putbits(w, 0x5, 3);  // completes the pending byte: 11111 101
    bitwriter_flush(w);
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[1], std::vector<uint8_t>({0xFD}));
    bitwriter_close(w, nullptr, 0);
}

TEST(BitWriterFlush, FlushWithoutWholeByteChangesNothing) {
    g_log = SinkLog{};
    g_log.refuse_from = 0;  // an empty flush must not reach a refusing sink's verdict
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 16384));
    putbits(w, 0x3, 5);
    bitwriter_flush(w);
    EXPECT_EQ(w.flushed_bits, 0u);
    EXPECT_EQ(bitwriter_total_bits(w), 5u);
    for (const auto& c : g_log.calls) EXPECT_TRUE(c.empty());
    w.buffer.reset();  // not closed: the refusing sink would stop the process
}

TEST(BitWriterFlush, ThresholdHandsOutBlocks) {
    g_log = SinkLog{};
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 4));
    for (int i = 0; i < 10; ++i) putbits(w, 0xA0 + i, 8);
    // A flush runs whenever the write position reaches the 4-byte threshold.
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[0].size(), 4u);
    EXPECT_EQ(g_log.calls[1].size(), 4u);
    bitwriter_close(w, nullptr, 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(g_log.bytes(), expected);
}

TEST(BitWriterClose, TagThenEndSignalAreTheLastCalls) {
    g_log = SinkLog{};
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 16384));
    putbits(w, 0xC, 4);
    const uint8_t tag[3] = {'T', 'A', 'G'};
    bitwriter_close(w, tag, sizeof tag);
    ASSERT_GE(g_log.calls.size(), 3u);
    const size_t n = g_log.calls.size();
    EXPECT_EQ(g_log.calls[n - 3], std::vector<uint8_t>({0xC0}));
    EXPECT_EQ(g_log.calls[n - 2], std::vector<uint8_t>({'T', 'A', 'G'}));
    EXPECT_TRUE(g_log.null_pointer[n - 1]);
    EXPECT_TRUE(g_log.calls[n - 1].empty());
    EXPECT_EQ(w.buffer, nullptr);
}

// Counts are 64-bit: a position past 2^32 bits (512 MiB of output) keeps
// its place in the buffer.
TEST(BitWriterCounters, PositionsBeyond32Bits) {
    g_log = SinkLog{};
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 16384));
    const uint64_t base = (uint64_t{1} << 32) - 8;
    w.total_bits = base + 3;
    w.flushed_bits = base;
    w.buffer[0] = 0xA0;  // three pending bits 101
    putbits(w, 0x1F, 5);
    putbits(w, 0xDEADBEEFu, 32);
    EXPECT_EQ(bitwriter_total_bits(w), base + 40);
    bitwriter_close(w, nullptr, 0);
    EXPECT_EQ(g_log.bytes(), std::vector<uint8_t>({0xBF, 0xDE, 0xAD, 0xBE, 0xEF}));
}

// A failed write is sticky: the writer stops handing out bytes and the
// encoder sees the flag after the frame; nothing ends the process.
TEST(BitWriterFailure, RefusingSinkIsNotCalledAgain) {
    g_log = SinkLog{};
    g_log.refuse_from = 0;
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 4));
    for (int i = 0; i < 64; ++i) putbits(w, 0xFFFF, 16);  // many flushes
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(g_log.calls.size(), 1u);
    const uint8_t tag[2] = {1, 2};
    bitwriter_close(w, tag, sizeof tag);  // no tag, no end call either
    EXPECT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(w.buffer, nullptr);
}

TEST(BitWriterFailure, RefusedTagBlockFailsTheWriter) {
    g_log = SinkLog{};
    g_log.refuse_from = 1;  // accepts the data, refuses the tag block
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, recording_sink, 16384));
    putbits(w, 0xAB, 8);
    EXPECT_FALSE(w.failed);
    const uint8_t tag[2] = {1, 2};
    bitwriter_close(w, tag, sizeof tag);
    EXPECT_TRUE(w.failed);
    ASSERT_EQ(g_log.calls.size(), 3u);  // data, refused tag, end
    EXPECT_TRUE(g_log.null_pointer[2]);
}

// A full disk is noticed whether the bytes fail in a flush of a full block
// or only in the last flush when the writer is closed.
TEST(BitWriterFailure, FullDevice) {
    for (int bytes : {100000, 10}) {
        SCOPED_TRACE(bytes);
        OutputFile out;
        ASSERT_TRUE(output_open(out, output_target("/dev/full")));
        BitWriter w;
        ASSERT_TRUE(bitwriter_open_file(w, out, 16384));
        for (int i = 0; i < bytes; ++i) putbits(w, 0x55, 8);
        bitwriter_close(w, nullptr, 0);
        EXPECT_TRUE(w.failed);
        EXPECT_FALSE(output_is_open(out));  // discarded
    }
}

TEST(BitWriterFailure, FailedWriteRemovesTheTemporaryFile) {
    const std::string dir = test::temp_dir("bitwriter_fail");
    const std::string path = dir + "/out.bin";
    OutputFile out;
    ASSERT_TRUE(output_open(out, output_target(path.c_str())));
    EXPECT_FALSE(std::filesystem::is_empty(dir));
    close(out.fd);  // every later write fails
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_file(w, out, 4));
    for (int i = 0; i < 16; ++i) putbits(w, 0xA5, 8);
    EXPECT_TRUE(w.failed);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The bytes and the tag go to the output's temporary file; the writer's
// close leaves it open for the headers, and only the commit names it.
TEST(BitWriterFile, WritesBytesAndTagIntoTheOpenOutput) {
    const std::string path = test::temp_dir("bitwriter_file") + "/out.bin";
    OutputFile out;
    ASSERT_TRUE(output_open(out, output_target(path.c_str())));
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_file(w, out, 2));
    RefBits ref;
    for (uint32_t i = 0; i < 50; ++i) {
        putbits(w, i * 2654435761u, 1 + i % 32);
        ref.put(i * 2654435761u, 1 + i % 32);
    }
    const uint8_t tag[4] = {1, 2, 3, 4};
    bitwriter_close(w, tag, sizeof tag);
    EXPECT_EQ(w.file, nullptr);
    EXPECT_EQ(w.buffer, nullptr);
    ASSERT_TRUE(output_is_open(out));
    std::vector<uint8_t> expected = ref.bytes();
    expected.insert(expected.end(), tag, tag + 4);
    EXPECT_EQ(output_size(out), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(test::read_file(out.temp), expected);
    ASSERT_TRUE(output_commit(out, false));
    EXPECT_EQ(test::read_file(path), expected);
}

// A failed write takes the unfinished temporary file with it.
}  // namespace
}  // namespace vantrel

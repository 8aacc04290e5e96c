// Sample conversion, byte budget, data-chunk bounds and caller sources.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "input/input_helpers.h"
#include "input/pcm_input.h"

namespace vantrel::test {
namespace {

// Returns the whole buffer, not just the samples delivered, so callers can check the tail. The
// fill value 0x5A5A shows up wherever the reader fails to write its zeros.
std::vector<int16_t> read_n(PcmInput& in, int n, int* got = nullptr) {
    std::vector<int16_t> out(size_t(n), int16_t(0x5A5A));
    const int r = read_samples(in, out.data(), n);
    if (got) *got = r;
    return out;
}

// Independent oracle: round v / 2^shift to nearest (halves up), saturate.
int16_t narrowed(int64_t v, int shift) {
    // Adding one half before floor sends halves upward for both signs. With shift 8, 128 gives 1,
    // -128 gives 0 and -129 gives -1. A double holds 32-bit values exactly, so the oracle adds no
    // error of its own.
    const double x = std::floor(double(v) / double(int64_t(1) << shift) + 0.5);
    // Rounding can leave the range at the top: 8388607 / 256 rounds to 32768 and is held at 32767.
    return int16_t(std::clamp(x, -32768.0, 32767.0));
}

// Values are given at the source width, 24 or 32 bits, before narrowing to 16.
struct WideCase {
    int bits;
    std::vector<int64_t> values;
};

class WideSamples : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideSamples, RoundToNearestWithSaturation) {
    const WideCase& c = GetParam();
    const int width = c.bits / 8;
    std::vector<uint8_t> bytes;
    // Keeping the low bytes of the 64-bit value gives its two's complement form at the narrower
    // width: -129 in 24 bits is stored as 7F FF FF.
    for (int64_t v : c.values) put_le(bytes, uint64_t(v), width);
    PcmInput in;
    open_bytes(in, bytes, "wide" + std::to_string(c.bits));
    // The file is bare samples without a header, so the test sets the width itself.
    in.bits = c.bits;
    const int n = int(c.values.size());
    int got = 0;
    // Asks for three samples more than the file holds: the count must stop at n and the rest must
    // be zeroed.
    const std::vector<int16_t> out = read_n(in, n + 3, &got);
    ASSERT_EQ(got, n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[size_t(i)], narrowed(c.values[size_t(i)], c.bits - 16))
            << "value " << c.values[size_t(i)];
    for (int i = n; i < n + 3; ++i) EXPECT_EQ(out[size_t(i)], 0);
}

// The values sit on and next to the rounding steps and the limits. In 32 bits, 32767 gives 0 and
// 32768 gives 1; 2147450880 is exactly 32767.5 and saturates, while 2147450879 just rounds to
// 32767.
INSTANTIATE_TEST_SUITE_P(
    Widths, WideSamples,
    ::testing::Values(WideCase{24,
                               {0, 127, 128, 129, -128, -129, 255, 256, 0x123456, -0x123456,
                                8388607, 8388480, 8388479, -8388608, -8388480, -8388481}},
                      WideCase{32,
                               {0, 32767, 32768, -32768, -32769, 0x12345678, -0x12345678,
                                2147483647, 2147450880, 2147450879, -2147483647 - 1}}));

TEST(EightBit, UnsignedAndSignMagnitude) {
    struct Case {
        uint8_t byte;
        int16_t plain, towns;
    };
    // The plain form is (byte - 128) * 256, so 0x7F gives -256. In the other form the top bit set
    // means positive and the low seven bits are the magnitude, so 0x7F gives -127 * 256 = -32512,
    // and both 0x00 and 0x80 are zero.
    const Case cases[] = {{0x00, -32768, 0},
                          {0x80, 0, 0},
                          {0xFF, 32512, 32512},
                          {0x7F, -256, -32512},
                          {0x01, -32512, -256}};
    std::vector<uint8_t> bytes;
    for (const Case& c : cases) bytes.push_back(c.byte);
    for (int towns = 0; towns < 2; ++towns) {
        PcmInput in;
        open_bytes(in, bytes, "eight");
        in.bits = 8;
        in.raw_towns = towns;
        const std::vector<int16_t> out = read_n(in, 5);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], towns ? cases[i].towns : cases[i].plain)
                << "byte " << int(cases[i].byte) << " towns " << towns;
    }
}

TEST(SixteenBit, LittleEndianAndSwapped) {
    for (int swap = 0; swap < 2; ++swap) {
        PcmInput in;
        open_bytes(in, {0x12, 0x34, 0xFE, 0xFF}, "swap");
        in.byte_swap = swap;
        const std::vector<int16_t> out = read_n(in, 2);
        // Bytes 12 34 read low byte first give 0x3412. The second pair, FE FF, checks the sign:
        // 0xFFFE is -2, and swapped it is 0xFEFF.
        EXPECT_EQ(out[0], swap ? 0x1234 : 0x3412);
        EXPECT_EQ(out[1], swap ? int16_t(0xFEFF) : -2);
    }
}

TEST(Budget, EndsExactlyInsideASample) {
    PcmInput in;
    open_bytes(in, {1, 0, 2, 0, 3, 0, 4, 0}, "budget");
    // The budget counts bytes, so 5 covers two samples and half of the third. The half sample is
    // not delivered, although the file still has its other byte.
    in.budget = 5;
    int got = 0;
    std::vector<int16_t> out = read_n(in, 4, &got);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 0, 0}));
    EXPECT_EQ(in.budget, 0);  // the odd byte was consumed
    out = read_n(in, 4, &got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(out, (std::vector<int16_t>(4, 0)));
}

TEST(Budget, ItemsCountedByWholeSize) {
    PcmInput in;
    open_bytes(in, std::vector<uint8_t>(10, 7), "items");
    in.budget = 7;
    std::vector<uint8_t> buf(10);
    // Only whole items count: 7 bytes make two items of 3, and the seventh byte uses up the budget
    // without being reported.
    EXPECT_EQ(read_bytes_budgeted(in, buf.data(), 3, 3), 2u);  // 7 bytes read
    EXPECT_EQ(in.budget, 0);
    EXPECT_EQ(read_bytes_budgeted(in, buf.data(), 1, 3), 0u);
}

// The data chunk bounds the samples, so chunks after it are not read as
// audio; the budget applies on top of it.
TEST(DataChunk, TrailingChunkIsNotAudio) {
    const std::vector<uint8_t> image = riff_image({{"fmt ", fmt_body(1, 1, 44100, 16)},
                                                   {"data", pcm16_bytes({5, 6, 7})},
                                                   {"LIST", std::vector<uint8_t>(64, 0x55)}});
    // A negative budget sets no limit, leaving the 6 bytes of the data chunk as the bound. A
    // budget of 4 is the tighter bound and ends after two samples.
    for (int64_t budget : {int64_t(-1), int64_t(4)}) {
        PcmInput in;
        open_bytes(in, image, "trailing");
        const WaveHeader h = parse_wave_header(in.file);
        ASSERT_TRUE(h.accepted);
        // Parsing leaves the file at the first sample but the bound is carried over here by hand,
        // because this test calls the parser directly.
        in.data_left = h.data_size;
        in.budget = budget;
        int got = 0;
        const std::vector<int16_t> out = read_n(in, 8, &got);
        if (budget < 0) {
            EXPECT_EQ(got, 3);
            EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 7, 0, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(got, 2);
            EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 0, 0, 0, 0, 0, 0}));
        }
    }
}

// Caller source: records every call and serves a fixed byte pattern.
struct SourceLog {
    std::vector<int> sizes;
    int null_calls = 0;
    int calls_left = 0;
};
// Global because the callback receives just a buffer and a size, with no pointer for its own
// state. Tests must reset it before each source they start.
SourceLog g_log;

int pattern_source(void* buffer, int bytes) {
    // A null buffer is the closing call, not a request for data, so it is counted apart and not
    // logged as a size.
    if (!buffer) {
        ++g_log.null_calls;
        return 0;
    }
    g_log.sizes.push_back(bytes);
    // The size is logged before this check, so the request answered with the end also appears in
    // the log. With calls_left = 1 the first request is served and the second returns 1, which
    // ends the source.
    if (g_log.calls_left-- <= 0) return 1;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(0x80 + i);
    return 0;
}

TEST(CallerSource, BothWidthsEndAndClose) {
    for (int bits : {16, 8}) {
        g_log = SourceLog{};
        g_log.calls_left = 1;
        PcmInput in;
        pcm_input_use_source(in, pattern_source);
        in.bits = bits;
        int got = 0;
        std::vector<int16_t> out = read_n(in, 4, &got);
        EXPECT_EQ(got, 4);
        if (bits == 16) {
            // The pattern 80 81 82 ... pairs up low byte first, so the first sample is 0x8180.
            EXPECT_EQ(out, (std::vector<int16_t>{int16_t(0x8180), int16_t(0x8382), int16_t(0x8584),
                                                 int16_t(0x8786)}));
        } else {
            // As unsigned 8-bit samples the same bytes are 0, 1, 2 and 3 steps of 256 above the
            // middle.
            EXPECT_EQ(out, (std::vector<int16_t>{0, 256, 512, 768}));
        }
        out = read_n(in, 4, &got);  // the source reports the end
        EXPECT_EQ(got, 0);
        EXPECT_EQ(out, (std::vector<int16_t>(4, 0)));
        // Four samples take 8 or 4 bytes. The second entry is the request that met the end.
        EXPECT_EQ(g_log.sizes, (std::vector<int>{bits == 16 ? 8 : 4, bits == 16 ? 8 : 4}));
        pcm_input_close(in);
        EXPECT_EQ(g_log.null_calls, 1);
    }
}

// A declared total ends the source there: the last request asks only for
// the rest, and nothing is requested after it.
TEST(CallerSource, DeclaredTotalLimitsTheRequests) {
    for (int bits : {16, 8}) {
        g_log = SourceLog{};
        g_log.calls_left = 10;
        PcmInput in;
        pcm_input_use_source(in, pattern_source);
        in.bits = bits;
        // 10 bytes at 16 bits and 5 bytes at 8 bits are both five samples, so the second read of
        // four can get just one.
        in.data_left = in.declared_bytes = bits == 16 ? 10 : 5;
        int got = 0;
        read_n(in, 4, &got);
        EXPECT_EQ(got, 4);
        const std::vector<int16_t> out = read_n(in, 4, &got);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(out[1], 0);
        read_n(in, 4, &got);
        EXPECT_EQ(got, 0);
        // Three reads made two requests: the third found nothing left and did not call the source.
        EXPECT_EQ(g_log.sizes, (std::vector<int>{bits == 16 ? 8 : 4, bits == 16 ? 2 : 1}));
        EXPECT_EQ(in.samples_read, 5);
        EXPECT_TRUE(pcm_input_complete(in));
        pcm_input_close(in);

        // A source that ends before its total did not deliver all it declared.
        g_log = SourceLog{};
        g_log.calls_left = 1;
        pcm_input_use_source(in, pattern_source);
        in.bits = bits;
        in.data_left = in.declared_bytes = 100;
        // The comma runs the read first and then tests the count it stored, so the 0 left in got
        // from above does not stop the loop early.
        while (read_n(in, 4, &got), got != 0) {
        }
        EXPECT_EQ(in.samples_read, 4);
        EXPECT_FALSE(pcm_input_complete(in));
        EXPECT_FALSE(pcm_input_ended_early(in));  // only a WAVE size is warned about
        pcm_input_close(in);
    }
}

TEST(Close, FileClosedStdinKept) {
    PcmInput in;
    open_bytes(in, {1, 2}, "close");
    pcm_input_close(in);
    EXPECT_EQ(in.file, nullptr);
    EXPECT_EQ(in.owned.get(), nullptr);

    // Standard input belongs to the process, not to the input, so closing must leave it open.
    // fcntl returns -1 for a closed descriptor.
    pcm_input_use_stdin(in);
    pcm_input_close(in);
    EXPECT_NE(fcntl(0, F_GETFD), -1);  // descriptor 0 still open
}

}  // namespace
}  // namespace vantrel::test

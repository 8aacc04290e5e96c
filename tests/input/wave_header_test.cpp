// WAVE header walk: accepted layouts, refused and truncated headers, and the
// position of the first sample after the walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/input_helpers.h"
#include "input/pcm_input.h"

namespace vantrel::test {
namespace {

// The sample data used by every accepted layout: two stereo frames.
const std::vector<int16_t> kFrames = {0x0102, -2, 0x0304, 0x7FFF};

struct ParseResult {
    WaveHeader h;
    std::vector<uint8_t> after;  // bytes following the walk
};

// The image goes through a real temporary file, because the parser works on a FILE. The bytes left
// after the call show where the walk stopped.
ParseResult parse_image(const std::vector<uint8_t>& image) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!image.empty()) std::fwrite(image.data(), 1, image.size(), f);
    // Going from writing to reading on one stream needs a repositioning, and the walk has to begin
    // at byte 0.
    std::rewind(f);
    ParseResult r;
    r.h = parse_wave_header(f);
    // An int keeps EOF apart from a data byte of 0xFF, which the samples contain.
    int c;
    while ((c = std::fgetc(f)) != EOF) r.after.push_back(uint8_t(c));
    std::fclose(f);
    return r;
}

// Literal bytes, embedded NULs included.
template <size_t N>
std::vector<uint8_t> text(const char (&s)[N]) {
    // N counts the terminating NUL of the literal, which must not become part of the chunk. NULs
    // inside are kept, where a constructor that looks for the end of a C string would stop at the
    // first.
    return std::vector<uint8_t>(s, s + N - 1);
}

// The tag is the one in the fmt chunk itself: the extensible case expects 0xFFFE back, although
// its subformat is PCM.
struct AcceptCase {
    const char* what;
    std::vector<RiffChunk> chunks;
    int bits, channels, rate, tag;
};

class WaveAccepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(WaveAccepted, FindsFormatAndStopsAtFirstSample) {
    const AcceptCase& c = GetParam();
    const ParseResult r = parse_image(riff_image(c.chunks));
    ASSERT_TRUE(r.h.accepted) << c.what;
    EXPECT_EQ(r.h.bits, c.bits);
    EXPECT_EQ(r.h.channels, c.channels);
    EXPECT_EQ(r.h.rate, c.rate);
    EXPECT_EQ(r.h.format_tag, c.tag);
    // Every layout carries the same four samples as 8 bytes, and data_size counts bytes. The walk
    // does not interpret samples, so the 24-bit cases can use them too, though 8 bytes are not a
    // whole number of 24-bit stereo frames.
    const std::vector<uint8_t> data = pcm16_bytes(kFrames);
    EXPECT_EQ(r.h.data_size, data.size());
    // More than the samples may follow when chunks come after data, so only the start is compared.
    // The length check has to come first, because the iterator range below would otherwise run
    // past the end.
    ASSERT_GE(r.after.size(), data.size());
    EXPECT_EQ(std::vector<uint8_t>(r.after.begin(), r.after.begin() + long(data.size())), data);
}

// Objects in one source file are initialised from top to bottom, so kData has to stay below
// kFrames.
const std::vector<uint8_t> kData = pcm16_bytes(kFrames);

// RIFF chunks are padded to an even length: the 3-byte odd chunk takes 4 bytes, and a walk that
// moved on by 3 would misread the next chunk name. In the LIST case that contains the word data,
// the octal 10 is a size of 8, which covers that word and the four bytes after it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WaveAccepted,
    ::testing::Values(
        AcceptCase{
            "canonical", {{"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", kData}}, 16, 2, 44100, 1},
        AcceptCase{"LIST before fmt, JUNK between",
                   {{"LIST", text("INFOISFT\4\0\0\0abc")},
                    {"fmt ", fmt_body(1, 2, 44100, 16)},
                    {"JUNK", std::vector<uint8_t>(28, 0)},
                    {"data", kData}},
                   16,
                   2,
                   44100,
                   1},
        // The word "data" inside a chunk must not be taken for the data chunk.
        AcceptCase{"'data' inside a LIST chunk",
                   {{"fmt ", fmt_body(1, 2, 48000, 16)},
                    {"LIST", text("INFOICMT\10\0\0\0data\xff\xff\0\0")},
                    {"data", kData}},
                   16,
                   2,
                   48000,
                   1},
        AcceptCase{"odd-sized chunk is word aligned",
                   {{"fmt ", fmt_body(1, 1, 22050, 16)}, {"odd ", {1, 2, 3}}, {"data", kData}},
                   16,
                   1,
                   22050,
                   1},
        AcceptCase{"trailing chunks after data",
                   {{"fmt ", fmt_body(1, 2, 44100, 16)},
                    {"data", kData},
                    {"id3 ", text("ID3\3\0\0\0\0\0\0")}},
                   16,
                   2,
                   44100,
                   1},
        AcceptCase{"fmt with cbSize and fact chunk",
                   {{"fmt ",
                     [] {
                         auto b = fmt_body(1, 2, 32000, 8);
                         // A zero extension size follows the basic fields and makes the chunk two
                         // bytes longer. The walk has to move on by the stated chunk size, not by
                         // a fixed 16, or it would not find the chunks behind it.
                         put_le(b, 0, 2);
                         return b;
                     }()},
                    {"fact", {4, 0, 0, 0}},
                    {"data", kData}},
                   8,
                   2,
                   32000,
                   1},
        AcceptCase{
            "24-bit", {{"fmt ", fmt_body(1, 2, 96000, 24)}, {"data", kData}}, 24, 2, 96000, 1},
        AcceptCase{
            "32-bit", {{"fmt ", fmt_body(1, 1, 44100, 32)}, {"data", kData}}, 32, 1, 44100, 1},
        AcceptCase{"extensible PCM",
                   {{"fmt ", fmt_extensible(2, 48000, 24, 1)}, {"data", kData}},
                   24,
                   2,
                   48000,
                   0xFFFE}));

struct RefuseCase {
    const char* what;
    std::vector<uint8_t> image;
};

class WaveRefused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(WaveRefused, IsNotAccepted) {
    // Only the flag is checked; what the other fields hold after a refusal is left open.
    EXPECT_FALSE(parse_image(GetParam().image).h.accepted) << GetParam().what;
}

// Many refused values sit next to accepted ones: 12 bits against 8, 16, 24 and 32, 0 and 6
// channels against 1 and 2, subformat 3 against 1. A third value in a chunk replaces its true
// size, which lets a LIST of 4 bytes claim 0x7FFFFFF0.
INSTANTIATE_TEST_SUITE_P(Headers, WaveRefused,
                         ::testing::Values(RefuseCase{"empty", {}},
                                           RefuseCase{
                                               "not RIFF",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)},
                                                           {"data", kData}},
                                                          "RIFX")},
                                           RefuseCase{
                                               "not WAVE",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)},
                                                           {"data", kData}},
                                                          "RIFF", "AVI ")},
                                           RefuseCase{
                                               "float",
                                               riff_image({{"fmt ", fmt_body(3, 2, 44100, 32)},
                                                           {"data", kData}})},
                                           RefuseCase{"extensible float",
                                                      riff_image({{"fmt ",
                                                                   fmt_extensible(2, 44100, 32, 3)},
                                                                  {"data", kData}})},
                                           RefuseCase{"extensible too short", riff_image({{"fmt ",
                                                                                           [] {
                                                                                               // The tag announces the extensible form, but the
                                                                                               // extension size after the basic fields is zero, so
                                                                                               // there is no subformat to tell PCM from float.
                                                                                               auto b = fmt_body(
                                                                                                   0xFFFE,
                                                                                                   2,
                                                                                                   44100,
                                                                                                   16);
                                                                                               put_le(
                                                                                                   b,
                                                                                                   0,
                                                                                                   2);
                                                                                               return b;
                                                                                           }()},
                                                                                          {"data",
                                                                                           kData}})},
                                           RefuseCase{
                                               "12-bit",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 12)},
                                                           {"data", kData}})},
                                           RefuseCase{
                                               "zero channels",
                                               riff_image({{"fmt ", fmt_body(1, 0, 44100, 16)},
                                                           {"data", kData}})},
                                           RefuseCase{
                                               "six channels",
                                               riff_image({{"fmt ", fmt_body(1, 6, 44100, 16)},
                                                           {"data", kData}})},
                                           RefuseCase{"rate zero",
                                                      riff_image({{"fmt ", fmt_body(1, 2, 0, 16)},
                                                                  {"data", kData}})},
                                           RefuseCase{
                                               "fmt shorter than 16",
                                               riff_image({{"fmt ", std::vector<uint8_t>(14, 1)},
                                                           {"data", kData}})},
                                           RefuseCase{
                                               "data before fmt",
                                               riff_image({{"data", kData},
                                                           {"fmt ", fmt_body(1, 2, 44100, 16)}})},
                                           RefuseCase{
                                               "no data chunk",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)},
                                                           {"LIST", text("INFO")}})},
                                           RefuseCase{
                                               "data size 0",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)},
                                                           {"data", {}}})},
                                           RefuseCase{
                                               "chunk size past the end",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)},
                                                           {"LIST", text("INFO"), 0x7FFFFFF0},
                                                           {"data", kData}})},
                                           RefuseCase{
                                               "fmt size past the end",
                                               riff_image({{"fmt ", fmt_body(1, 2, 44100, 16),
                                                            0xFFFFFF00}})}));

// Every truncation point of a header with an extra chunk is refused.
TEST(WaveTruncated, EveryPrefixOfTheHeaderIsRefused) {
    // A LIST chunk comes first so that the cuts also fall inside a chunk the walk skips, before it
    // has seen any format.
    const std::vector<uint8_t> image = riff_image(
        {{"LIST", text("INFOabcd")}, {"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", kData}});
    // This relies on data being the last chunk and on its 8 bytes needing no padding; with an odd
    // length the result would lie one byte too far.
    const size_t header = image.size() - kData.size();
    // The first round is the empty file, and the last one lacks a single byte of the data size
    // field, so the cuts pass through names, sizes and bodies alike.
    for (size_t n = 0; n < header; ++n) {
        const std::vector<uint8_t> prefix(image.begin(), image.begin() + long(n));
        EXPECT_FALSE(parse_image(prefix).h.accepted) << "prefix of " << n << " bytes";
    }
    // The complete header is accepted with no sample behind it: the stated 8 bytes are not
    // compared with what the file holds. It also shows that the refusals above come from the cut
    // and not from the layout.
    EXPECT_TRUE(
        parse_image(std::vector<uint8_t>(image.begin(), image.begin() + long(header))).h.accepted);
}

TEST(WaveStreamed, SizeAllOnesIsKept) {
    // The third value puts all ones in the size field of the data chunk, while its body stays 8
    // bytes long.
    const ParseResult r =
        parse_image(riff_image({{"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", kData, 0xFFFFFFFF}}));
    ASSERT_TRUE(r.h.accepted);
    // The size has to come back as it stands, neither refused nor cut down to the 8 bytes present,
    // so that a caller can compare it with the constant.
    EXPECT_EQ(r.h.data_size, kStreamedDataSize);
    // As data is the last chunk here, exactly the samples must be left unread.
    EXPECT_EQ(r.after, kData);
}

}  // namespace
}  // namespace vantrel::test

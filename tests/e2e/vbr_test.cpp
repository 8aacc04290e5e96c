// Variable bitrate, the VBR header frame, and the RIFF containers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// The bitrate has something to follow.
std::vector<int16_t> music(int rate, int channels, double seconds) {
    return chord_noise_clicks(rate, channels, seconds, 1500, 9, 0.7, 2);
}

// The top byte is widened before its shift, since a promoted int would overflow for values from
// 128 up. Bytes 0, 0, 0, 15 give 15. The caller must make sure that at + 3 is inside the vector.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
// RIFF lengths are little-endian while the Xing fields are big-endian, so here the last byte is
// the one that needs the cast.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Each test has its own directory: the suite's tests may run in parallel.
class VbrFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir(std::string("vbr_") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write_wav(dir_ + "/in.wav", music(44100, 2, 4.0), 44100, 2);
    }
    // A failed run is recorded without stopping the test, so the caller still goes on with
    // whatever read_file returns.
    std::vector<uint8_t> encode(const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = {dir_ + "/in.wav", dir_ + "/" + name, "-silent"};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult r = run_vantrel(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return read_file(dir_ + "/" + name);
    }
    std::string dir_;
};

TEST_F(VbrFixture, EveryQualityVariesTheBitrateAndLowerNumbersGiveLargerFiles) {
    // The largest size lets quality 0 pass the comparison; after that each file must be strictly
    // smaller than the one before it.
    size_t previous = SIZE_MAX;
    for (int q = 0; q <= 9; ++q) {
        // -b sets the bottom of the range; by default it is 128 kbit/s, which
        // is also the top for qualities 8 and 9.
        const std::string digit(1, char('0' + q));
        const auto bytes = encode({"-v", digit, "-b", "32"}, "q" + digit + ".mp3");
        const DecodeResult d = decode_mp3_bytes(bytes);
        EXPECT_TRUE(d.ok) << q << ": " << d.diagnostics;
        const WalkResult w = walk_frames(bytes);
        ASSERT_TRUE(w.ok) << w.error;
        ASSERT_TRUE(w.has_xing) << q;
        // The header frame is kept out of this set, so its own bitrate cannot pass for variation
        // in the audio.
        std::set<int> rates;
        for (const WalkedFrame& f : w.frames)
            if (!f.is_xing) rates.insert(f.bitrate_kbps);
        EXPECT_GT(rates.size(), 1u) << "quality " << q;
        // Qualities 7 to 9 choose 32 kHz for a 44.1 kHz input.
        EXPECT_EQ(w.frames.back().sample_rate, q >= 7 ? 32000 : 44100) << q;
        EXPECT_LT(bytes.size(), previous) << "quality " << q;
        previous = bytes.size();
    }
}

TEST_F(VbrFixture, HeaderFrameDescribesTheStream) {
    const auto bytes = encode({"-v", "4"}, "xing.mp3");
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    // The fixed offsets below reach byte 162, so the size has to be asserted before they are read.
    ASSERT_GE(bytes.size(), 208u);
    // 36 is the 4-byte frame header plus the 32 bytes of side information in an MPEG-1 stereo
    // frame.
    ASSERT_EQ(std::memcmp(bytes.data() + 36, "Xing", 4), 0);
    // 15 sets all four flag bits: frame count, byte count, seek table and quality are present,
    // which fixes the offsets 44, 48, 52 and 152.
    EXPECT_EQ(be32(bytes, 40), 15u);
    EXPECT_EQ(be32(bytes, 44), w.audio_frames());
    // The byte count covers the whole file, header frame included, while the frame count above it
    // covers audio frames only.
    EXPECT_EQ(be32(bytes, 48), bytes.size());
    EXPECT_EQ(be32(bytes, 152), 44u);  // quality 4 * 100 / 9
    // The gapless extension follows the quality field.
    EXPECT_EQ(std::memcmp(bytes.data() + 156, "Vantrel", 7), 0);
    EXPECT_EQ(header_frame_fault(bytes), "");
    // The seek table ends near the end of the stream and never decreases.
    for (int i = 1; i < 100; ++i) EXPECT_GE(bytes[52 + i], bytes[52 + i - 1]) << i;
    // Seek table entries are positions in 256ths of the stream, so 245 is about 96 percent of the
    // way through.
    EXPECT_GE(bytes[52 + 99], 245);
    // The first audio frame starts right after the 208-byte header frame.
    EXPECT_EQ(w.frames[1].offset, 208u);
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.frames, w.audio_frames());
}

TEST_F(VbrFixture, BitrateRangeIsHonoured) {
    const auto bytes = encode({"-v", "2", "-vb", "96", "160"}, "range.mp3");
    const WalkResult w = walk_frames(bytes);
    ASSERT_TRUE(w.ok) << w.error;
    for (const WalkedFrame& f : w.frames) {
        // An unpadded frame of 208 bytes at 44100 Hz means 64 kbit/s (144 * 64000 / 44100 =
        // 208.9), which lies below the range, so the header frame must not be judged by it.
        if (f.is_xing) continue;
        EXPECT_GE(f.bitrate_kbps, 96);
        EXPECT_LE(f.bitrate_kbps, 160);
    }
}

TEST(Vbr, LowQualityBelow28kHzChooses16kHz) {
    const EncodeResult r =
        encode_pcm(music(22050, 1, 1.0), 22050, 1, [] { encoder_set(CFG_VBR, 8, nullptr); });
    ASSERT_EQ(r.start_status, ST_OK);
    // The callback sets no output rate, so 16000 is the encoder's own choice.
    EXPECT_EQ(r.output_rate, 16000);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

TEST(Vbr, TypeThreeSinkReceivesTheHeaderFrame) {
    const EncodeResult r = encode_pcm(
        music(44100, 2, 2.0), 44100, 2, [] { encoder_set(CFG_VBR, 4, nullptr); }, true);
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_EQ(r.header_frame.size(), 208u);
    EXPECT_EQ(std::memcmp(r.header_frame.data() + 36, "Xing", 4), 0);
    // The walker finds the header frame inside r.bytes as well, so the count must equal the full
    // size with nothing added for the separate copy.
    EXPECT_EQ(be32(r.header_frame, 48), r.bytes.size());
    const WalkResult w = walk_frames(r.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.has_xing);
    EXPECT_EQ(be32(r.header_frame, 44), w.audio_frames());
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

// A source that delivers nothing makes no frame, and a header frame would
// describe a stream that is not there: the sink gets none, CBR or VBR.
TEST(Vbr, EmptySourceGivesTheSinkNoHeaderFrame) {
    for (const bool vbr : {false, true}) {
        const EncodeResult r = encode_pcm(
            {}, 44100, 2,
            [vbr] {
                if (vbr) encoder_set(CFG_VBR, 4, nullptr);
            },
            true);
        ASSERT_EQ(r.start_status, ST_OK);
        EXPECT_EQ(r.frames_encoded, 0) << vbr;
        EXPECT_TRUE(r.header_frame.empty()) << vbr;
        // Some output is tolerated as long as it is all zeros; one nonzero byte fails.
        for (uint8_t b : r.bytes) ASSERT_EQ(b, 0) << "audio bytes from no audio, vbr " << vbr;
    }
}

TEST(Vbr, TypeTwoSinkNeverSeesTheHeader) {
    const EncodeResult r = encode_pcm(
        music(44100, 2, 1.0), 44100, 2, [] { encoder_set(CFG_VBR, 4, nullptr); }, false);
    ASSERT_EQ(r.start_status, ST_OK);
    EXPECT_TRUE(r.header_frame.empty());
    // Nothing can be put back in a type-2 sink: no placeholder either, the
    // stream starts with its first audio frame.
    const WalkResult w = walk_frames(r.bytes);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_FALSE(w.has_xing);
    // With no trailing bytes the output consists of whole frames from start to end.
    EXPECT_EQ(w.trailing_bytes, 0u);
    EXPECT_EQ(int(w.audio_frames()), r.frames_encoded);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

// The header field is the offset at which the MP3 data starts; the four bytes before it hold the
// length of that data.
struct RiffCase {
    const char* name;
    const char* kind;
    bool vbr;
    size_t header;
};

// Without this overload googletest would print the parameter as raw bytes, pointers included.
void PrintTo(const RiffCase& c, std::ostream* os) {
    *os << c.name;
}

class Riff : public ::testing::TestWithParam<RiffCase> {};

TEST_P(Riff, ContainerWrapsADecodableStream) {
    const RiffCase c = GetParam();
    const std::string dir = temp_dir(std::string("riff_") + c.name);
    write_wav(dir + "/in.wav", music(44100, 2, 1.5), 44100, 2);
    std::vector<std::string> args = {dir + "/in.wav", dir + "/out.mp3", "-silent", "-riff", c.kind};
    if (c.vbr) args.insert(args.end(), {"-v", "3"});
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto bytes = read_file(dir + "/out.mp3");
    // This guards the slices below, which index from c.header.
    ASSERT_GT(bytes.size(), c.header + 100);
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // A RIFF length leaves out the 4-byte id and the length field itself, hence the 8.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    const uint32_t data = le32(bytes, c.header - 4);
    // The data length does not count the pad byte: 1001 bytes of audio are stored as 1002, and
    // both forms are accepted here.
    EXPECT_TRUE(data == bytes.size() - c.header || data + 1 == bytes.size() - c.header);
    // Copying exactly the stated length drops any pad byte, so the walker and the Xing byte count
    // see the MP3 stream alone.
    const std::vector<uint8_t> stream(bytes.begin() + c.header, bytes.begin() + c.header + data);
    const WalkResult w = walk_frames(stream);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.has_xing, c.vbr);
    if (c.vbr) {
        EXPECT_EQ(be32(stream, 48), data);
    }
    const DecodeResult d = decode_mp3_bytes(stream);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

// 20 is the 12-byte RIFF head plus the 8-byte data chunk head. 70 adds a format chunk of 8 + 30
// bytes and a fact chunk of 8 + 4.
INSTANTIATE_TEST_SUITE_P(Kinds, Riff,
                         ::testing::Values(RiffCase{"wave_cbr", "wave", false, 70},
                                           RiffCase{"wave_vbr", "wave", true, 70},
                                           RiffCase{"rmp_cbr", "rmp", false, 20},
                                           RiffCase{"rmp_vbr", "rmp", true, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// The samples are not silent: they form a ramp from -1000 in steps of 37 that wraps below 1000 and
// restarts with each buffer. The counter is static and outlives one encode, so it needs the
// null-buffer call to go back to zero before the source can be used again.
int silent_source(void* buffer, int bytes) {
    static int calls = 0;
    if (!buffer) {
        calls = 0;
        return 0;
    }
    // Forty buffers are filled; the 41st call reports the end and leaves its buffer untouched.
    if (++calls > 40) return 1;
    auto* p = static_cast<int16_t*>(buffer);
    for (int i = 0; i < bytes / 2; ++i) p[i] = int16_t((i * 37) % 2000 - 1000);
    return 0;
}

TEST(RiffInfo, TwoEntriesFollowTheStreamAndCountInTheRiffLength) {
    const std::string dir = temp_dir("riff_info");
    const std::string out = dir + "/out.wav";
    for (int type : {1, 2}) {
        ASSERT_EQ(encoder_init(), ST_OK);
        PcmSourceDesc src{silent_source, -1, 16, 44100, 2};
        encoder_set(CFG_INPUT, 2, &src);
        encoder_set(CFG_OUTPUT, 0, out.c_str());
        encoder_set(CFG_RIFF, type, nullptr);
        const char name[] = "INAMTitle";  // 4-byte id + 5 bytes: padded to even
        const char artist[] = "IARTAB";   // 4-byte id + 2 bytes
        // The lengths passed leave out the terminating zero that the arrays carry.
        encoder_set(CFG_RIFF_INFO, 9, name);
        encoder_set(CFG_RIFF_INFO, 6, artist);
        ASSERT_EQ(encoder_start(), ST_OK);
        int frames = 0;
        EXPECT_EQ(encoder_encode_all(&frames), ST_END);
        encoder_end();
        const auto b = read_file(out);
        const size_t header = type == 1 ? 70 : 20;
        const uint32_t data = le32(b, header - 4);
        // The LIST chunk starts on an even offset, so an odd data length moves it one byte
        // further.
        const size_t list = header + data + (data & 1);
        // This gives 14 + 10 = 24 bytes, and with the 12-byte LIST head the file grows by 36 after
        // the stream.
        const size_t entries = (8 + 6) + (8 + 2);  // id + length + data (+ pad)
        ASSERT_EQ(b.size(), list + 12 + entries) << type;
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "LIST");
        // The LIST length counts the INFO tag as well as the entries: 24 + 4 = 28.
        EXPECT_EQ(le32(b, list + 4), entries + 4);
        EXPECT_EQ(std::string(b.begin() + list + 8, b.begin() + list + 12), "INFO");
        EXPECT_EQ(std::string(b.begin() + list + 12, b.begin() + list + 16), "INAM");
        // The stored length is the unpadded 5, yet the next entry begins at 26 rather than 25
        // because of the pad byte.
        EXPECT_EQ(le32(b, list + 16), 5u);
        EXPECT_EQ(std::string(b.begin() + list + 20, b.begin() + list + 25), "Title");
        EXPECT_EQ(std::string(b.begin() + list + 26, b.begin() + list + 30), "IART");
        const std::vector<uint8_t> stream(b.begin() + header, b.begin() + header + data);
        const DecodeResult d = decode_mp3_bytes(stream);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        EXPECT_EQ(d.frames, size_t(frames));
        // Type 2 has a header of only 20 bytes and no fact chunk, so offset 58 would already lie
        // in its audio.
        if (type == 1) {
            // Length unknown at start: the fact chunk counts the frames written.
            EXPECT_EQ(le32(b, 58), uint32_t(frames) * 1152);
        }
    }
}

}  // namespace
}  // namespace vantrel::test

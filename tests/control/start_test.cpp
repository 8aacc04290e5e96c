// Encoder start through the public interface: derived stream parameters,
// the overwrite prompt, failures, and the samples that
// every kind of input delivers frame by frame.
#include "control/start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/bitwriter.h"
#include "control/encoder.h"
#include "input/pcm_input.h"
#include "support/message_log.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Frames of a stream that carries n samples per channel through the 1689
// samples of the encoder delay (measured with libmpg123 in tests/e2e).
int stream_frames(size_t n, int frame_samples = 1152) {
    // Rounds up to whole frames: 44100 samples give (44100 + 1689 + 1151) / 1152 = 40.
    return int((n + 1689 + size_t(frame_samples) - 1) / size_t(frame_samples));
}

void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    // Lowest byte first. Bits above the requested byte count are dropped, so 0x1234 written in one
    // byte leaves 0x34.
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A WAVE image with a LIST chunk before the format, a JUNK chunk between it
// and the data, and an id3 chunk after the data.
std::vector<uint8_t> wave_with_chunks(const std::vector<uint8_t>& data, int rate, int channels,
                                      int bits, uint32_t data_size) {
    // The four zero bytes after the tag hold the place of the RIFF size, which is known and filled
    // in at the end.
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto chunk = [&](const char* id, const std::vector<uint8_t>& body) {
        b.insert(b.end(), id, id + 4);
        put_le(b, body.size(), 4);
        b.insert(b.end(), body.begin(), body.end());
        // Chunks start at even offsets. The pad byte is not counted in the size stored before the
        // body, so a reader has to skip it on its own.
        if (body.size() & 1) b.push_back(0);
    };
    // The body is 15 bytes long (4 + 4 + 4 + 3), an odd size that makes the reader deal with a pad
    // byte before it reaches the format.
    chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'x', 'y', 'z'});
    std::vector<uint8_t> fmt;
    // Bytes of one sample for all channels together: 16-bit stereo gives 4, and the byte rate at
    // 44100 Hz is then 176400.
    const int block = channels * bits / 8;
    put_le(fmt, 1, 2);
    put_le(fmt, uint64_t(channels), 2);
    put_le(fmt, uint64_t(rate), 4);
    put_le(fmt, uint64_t(rate * block), 4);
    put_le(fmt, uint64_t(block), 2);
    put_le(fmt, uint64_t(bits), 2);
    chunk("fmt ", fmt);
    chunk("JUNK", std::vector<uint8_t>(12, 0xEE));
    // Written without the chunk helper because the stored size is the caller's data_size, which
    // may differ from the bytes that follow.
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, data_size, 4);
    b.insert(b.end(), data.begin(), data.end());
    // With the streamed size the audio runs to the end of the image, so a chunk placed here would
    // be read as samples.
    if (data_size != kStreamedDataSize) chunk("id3 ", std::vector<uint8_t>(40, 0x7F));
    // The RIFF size counts what follows the first eight bytes, the tag and the size field itself.
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(riff >> (8 * i));
    return b;
}

std::vector<uint8_t> le16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    // The cast keeps the two's complement pattern: -2 becomes 0xFFFE and is stored as FE FF.
    for (int16_t v : s) put_le(b, uint16_t(v), 2);
    return b;
}

// Drops the bytes and returns 0, for tests that need a caller's sink but do not look at the
// stream.
int accept_sink(const void*, int) {
    return 0;
}

// Test names from a case description.
std::string name_of(const char* what) {
    // GoogleTest accepts letters, digits and underscores in parameter names and wants them unique
    // within a suite. "44.1k stereo 8" becomes 44_1k_stereo_8, so descriptions must differ in more
    // than punctuation.
    std::string n;
    for (const char* p = what; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

// ---- Stream tables ------------------------------------------------------------

TEST(StreamTables, NearestOutputRate) {
    // Every rate, MPEG-2.5's included; a tie goes to the lower rate.
    const int cases[][2] = {{8000, 8000},   {9512, 8000},   {9513, 11025},  {11512, 11025},
                            {11513, 12000}, {14000, 12000}, {14001, 16000}, {16000, 16000},
                            {19025, 16000}, {19026, 22050}, {23000, 22050}, {23025, 22050},
                            {23026, 24000}, {28000, 24000}, {28001, 32000}, {38050, 32000},
                            {38051, 44100}, {46050, 44100}, {46051, 48000}, {96000, 48000},
                            {0, 8000},      {-5, 8000}};
    // The switch lies at the midpoint of neighbouring rates: between 8000 and 11025 it is 9512.5,
    // so 9512 goes down and 9513 up. 14000 is an exact tie and goes down to 12000. Values outside
    // the range end at the nearest end of it.
    for (const auto& c : cases) EXPECT_EQ(nearest_output_rate(c[0]), c[1]) << c[0];
    // Without MPEG-2.5 the lowest rates go to 16 kHz, as they always did.
    const int lsf_cases[][2] = {{8000, 16000}, {11025, 16000}, {12000, 16000},
                                {0, 16000},    {22050, 22050}, {96000, 48000}};
    // The false argument takes 8000, 11025 and 12000 out of the choice, so 16000 becomes the
    // floor, for an input rate of 0 too.
    for (const auto& c : lsf_cases) EXPECT_EQ(nearest_output_rate(c[0], false), c[1]) << c[0];
}

TEST(StreamTables, SamplingFrequencyIndex) {
    const int cases[][3] = {{44100, 0, 1}, {48000, 1, 1}, {32000, 2, 1},
                            {22050, 0, 0}, {24000, 1, 0}, {16000, 2, 0},
                            {11025, 3, 0}, {12000, 4, 0}, {8000, 5, 0}};
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a call that leaves the version unwritten shows up.
        int32_t version = -1;
        EXPECT_EQ(sfreq_index_of(c[0], &version), c[1]);
        EXPECT_EQ(version, c[2]);
    }
    // The lookup wants an exact rate: 11000 is not taken for 11025. On failure the version must
    // stay as the caller left it, here 7.
    int32_t version = 7;
    EXPECT_EQ(sfreq_index_of(11000, &version), -1);
    EXPECT_EQ(version, 7);
}

TEST(StreamTables, BitrateIndex) {
    // The arguments are layer, kbps and version, where 1 is MPEG-1. The result is the position in
    // that version's list, so the same bitrate can have different indices: 160 is the last entry,
    // 14, for MPEG-2 layer 3.
    EXPECT_EQ(bitrate_index_of(3, 128, 1), 9);
    EXPECT_EQ(bitrate_index_of(3, 320, 1), 14);
    // A bitrate of 0 is a legal lookup with index 0, not a failure.
    EXPECT_EQ(bitrate_index_of(3, 0, 1), 0);
    EXPECT_EQ(bitrate_index_of(3, 8, 0), 1);
    EXPECT_EQ(bitrate_index_of(3, 160, 0), 14);
    EXPECT_EQ(bitrate_index_of(1, 448, 1), 14);
    EXPECT_EQ(bitrate_index_of(2, 384, 1), 14);
    EXPECT_EQ(bitrate_index_of(1, 256, 0), 14);
    test::MessageLog log;
    const Reporter r = log.reporter();
    // A successful lookup must leave the log alone; the text compared at the end holds just the
    // two refusals that follow.
    EXPECT_EQ(bitrate_index_of(3, 128, 1, &r), 9);
    EXPECT_EQ(bitrate_index_of(3, 8, 1, &r), -1);
    EXPECT_EQ(bitrate_index_of(3, 320, 0, &r), -1);
    EXPECT_EQ(bitrate_index_of(3, 320, 0), -1);  // nobody to tell
    EXPECT_EQ(log.text(),
              "BitrateIndex: 8 (layer 3) is not a legal bitrate\n"
              "BitrateIndex: 320 (layer 3) is not a legal bitrate\n");
}

// Frame length of the standards: 144000 * kbps / rate bytes for MPEG-1 and
// 72000 * kbps / rate for MPEG-2, plus the padding byte.
TEST(StreamTables, FrameSizesMatchTheStandardFormula) {
    // The position in these lists is the bitrate index, so the loop over i walks the encoder's
    // tables in the same order.
    const int mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (int version : {0, 1}) {
        for (int sfreq = 0; sfreq < 3; ++sfreq) {
            for (int channels : {1, 2}) {
                StreamParams p;
                p.version = version;
                p.sfreq_index = sfreq;
                p.channels = channels;
                // MPEG-1 frames hold two granules of 576 samples, MPEG-2 frames one; the frame
                // length and the division of the bits below both depend on it.
                p.granules = version ? 2 : 1;
                p.frame_samples = version ? 1152 : 576;
                FrameSizeTables t;
                frame_size_tables(p, t);
                // Rates are ordered by sampling frequency index, not by size: index 0 is 22050 or
                // 44100, index 2 is 16000 or 32000.
                const int rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
                const int rate = rates[version][sfreq];
                // Bytes of side information in a layer 3 frame, which depend on version and
                // channel count and are not available to the granules.
                const int side = version ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
                for (int i = 0; i < 15; ++i) {
                    const int64_t kbps = version ? mpeg1[i] : mpeg2[i];
                    for (int pad = 0; pad < 2; ++pad) {
                        // The division truncates: 144000 * 128 / 44100 is 417.96, so the frame has
                        // 417 bytes, or 418 with padding.
                        const int64_t bytes = (version ? 144000 : 72000) * kbps / rate + pad;
                        EXPECT_EQ(t.frame_bits[i][pad], 8 * bytes)
                            << version << " " << rate << " " << kbps;
                        // What remains after the 32 header bits and the side information, shared
                        // by the granules. At 128 kbps, 44100 Hz stereo without padding: (3336 -
                        // 32 - 256) / 2 = 1524. For index 0 the expected number is negative, -144
                        // in the same layout.
                        EXPECT_EQ(t.granule_bits[i][pad], (8 * bytes - 32 - 8 * side) / p.granules);
                    }
                }
            }
        }
    }
}

// The encoder is one object shared by the whole process, so each test gets it reset and
// initialised, with its own directory and a log that catches messages. Tests that start more than
// once must repeat the reset and the init themselves.
class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the init so that files and buffers left from an earlier start are let go
        // while the encoder still knows them.
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        // Several tests compare message texts word for word, so the language must not depend on
        // what ran before.
        encoder_set(CFG_LANGUAGE, 3, nullptr);
        log_.install_default();
        dir_ = temp_dir(std::string("start-") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        out_ = dir_ + "/out.mp3";
    }
    void TearDown() override {
        reset_encoder();
        test::MessageLog::uninstall_default();
        // The user pointer refers to an AskLog on the stack of a test body that has already
        // returned, so neither it nor the callback may stay set.
        encoder_set(CFG_ASK_CALLBACK, 0, nullptr);
        encoder_set(CFG_ASK_USER, 0, nullptr);
        encoder_set(CFG_LANGUAGE, 3, nullptr);
    }
    test::MessageLog log_;

    // Ends a started encoding without the later stages; what was written
    // is put in place under the output name.
    static void reset_encoder() {
        Encoder& e = the_encoder();
        pcm_input_release(e.input);
        // This and the next check let the function run on an encoder that never got as far as
        // opening its writer or output, as after a failed start.
        if (e.writer.buffer) bitwriter_close(e.writer, nullptr, 0);
        if (output_is_open(e.output)) output_commit(e.output, false);
        // A start on an encoder still marked as started is refused with ST_BAD_PARAM, so loops
        // over cases depend on this line.
        e.started = false;
    }

    std::string wav(const std::string& name, int rate, int channels, double seconds = 0.1) {
        const std::string path = dir_ + "/" + name;
        // The content is WAVE whatever the name says; the test of derived output names uses this
        // to make a song.flac.
        write_wav(path, sine(rate, channels, seconds, 440.0, 8000.0), rate, channels);
        return path;
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        write_file(path, bytes);
        return path;
    }
    void input(const std::string& path) {
        // A failed ASSERT leaves this helper, not the test that called it, so the test still runs
        // on to its own checks.
        ASSERT_EQ(encoder_set(CFG_INPUT, 0, path.c_str()), ST_OK);
    }
    void output(const std::string& path) {
        ASSERT_EQ(encoder_set(CFG_OUTPUT, 0, path.c_str()), ST_OK);
    }

    static int get(int key) {
        // The odd start value makes a key that writes nothing easy to recognise in a failure. Use
        // this for keys that deliver an int.
        int v = -999;
        EXPECT_EQ(encoder_get(key, &v), ST_OK) << "key " << key;
        return v;
    }
    static std::string get_name(int key) {
        char name[kNameMax] = {};
        EXPECT_EQ(encoder_get(key, name), ST_OK);
        return name;
    }

    // Every frame read_frame_pcm delivers, concatenated.
    static std::vector<int16_t> read_all_frames(int* frames = nullptr) {
        Encoder& e = the_encoder();
        // The size comes from the derived stream, so a start must have succeeded before. At a 16
        // kHz output rate a frame has 576 samples per channel, not 1152.
        const size_t per_frame = size_t(e.params.frame_samples) * size_t(e.params.channels);
        std::vector<int16_t> all, frame(per_frame);
        int n = 0;
        // A return of 0 is the end of the input and its buffer is not used. The count limit stops
        // a source that never ends from hanging the test.
        while (read_frame_pcm(e.input, frame.data()) != 0 && n < 100000) {
            // Whole frames are appended, the last one with its fill, which is why callers compare
            // against padded().
            all.insert(all.end(), frame.begin(), frame.end());
            ++n;
        }
        if (frames) *frames = n;
        return all;
    }
    static std::vector<int16_t> padded(std::vector<int16_t> s, size_t per_frame) {
        // Rounds up to a multiple of per_frame with zeros: 5292 values at 2304 per frame become
        // 6912. An exact multiple, and an empty vector, stay as they are.
        s.resize((s.size() + per_frame - 1) / per_frame * per_frame, 0);
        return s;
    }

    std::string dir_, out_;
};

// One input and request with the stream the start must derive from them. The cutoffs are fractions
// of half the output rate, and -1.0f is itself the expected value where no explicit cutoff is set.
struct StreamCase {
    const char* what;
    int rate, channels, kbps;
    int cfg_mode;     // -1: automatic
    int output_rate;  // -1: automatic
    // Expected.
    int out_rate, version, info_mode, lowpass;
    float lp_start, lp_stop;
};

class StartStream : public Start, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StartStream, DerivesTheStream) {
    const StreamCase& c = GetParam();
    input(wav("in.wav", c.rate, c.channels));
    output(out_);
    encoder_set(CFG_BITRATE, c.kbps, nullptr);
    // A setting is made just when the case names one, because setting even the default could count
    // as a request and switch off the automatic choice.
    if (c.cfg_mode >= 0) encoder_set(CFG_MODE, c.cfg_mode, nullptr);
    if (c.output_rate >= 0) encoder_set(CFG_OUTPUT_RATE, c.output_rate, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK) << c.what;
    EXPECT_EQ(get(INFO_INPUT_RATE), c.rate);
    EXPECT_EQ(get(INFO_OUTPUT_RATE), c.out_rate);
    EXPECT_EQ(get(INFO_MPEG_VERSION), c.version);
    // The frame length follows the output rate's version, not the input's: 44100 in with 23000
    // requested comes out at 22050, which is MPEG-2 with 576 samples.
    EXPECT_EQ(get(INFO_FRAME_SAMPLES), c.version ? 1152 : 576);
    EXPECT_EQ(get(INFO_MODE), c.info_mode);
    EXPECT_EQ(get(INFO_BITRATE), c.kbps);
    const Encoder& e = the_encoder();
    // Mode 0 is the one mode with a single channel; the others, dual channel (4) included, code
    // two.
    EXPECT_EQ(e.params.channels, c.info_mode == 0 ? 1 : 2);
    EXPECT_EQ(e.params.granules, c.version ? 2 : 1);
    EXPECT_EQ(e.settings.lowpass, c.lowpass);
    EXPECT_FLOAT_EQ(e.settings.lowpass_start, c.lp_start);
    EXPECT_FLOAT_EQ(e.settings.lowpass_stop, c.lp_stop);
}

// INFO_MODE numbering: 0 mono, 1 stereo, 2 joint, 3 forced mid/side.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, StartStream,
    ::testing::Values(
        StreamCase{"44.1k stereo 128", 44100, 2, 128, -1, -1, 44100, 1, 2, 1, -1.0f, -1.0f},
        StreamCase{"44.1k stereo 160", 44100, 2, 160, -1, -1, 44100, 1, 2, 0, -1.0f, -1.0f},
        StreamCase{"44.1k stereo 64", 44100, 2, 64, -1, -1, 32000, 1, 3, 0, 0.4f, 0.5f},
        StreamCase{"44.1k stereo 96", 44100, 2, 96, -1, -1, 32000, 1, 3, 0, 0.63f, 0.7f},
        StreamCase{"44.1k stereo 48 joint by user", 44100, 2, 48, 2, -1, 32000, 1, 2, 0, 0.35f,
                   0.5f},
        StreamCase{"22.05k stereo 32", 22050, 2, 32, -1, -1, 16000, 0, 2, 0, 0.35f, 0.5f},
        StreamCase{"11025 stereo 128", 11025, 2, 128, -1, -1, 16000, 0, 2, 1, -1.0f, -1.0f},
        StreamCase{"output 23000", 44100, 2, 128, 1, 23000, 22050, 0, 1, 1, -1.0f, -1.0f},
        StreamCase{"output 28000", 44100, 2, 128, 1, 28000, 24000, 0, 1, 1, -1.0f, -1.0f},
        StreamCase{"192 joint requested", 44100, 2, 192, 2, -1, 44100, 1, 1, 0, -1.0f, -1.0f},
        StreamCase{"192 dual channel kept", 44100, 2, 192, 4, -1, 44100, 1, 4, 0, -1.0f, -1.0f},
        StreamCase{"mono input, stereo requested", 44100, 1, 64, 1, -1, 44100, 1, 0, 1, -1.0f,
                   -1.0f},
        StreamCase{"stereo input, mono requested", 44100, 2, 64, 0, -1, 44100, 1, 0, 1, -1.0f,
                   -1.0f},
        StreamCase{"48k mono 32", 48000, 1, 32, -1, -1, 32000, 1, 0, 0, 0.35f, 0.5f},
        StreamCase{"22.05k mono 24", 22050, 1, 24, -1, -1, 22050, 0, 0, 0, 0.4f, 0.55f},
        StreamCase{"22.05k mono 32", 22050, 1, 32, -1, -1, 22050, 0, 0, 0, 0.55f, 0.7f}),
    [](const auto& info) { return name_of(info.param.what); });

TEST_F(Start, StereoToMonoSetsDownmixOnly) {
    input(wav("in.wav", 44100, 2));
    output(out_);
    encoder_set(CFG_MODE, 0, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    // The request is kept twice, in the start state and in the input, and it is the input that
    // delivers the samples; both must agree.
    EXPECT_EQ(the_encoder().start.downmix_to_mono, 1);
    EXPECT_EQ(the_encoder().input.downmix_to_mono, 1);
}

TEST_F(Start, FrameCountEstimate) {
    input(wav("in.wav", 44100, 2, 1.0));  // 176400 bytes
    output(out_);
    ASSERT_EQ(encoder_start(), ST_OK);
    // One second is 44100 samples per channel; with the encoder delay that makes 40 frames, where
    // the samples alone would need 39.
    EXPECT_EQ(get(INFO_TOTAL_FRAMES), stream_frames(44100));
}

// A bitrate inside a version's range but missing from its table is refused.
TEST_F(Start, Mpeg1At144IsRefusedWithMessage) {
    input(wav("in.wav", 44100, 2));
    output(out_);
    // 144 lies between MPEG-1's 128 and 160 but is an entry of the MPEG-2 list alone, and a 44100
    // Hz stream is MPEG-1.
    encoder_set(CFG_BITRATE, 144, nullptr);
    EXPECT_EQ(encoder_start(), ST_BAD_BITRATE);
    EXPECT_EQ(log_.text(), "BitrateIndex: 144 (layer 3) is not a legal bitrate\n");
    EXPECT_FALSE(the_encoder().started);
    EXPECT_EQ(the_encoder().input.file, nullptr);  // input closed
}

// Bitrates the version of the rules' rate lacks: below MPEG-1's lowest the
// low-bitrate table picks an MPEG-2 stream, above MPEG-2's highest the
// highest is used; where the rules' (or -d's) version has the bitrate, the
// rules stand.
struct ChoiceCase {
    const char* what;
    int rate, channels, kbps;
    int cfg_mode, output_rate, vbr;  // -1: not set
    int lowpass_ratio;               // -1: not set, else -lpf 40 50
    // Expected.
    int out_rate, version, info_bitrate, info_mode;
    // As a fraction of half the output rate: 4.5 kHz at 16000 Hz is 4500 / 8000 = 0.5625.
    float lp_stop;  // -1: not checked
    const char* report;
};

class StartChoice : public Start, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(StartChoice, ServesTheBitrate) {
    const ChoiceCase& c = GetParam();
    input(wav("in.wav", c.rate, c.channels));
    output(out_);
    encoder_set(CFG_BITRATE, c.kbps, nullptr);
    if (c.cfg_mode >= 0) encoder_set(CFG_MODE, c.cfg_mode, nullptr);
    if (c.output_rate >= 0) encoder_set(CFG_OUTPUT_RATE, c.output_rate, nullptr);
    if (c.vbr >= 0) encoder_set(CFG_VBR, c.vbr, nullptr);
    if (c.lowpass_ratio >= 0) {
        const int32_t stop = 50;
        // The second number travels in the pointer argument itself, as an integer cast to a
        // pointer; nothing is ever read through it.
        encoder_set(CFG_LOWPASS_RATIO, c.lowpass_ratio,
                    reinterpret_cast<const void*>(intptr_t(stop)));
    }
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(encoder_start(), ST_OK) << c.what;
    // The library prints nothing about its choice; the caller fetches the text through
    // INFO_RATE_CHOICE, as done below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(get(INFO_OUTPUT_RATE), c.out_rate);
    EXPECT_EQ(get(INFO_MPEG_VERSION), c.version);
    // The bitrate in use, not the one requested: 192 at 22050 Hz becomes 160, the top of the
    // MPEG-2 list, and a VBR minimum of 8 on MPEG-1 becomes 32, the bottom of its list.
    EXPECT_EQ(get(INFO_BITRATE), c.info_bitrate);
    EXPECT_EQ(get(INFO_MODE), c.info_mode);
    const Encoder& e = the_encoder();
    EXPECT_EQ(e.params.bitrate_kbps, c.info_bitrate);
    if (c.lp_stop >= 0.0f) {
        // Compared with a tolerance because the expected value is a quotient. A -lpf 40 50 given
        // by the user must come through as 0.5 and not be replaced by the automatic cutoff.
        EXPECT_NEAR(e.settings.lowpass_stop, c.lp_stop, 1e-4);
    }
    char report[96] = {};
    ASSERT_EQ(encoder_get(INFO_RATE_CHOICE, report), ST_OK);
    // The text is empty where the start has nothing to tell, as when -d 16000 already names a rate
    // that has the bitrate.
    EXPECT_STREQ(report, c.report);
}

// INFO_MODE numbering: 0 mono, 1 stereo, 2 joint, 3 forced mid/side.
INSTANTIATE_TEST_SUITE_P(
    Bitrates, StartChoice,
    ::testing::Values(
        ChoiceCase{"44.1k stereo 8", 44100, 2, 8, -1, -1, -1, -1, 16000, 0, 8, 2, 4500.0f / 8000.0f,
                   "-b 8: resampled to 16 kHz stereo, low-pass 4.5 kHz"},
        ChoiceCase{"44.1k stereo 16", 44100, 2, 16, -1, -1, -1, -1, 22050, 0, 16, 2,
                   4500.0f / 11025.0f, "-b 16: resampled to 22.05 kHz stereo, low-pass 4.5 kHz"},
        ChoiceCase{"48k stereo 24", 48000, 2, 24, -1, -1, -1, -1, 24000, 0, 24, 2,
                   5500.0f / 12000.0f, "-b 24: resampled to 24 kHz stereo, low-pass 5.5 kHz"},
        ChoiceCase{"32k mono 16", 32000, 1, 16, -1, -1, -1, -1, 16000, 0, 16, 0, 5500.0f / 8000.0f,
                   "-b 16: resampled to 16 kHz mono, low-pass 5.5 kHz"},
        ChoiceCase{"stereo input coded as mono", 44100, 2, 24, 0, -1, -1, -1, 16000, 0, 24, 0,
                   5500.0f / 8000.0f, "-b 24: resampled to 16 kHz mono, low-pass 5.5 kHz"},
        ChoiceCase{"forced mid/side kept", 44100, 2, 16, 3, -1, -1, -1, 22050, 0, 16, 3, -1.0f,
                   "-b 16: resampled to 22.05 kHz stereo, low-pass 4.5 kHz"},
        ChoiceCase{"own low-pass kept", 44100, 2, 8, -1, -1, -1, 40, 16000, 0, 8, 2, 0.5f,
                   "-b 8: resampled to 16 kHz stereo"},
        ChoiceCase{"-d 44.1 without the bitrate", 44100, 2, 16, -1, 44100, -1, -1, 22050, 0, 16, 2,
                   -1.0f, "-b 16: resampled to 22.05 kHz stereo, low-pass 4.5 kHz"},
        ChoiceCase{"-d 16 has the bitrate", 44100, 2, 16, -1, 16000, -1, -1, 16000, 0, 16, 2, -1.0f,
                   ""},
        ChoiceCase{"22.05k rules stand", 22050, 2, 8, -1, -1, -1, -1, 16000, 0, 8, 2, -1.0f,
                   "-b 8: resampled to 16 kHz"},
        ChoiceCase{"above MPEG-2's highest", 22050, 2, 192, -1, -1, -1, -1, 22050, 0, 160, 2, -1.0f,
                   "-b 192: 160 kbps, the highest at 22.05 kHz"},
        ChoiceCase{"-d 22.05 at 320", 44100, 2, 320, -1, 22050, -1, -1, 22050, 0, 160, 2, -1.0f,
                   "-b 320: 160 kbps, the highest at 22.05 kHz"},
        ChoiceCase{"32 stays MPEG-1", 44100, 2, 32, -1, -1, -1, -1, 32000, 1, 32, 3, -1.0f,
                   "-b 32: resampled to 32 kHz"},
        ChoiceCase{"VBR minimum 8 on MPEG-1", 44100, 2, 8, -1, -1, 4, -1, 44100, 1, 32, 2, -1.0f,
                   ""}),
    [](const auto& info) { return name_of(info.param.what); });

TEST_F(Start, VbrAtTopBitrateBecomesCbr) {
    input(wav("in.wav", 44100, 2));
    output(out_);
    encoder_set(CFG_BITRATE, 320, nullptr);
    encoder_set(CFG_VBR, 4, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    // With 320 as the minimum there is no higher bitrate left to vary to, so the start turns
    // variable bitrate off.
    EXPECT_EQ(the_encoder().settings.vbr, 0);
    // A constant-bitrate stream still starts with its "Info" header frame,
    // reserved at the stream's own bitrate.
    EXPECT_EQ(the_encoder().start.xing_enabled, 1);
    // The reserved frame has the length of an unpadded 320 kbps frame at 44100 Hz: 144000 * 320 /
    // 44100 = 1044 bytes.
    EXPECT_EQ(bitwriter_total_bits(the_encoder().writer), uint64_t(8 * 1044));
}

TEST_F(Start, RiffKeepsItsVariableBitrateFrameOnly) {
    for (int vbr : {0, 1}) {
        // Both rounds share the encoder, so the first stream has to be ended before the second can
        // be set up.
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        input(wav("in.wav", 44100, 2));
        output(out_);
        encoder_set(CFG_RIFF, 1, nullptr);
        if (vbr) encoder_set(CFG_VBR, 4, nullptr);
        ASSERT_EQ(encoder_start(), ST_OK);
        EXPECT_EQ(the_encoder().start.xing_enabled, vbr);
        // A constant bitrate leaves just the 70 reserved RIFF bytes; with variable bitrate the
        // header frame adds 208, together 278 bytes or 2224 bits.
        EXPECT_EQ(bitwriter_total_bits(the_encoder().writer), uint64_t(8 * (70 + 208 * vbr)));
    }
}

TEST_F(Start, VbrBoundsByQuality) {
    struct Case {
        // The index the quality allows at most: 14 is 320 kbps, 13 is 256, 12 is 224 and 9 is 128.
        int quality, max_index;
    } cases[] = {{0, 14}, {1, 13}, {4, 13}, {5, 12}, {7, 12}, {8, 9}, {9, 9}};
    for (const Case& c : cases) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        input(wav("in.wav", 44100, 2));
        output(out_);
        encoder_set(CFG_BITRATE, 128, nullptr);
        encoder_set(CFG_VBR, c.quality, nullptr);
        // Asks for the psychoacoustic model to be off, so that the check below shows variable
        // bitrate overriding the request.
        encoder_set(CFG_PSYCHO, 0, nullptr);
        ASSERT_EQ(encoder_start(), ST_OK);
        const Encoder& e = the_encoder();
        // The requested 128 kbps is the floor, index 9. At qualities 8 and 9 the ceiling is 9 too,
        // which leaves a range of one bitrate, and yet the stream stays variable with its header
        // frame.
        EXPECT_EQ(e.settings.vbr_min_index, 9) << c.quality;
        EXPECT_EQ(e.settings.vbr_max_index, c.max_index) << c.quality;
        EXPECT_EQ(e.settings.psycho_off, 0);  // the model is always on for VBR
        EXPECT_EQ(e.start.xing_enabled, 1);
        // From quality 7 on, the start lowers a 44100 Hz input to 32000 Hz without being asked.
        EXPECT_EQ(get(INFO_OUTPUT_RATE), c.quality >= 7 ? 32000 : 44100);
    }
}

// The VBR range is the stream's own: without -b it starts at the version's
// lowest bitrate, and -vb bounds are looked up in the version's table.
TEST_F(Start, VbrRangeFitsTheStream) {
    struct Case {
        const char* what;
        // A value of -1 leaves that setting out. The same -vb 32 64 must give indices 1 to 5 on
        // MPEG-1 and 4 to 8 on MPEG-2, since each list has its own order.
        int rate, kbps, min_kbps, max_kbps, output_rate, quality;
        int status, min_index, max_index;
        const char* message;
    } cases[] = {
        {"MPEG-1 without -b", 44100, -1, -1, -1, -1, 4, ST_OK, 1, 13, ""},
        {"MPEG-2 without -b", 22050, -1, -1, -1, -1, 9, ST_OK, 1, 9, ""},
        {"-b is the minimum", 44100, 96, -1, -1, -1, 4, ST_OK, 7, 13, ""},
        {"-vb on MPEG-2", 44100, -1, 32, 64, 22050, 4, ST_OK, 4, 8, ""},
        {"-vb on MPEG-1", 44100, -1, 32, 64, -1, 4, ST_OK, 1, 5, ""},
        {"-vb MPEG-2 only bitrate", 22050, -1, 8, 144, -1, 4, ST_OK, 1, 13, ""},
        {"-vb 8 on MPEG-1", 44100, -1, 8, 64, -1, 4, ST_BAD_BITRATE, -1, -1,
         "BitrateIndex: 8 (layer 3) is not a legal bitrate\n"},
        {"-vb 320 on MPEG-2", 22050, -1, 32, 320, -1, 4, ST_BAD_BITRATE, -1, -1,
         "BitrateIndex: 320 (layer 3) is not a legal bitrate\n"},
    };
    for (const Case& c : cases) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        input(wav("in.wav", c.rate, 2));
        output(out_);
        if (c.kbps > 0) encoder_set(CFG_BITRATE, c.kbps, nullptr);
        if (c.min_kbps > 0) {
            const void* max = reinterpret_cast<const void*>(intptr_t(c.max_kbps));
            // The range is accepted here even when the stream will not have it, because the
            // version is settled at the start; a bitrate missing from the version's list is
            // refused there.
            ASSERT_EQ(encoder_set(CFG_VBR_RANGE, c.min_kbps, max), ST_OK) << c.what;
        }
        if (c.output_rate > 0) encoder_set(CFG_OUTPUT_RATE, c.output_rate, nullptr);
        encoder_set(CFG_VBR, c.quality, nullptr);
        // The log lives as long as the test, so without this the message of an earlier case would
        // turn up in the comparison.
        log_.clear();
        EXPECT_EQ(encoder_start(), c.status) << c.what;
        EXPECT_EQ(log_.text(), c.message) << c.what;
        if (c.status != ST_OK) {
            EXPECT_FALSE(the_encoder().started) << c.what;
            // A refused start leaves no settled range, so there are no indices to compare.
            continue;
        }
        const Encoder& e = the_encoder();
        EXPECT_EQ(e.settings.vbr_min_index, c.min_index) << c.what;
        EXPECT_EQ(e.settings.vbr_max_index, c.max_index) << c.what;
        // The quality, not the floor, decides the band cutoff.
        EXPECT_EQ(e.settings.lowpass, 1) << c.what;
    }
}

TEST_F(Start, RiffReserveIsWrittenAsZeroBytes) {
    for (int type : {0, 1, 2}) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        input(wav("in.wav", 44100, 2));
        output(out_);
        encoder_set(CFG_RIFF, type, nullptr);
        ASSERT_EQ(encoder_start(), ST_OK);
        // The type decides the size of the reserve: none for 0, 70 bytes for 1 and 20 bytes for 2.
        const int expected = type == 0 ? 0 : type == 1 ? 70 : 20;
        EXPECT_EQ(the_encoder().start.riff_reserved_bytes, expected);
        // A plain stream reserves its 128 kbit/s header frame instead.
        const int reserved = type == 0 ? 417 : expected;
        EXPECT_EQ(bitwriter_total_bits(the_encoder().writer), uint64_t(8 * reserved));
        // Ending the encoding puts the output in place under its name, so it has to come before
        // the file is read, and after the writer's bit count has been checked.
        reset_encoder();
        EXPECT_EQ(read_file(out_), std::vector<uint8_t>(size_t(reserved), 0));
    }
}

TEST_F(Start, SecondStartIsRefused) {
    input(wav("in.wav", 44100, 2));
    output(out_);
    ASSERT_EQ(encoder_start(), ST_OK);
    // The first encoding is still open at this point; TearDown ends it.
    EXPECT_EQ(encoder_start(), ST_BAD_PARAM);
}

TEST_F(Start, InputFailures) {
    struct Case {
        const char* what;
        std::string path;
        int status;
    };
    // The files are written while this list is built, before the loop starts. The 36 bytes of the
    // nine-channel file are two complete samples of 18 bytes, so it is the channel count that is
    // refused and not a cut-off sample.
    const std::vector<Case> cases = {
        {"missing file", dir_ + "/missing.wav", ST_OPEN_INPUT},
        {"directory", dir_, ST_OPEN_INPUT},
        {"not a WAVE file", file("text.wav", std::vector<uint8_t>(100, 'a')), ST_BAD_WAVE},
        {"float WAVE of no channels",
         file("float.wav", wav_bytes(std::vector<uint8_t>(64, 0), 44100, 0, 32, 3)), ST_BAD_WAVE},
        {"empty data chunk", file("empty.wav", wav_bytes({}, 44100, 2, 16)), ST_BAD_WAVE},
        {"16-bit in 9 channels",
         file("nine.wav", wav_bytes(std::vector<uint8_t>(36, 0), 44100, 9, 16)), ST_BAD_WAVE},
    };
    for (const Case& c : cases) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        input(c.path);
        output(out_);
        EXPECT_EQ(encoder_start(), c.status) << c.what;
        EXPECT_FALSE(the_encoder().started) << c.what;
        // The input has to be accepted before an output file is made; otherwise a bad input would
        // leave an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(out_)) << c.what;  // nothing created
    }
}

TEST_F(Start, OutputCannotBeCreated) {
    input(wav("in.wav", 44100, 2));
    const std::string bad = dir_ + "/no/such/dir/out.mp3";
    output(bad);
    // Missing parent directories are not created for the user; the start fails and reports the
    // name exactly as it was given.
    EXPECT_EQ(encoder_start(), ST_OPEN_OUTPUT);
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries[0].first, VANTREL_MSG_ERROR);
    EXPECT_EQ(log_.text(), "Could not create `" + bad + "'.\n");
    EXPECT_FALSE(the_encoder().started);
}

TEST_F(Start, StdinWithoutOutputName) {
    ASSERT_EQ(encoder_set(CFG_INPUT, 1, nullptr), ST_OK);
    // Standard input has no name to derive an output name from, so the start must refuse and not
    // make one up.
    EXPECT_EQ(encoder_start(), ST_OPEN_OUTPUT);
    EXPECT_FALSE(the_encoder().started);
}

TEST_F(Start, OutputNameDerivedAndPlacedInDirectory) {
    // A known audio extension is replaced, an unknown one is kept and .mp3 added behind it. The
    // dot in dir.d belongs to the directory and does not count as an extension. With an output
    // directory just the last part of the name is kept.
    struct Case {
        const char* input;   // relative to the test directory
        const char* output;  // given output name, or null
        const char* outdir;  // relative; null: none
        const char* expected;
    } cases[] = {
        {"song.wav", nullptr, nullptr, "song.mp3"},
        {"song.flac", nullptr, nullptr, "song.mp3"},
        {"song.notes", nullptr, nullptr, "song.notes.mp3"},
        {"dir.d/song", nullptr, nullptr, "dir.d/song.mp3"},
        {"dir.d/song.wav", nullptr, "outdir", "outdir/song.mp3"},
        {"song.wav", nullptr, "outdir/", "outdir/song.mp3"},
        {"song.wav", "a/b/named.mp3", "outdir", "outdir/named.mp3"},
    };
    std::filesystem::create_directories(dir_ + "/dir.d");
    std::filesystem::create_directories(dir_ + "/outdir");
    std::filesystem::create_directories(dir_ + "/a/b");
    for (const Case& c : cases) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        const std::string in = wav(c.input, 44100, 2);
        input(in);
        if (c.output) output(dir_ + "/" + c.output);
        // The case with a slash at its end checks that the joined name does not get a second one.
        const std::string outdir = c.outdir ? dir_ + "/" + c.outdir : "";
        if (c.outdir) {
            ASSERT_EQ(encoder_set(CFG_OUTPUT_DIR, 0, outdir.c_str()), ST_OK);
        }
        ASSERT_EQ(encoder_start(), ST_OK) << c.input;
        const std::string expected = dir_ + "/" + c.expected;
        EXPECT_EQ(get_name(INFO_OUTPUT_NAME), expected);
        reset_encoder();
        // The file is looked for after the reset, which is what puts it under its final name.
        EXPECT_TRUE(std::filesystem::exists(expected)) << expected;
    }
}

TEST_F(Start, CallerSourceWithoutNameWritesDefault) {
    // Static because the callback is a plain function pointer, and a lambda that captures could
    // not be converted to one.
    static int calls = 0;
    // The source signals its end on the first call and declares a length of 0, so the frame
    // estimate must be 0 as well.
    PcmSourceDesc d{[](void*, int) {
                        ++calls;
                        return 1;
                    },
                    0, 16, 44100, 2};
    ASSERT_EQ(encoder_set(CFG_INPUT, 2, &d), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&accept_sink)), ST_OK);
    ASSERT_EQ(encoder_start(), ST_OK);
    // Neither a caller's source nor a caller's sink has a name, so the reported one is the fixed
    // default.
    EXPECT_EQ(get_name(INFO_OUTPUT_NAME), "default.mp3");
    EXPECT_EQ(get(INFO_TOTAL_FRAMES), 0);
}

TEST_F(Start, NamesThatWouldNotFit) {
    // An input path of 252 characters: with ".mp3" the name needs 257 bytes.
    std::string path = dir_;
    // The path grows in directory names of at most 40 characters, because file systems limit a
    // single name, and stops at 200 with room left for the file name.
    while (path.size() < 200) {
        path += '/';
        path.append(std::min<size_t>(40, 200 - path.size()), 'd');
        std::filesystem::create_directories(path);
    }
    path += '/';
    // The file name fills the path up to 252 characters. The input can be opened; it is the
    // derived output name, 252 + 4 characters and the closing zero, that is too long.
    path.append(252 - path.size(), 'n');
    ASSERT_EQ(path.size(), 252u);
    write_wav(path, sine(44100, 2, 0.05, 440, 1000), 44100, 2);
    input(path);
    EXPECT_EQ(encoder_start(), ST_INTERNAL);

    // Directory text plus output name of 256 characters.
    reset_encoder();
    ASSERT_EQ(encoder_init(), ST_OK);
    input(wav("in.wav", 44100, 2));
    output(out_);
    std::string outdir = dir_ + "/";
    // Fills up so that directory, slash and output name come to 255 - n + 1 + n = 256 characters,
    // where n is the length of out_.
    outdir.append(255 - out_.size() - outdir.size(), 'x');
    ASSERT_EQ(outdir.size() + 1 + out_.size(), 256u);
    ASSERT_EQ(encoder_set(CFG_OUTPUT_DIR, 0, outdir.c_str()), ST_OK);
    // The directory was never created, so ST_INTERNAL and not ST_OPEN_OUTPUT shows that the length
    // is checked before the file is opened.
    EXPECT_EQ(encoder_start(), ST_INTERNAL);
    // A 256-character input name is refused when set.
    EXPECT_EQ(encoder_set(CFG_INPUT, 0, std::string(256, 'a').c_str()), ST_BAD_PARAM);
}

// The overwrite question goes to the ask callback with the output name; only
// an answer of 1 overwrites. Without a callback the file is kept, silently.
struct AskLog {
    int answer = 0;
    std::vector<std::string> names;
    static int ask(void* user, const char* name) {
        // The user pointer comes back unchanged from CFG_ASK_USER, so the AskLog has to outlive
        // the start that may ask.
        auto* log = static_cast<AskLog*>(user);
        log->names.emplace_back(name);
        return log->answer;
    }
};

TEST_F(Start, OverwriteQuestionGoesToTheAskCallback) {
    struct Case {
        bool callback;
        int answer;
        int status;
    };
    const Case cases[] = {{true, 1, ST_OK},
                          {true, 0, ST_INTERRUPTED},
                          {true, 2, ST_INTERRUPTED},
                          {true, -1, ST_INTERRUPTED},
                          {false, 0, ST_INTERRUPTED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.callback) + " " + std::to_string(c.answer));
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        log_.clear();
        AskLog ask;
        ask.answer = c.answer;
        // The null is set on purpose in the round without a callback; otherwise the one from the
        // round before would remain and be asked.
        encoder_set(CFG_ASK_CALLBACK, 0,
                    c.callback ? reinterpret_cast<const void*>(&AskLog::ask) : nullptr);
        encoder_set(CFG_ASK_USER, 0, &ask);
        // Written after the reset, which puts the output of an earlier round in place under this
        // very name and would overwrite the three bytes.
        write_file(out_, {1, 2, 3});
        input(wav("in.wav", 44100, 2));
        output(out_);
        encoder_set(CFG_VERIFY_OVERWRITE, 1, nullptr);
        EXPECT_EQ(encoder_start(), c.status);
        // Asked exactly once and with the full output name, or not at all where there is no
        // callback.
        EXPECT_EQ(ask.names,
                  c.callback ? std::vector<std::string>{out_} : std::vector<std::string>{});
        EXPECT_EQ(log_.text(), "");
        if (c.status != ST_OK) {
            EXPECT_EQ(read_file(out_), (std::vector<uint8_t>{1, 2, 3}));  // untouched
        }
    }
}

// With the audio on standard input the answer cannot come from there: the
// existing file is kept and no audio byte is taken for an answer.
TEST_F(Start, PromptWithAudioOnStandardInputKeepsTheFile) {
    const std::string audio = wav("in.wav", 44100, 2);
    // Standard input becomes the WAVE file itself, a real file with a position that can be checked
    // afterwards.
    ASSERT_NE(std::freopen(audio.c_str(), "rb", stdin), nullptr);
    write_file(out_, {1, 2, 3});
    ASSERT_EQ(encoder_set(CFG_INPUT, 1, nullptr), ST_OK);
    output(out_);
    AskLog ask;
    // The answer would allow overwriting, so if the question were asked after all, the start would
    // succeed and the test would fail.
    ask.answer = 1;
    encoder_set(CFG_ASK_CALLBACK, 0, reinterpret_cast<const void*>(&AskLog::ask));
    encoder_set(CFG_ASK_USER, 0, &ask);
    encoder_set(CFG_VERIFY_OVERWRITE, 1, nullptr);
    EXPECT_EQ(encoder_start(), ST_INTERRUPTED);
    EXPECT_TRUE(ask.names.empty());  // not even asked
    ASSERT_EQ(log_.entries.size(), 1u);
    // The user learns of the kept file through a report, not an error, with the name in brackets.
    EXPECT_EQ(log_.entries[0].first, VANTREL_MSG_REPORT);
    EXPECT_NE(log_.text().find("[" + out_ + "]\n"), std::string::npos) << log_.text();
    // Position 0 shows that not one byte of the audio was read while the start was deciding.
    EXPECT_EQ(std::ftell(stdin), 0L);
    EXPECT_EQ(read_file(out_), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Start, NoPromptWhenOutputIsNew) {
    // Should anything read an answer from standard input, it meets the end at once and the test
    // does not hang.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    input(wav("in.wav", 44100, 2));
    output(out_);
    AskLog ask;
    encoder_set(CFG_ASK_CALLBACK, 0, reinterpret_cast<const void*>(&AskLog::ask));
    encoder_set(CFG_ASK_USER, 0, &ask);
    encoder_set(CFG_VERIFY_OVERWRITE, 1, nullptr);
    EXPECT_EQ(encoder_start(), ST_OK);
    EXPECT_TRUE(ask.names.empty());
    EXPECT_EQ(log_.text(), "");
}

// ---- Samples delivered frame by frame -------------------------------------

// Samples encoded at the given width whose 16-bit conversion is `s` exactly.
std::vector<uint8_t> widen(const std::vector<int16_t>& s, int bits) {
    std::vector<uint8_t> b;
    for (int16_t v : s) {
        switch (bits) {
            case 8:
                // 8-bit WAVE samples are unsigned with silence at 128: -256 becomes 127. The low
                // byte is lost, so the caller has to clear it for an exact match.
                b.push_back(uint8_t((v >> 8) + 128));
                break;
            case 16:
                put_le(b, uint16_t(v), 2);
                break;
            case 24:
                // The extra 100 is less than half a step of 256, so rounding gives v back, for
                // negative values too: -1 becomes -156, which is nearer to -256 than to 0.
                put_le(b, uint32_t(int32_t(v) * 256 + 100), 3);
                break;  // below half: rounds down
            default:
                // 30000 below the exact value is less than half a step of 65536, so rounding
                // returns v where cutting off the low half would give v - 1. v must stay above
                // -32768, whose product leaves no room to subtract.
                put_le(b, uint32_t(int32_t(v) * 65536 - 30000), 4);
                break;  // rounds up to v
        }
    }
    return b;
}

// The parameters are bits per sample and channel count, in the eight combinations of four widths
// and two layouts.
class WaveFrames : public Start, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(WaveFrames, ChunksAroundTheAudioAreSkipped) {
    const auto [bits, channels] = GetParam();
    std::vector<int16_t> s = noise(44100, channels, 0.06, 30000.0, 5);
    // Eight bits carry just the high byte of a sample, so the low byte is cleared to make the
    // expected values reachable.
    if (bits == 8)
        for (int16_t& v : s) v = int16_t(v & ~0xFF);
    const std::vector<uint8_t> data = widen(s, bits);
    input(file("in.wav", wave_with_chunks(data, 44100, channels, bits, uint32_t(data.size()))));
    output(out_);
    // Chosen to keep the output at the input's rate, which is asserted below; resampled audio
    // could not match the source sample for sample.
    encoder_set(CFG_BITRATE, channels == 2 ? 128 : 64, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    ASSERT_EQ(get(INFO_OUTPUT_RATE), 44100);
    EXPECT_EQ(get(INFO_TOTAL_FRAMES), stream_frames(s.size() / size_t(channels)));
    int frames = 0;
    const std::vector<int16_t> got = read_all_frames(&frames);
    // Counts the input alone, without the encoder delay: about 2646 samples per channel are three
    // frames here, while the estimate above is four.
    EXPECT_EQ(frames, int((s.size() + 1152 * size_t(channels) - 1) / (1152 * size_t(channels))));
    EXPECT_EQ(got, padded(s, 1152 * size_t(channels)));
}

INSTANTIATE_TEST_SUITE_P(Widths, WaveFrames,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32),
                                            ::testing::Values(1, 2)));

TEST_F(Start, StreamedWaveOnStandardInputIsReadToTheEnd) {
    const std::vector<int16_t> s = noise(44100, 2, 0.08, 20000.0, 11);
    // The header carries the streamed marker as data size, so the reader has to go on to the end
    // of the pipe to find the length.
    const std::vector<uint8_t> image = wave_with_chunks(le16(s), 44100, 2, 16, kStreamedDataSize);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Keeps the original standard input so that it can be put back for the tests that follow.
    const int saved = dup(0);
    // Gives the C stream a fresh state without buffered bytes; the pipe is then put under the same
    // descriptor.
    ASSERT_NE(std::freopen("/dev/null", "rb", stdin), nullptr);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    // Descriptor 0 is now the reading end, and the extra copy is not needed.
    close(fds[0]);
    clearerr(stdin);
    // A thread feeds the pipe because its capacity is limited: writing the whole image before
    // anyone reads could block for good. A write may also take just part of the data, hence the
    // loop.
    std::thread writer([&] {
        size_t done = 0;
        while (done < image.size()) {
            const ssize_t n = write(fds[1], image.data() + done, image.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // Closing the writing end is what the reader sees as the end of the input; without it the
        // last read would wait forever.
        close(fds[1]);
    });
    ASSERT_EQ(encoder_set(CFG_INPUT, 1, nullptr), ST_OK);
    output(out_);
    const int status = encoder_start();
    std::vector<int16_t> got;
    if (status == ST_OK) got = read_all_frames();
    // Joined before any ASSERT can leave the test, since destroying a thread that is still
    // joinable ends the program.
    writer.join();
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    // The check waits until standard input is restored, so that a failure here does not spoil
    // later tests.
    ASSERT_EQ(status, ST_OK);
    EXPECT_EQ(get(INFO_TOTAL_FRAMES), 0);  // length unknown
    EXPECT_EQ(get_name(INFO_INPUT_NAME), "");
    // 2304 is a stereo frame of 1152 samples per channel, counted in single values.
    EXPECT_EQ(got, padded(s, 2304));
}

TEST_F(Start, InputBytesFromTheInputBoundTheDataChunk) {
    const std::vector<int16_t> s = noise(44100, 2, 0.05, 20000.0, 4);
    const std::vector<uint8_t> data = le16(s);
    input(file("in.wav", wave_with_chunks(data, 44100, 2, 16, uint32_t(data.size()))));
    output(out_);
    // -2 means that the byte budget is taken from the input; the start replaces it with the size
    // of the data chunk.
    encoder_set(CFG_INPUT_BYTES, -2, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    EXPECT_EQ(the_encoder().settings.input_bytes, int64_t(data.size()));
    // The 0x7F bytes of the id3 chunk behind the data would show up as samples if the budget did
    // not stop the reading.
    EXPECT_EQ(read_all_frames(), padded(s, 2304));
}

struct RawCase {
    const char* what;
    int offset;
    // Sample form of headerless input: one byte per sample, sign and magnitude instead of an
    // offset, high byte first, and one channel instead of two.
    bool eight, towns, swap, mono;
};

class RawFrames : public Start, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawFrames, DeliverTheSamples) {
    const RawCase& c = GetParam();
    const int channels = c.mono ? 1 : 2;
    const std::vector<int16_t> s16 = noise(44100, channels, 0.05, 30000.0, 8);
    // Filler to be skipped. It would be heard as samples if the offset were ignored, and odd
    // offsets such as 3 put 16-bit samples on odd file positions.
    std::vector<uint8_t> bytes(size_t(c.offset), 0xAB);
    std::vector<int16_t> expected;
    for (int16_t v : s16) {
        if (c.eight) {
            const uint8_t b = uint8_t(v >> 8);
            bytes.push_back(b);
            // With sign and magnitude a set top bit means positive: 0x85 gives 5 * 256 = 1280 and
            // 0x05 gives -1280. Read as offset samples, 0x05 would be (5 - 128) * 256 = -31488.
            // Both 0x00 and 0x80 are silence in the first form.
            expected.push_back(c.towns ? int16_t(b >= 128 ? (b - 128) * 256 : -(b * 256))
                                       : int16_t((b - 128) * 256));
        } else {
            const uint16_t u = uint16_t(v);
            // The high byte goes first into the file, while the expected samples stay the same:
            // the swap option has to undo the order.
            if (c.swap) {
                bytes.push_back(uint8_t(u >> 8));
                bytes.push_back(uint8_t(u));
            } else {
                bytes.push_back(uint8_t(u));
                bytes.push_back(uint8_t(u >> 8));
            }
            expected.push_back(v);
        }
    }
    input(file("in.raw", bytes));
    output(out_);
    encoder_set(CFG_RAW_OFFSET, c.offset, nullptr);
    if (c.eight) encoder_set(CFG_RAW_8BIT, 1, nullptr);
    if (c.towns) encoder_set(CFG_RAW_TOWNS, 1, nullptr);
    if (c.swap) encoder_set(CFG_BYTE_SWAP, 1, nullptr);
    if (c.mono) encoder_set(CFG_RAW_MONO, 1, nullptr);
    // Half the bitrate for one channel, as in the WAVE test, so that the samples arrive without
    // resampling.
    encoder_set(CFG_BITRATE, c.mono ? 64 : 128, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK) << c.what;
    // Raw data states no rate, and the test sets none, so this is the default.
    EXPECT_EQ(get(INFO_INPUT_RATE), 44100);
    EXPECT_EQ(get(INFO_MODE), c.mono ? 0 : 2);
    EXPECT_EQ(read_all_frames(), padded(expected, 1152 * size_t(channels))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Options, RawFrames,
                         ::testing::Values(RawCase{"16-bit stereo", 0, false, false, false, false},
                                           RawCase{"offset", 3, false, false, false, false},
                                           RawCase{"byte swap", 0, false, false, true, false},
                                           RawCase{"mono", 5, false, false, false, true},
                                           RawCase{"8-bit", 0, true, false, false, false},
                                           RawCase{"8-bit sign and magnitude", 1, true, true, false,
                                                   true}),
                         [](const auto& info) { return name_of(info.param.what); });

// Caller source serving a fixed vector of bytes, then the end.
struct Served {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int closes = 0;
    uint8_t pad = 0;  // silence in the source's sample form
};
// Global because the source callback receives a buffer and a size but no user pointer. Tests
// replace it before they start.
Served g_served;

int served_source(void* buffer, int n) {
    // A null buffer is the call that closes the source; counting these lets the tests check that
    // it comes exactly once.
    if (!buffer) {
        ++g_served.closes;
        return 0;
    }
    // The end is signalled on the call after the last data, not together with it. A short last
    // block is filled with pad and returned as a full one.
    if (g_served.at >= g_served.bytes.size()) return 1;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < n; ++i)
        p[i] = g_served.at < g_served.bytes.size() ? g_served.bytes[g_served.at++] : g_served.pad;
    return 0;
}

TEST_F(Start, CallerSourceBothWidths) {
    for (int bits : {16, 8}) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        std::vector<int16_t> s = noise(44100, 2, 0.06, 30000.0, 2);
        g_served = Served{};
        if (bits == 8) {
            // Unsigned 8-bit silence is 0x80; a fill of 0 would come out as -32768 behind the last
            // sample.
            g_served.pad = 0x80;
            for (int16_t& v : s) {
                g_served.bytes.push_back(uint8_t((v >> 8) + 128));
                // Done after the byte has been taken, so that v ends up as what the encoder can
                // get back from that byte.
                v = int16_t(v & ~0xFF);
            }
        } else {
            g_served.bytes = le16(s);
        }
        // The declared length is in bytes, not samples, and it is what makes the frame estimate
        // below possible.
        PcmSourceDesc d{served_source, int32_t(g_served.bytes.size()), bits, 44100, 2};
        ASSERT_EQ(encoder_set(CFG_INPUT, 2, &d), ST_OK);
        ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&accept_sink)), ST_OK);
        ASSERT_EQ(encoder_start(), ST_OK);
        EXPECT_EQ(get(INFO_TOTAL_FRAMES), stream_frames(s.size() / 2));
        // Whole-block requests: the data ends inside the last block, whose tail is zero.
        std::vector<int16_t> got = read_all_frames();
        EXPECT_EQ(got, padded(s, 2304)) << bits;
        pcm_input_close(the_encoder().input);
        // Reading to the end and closing the input must together give one closing call, not two.
        EXPECT_EQ(g_served.closes, 1);
    }
}

TEST_F(Start, CallerSourceWithBadLayoutIsRefused) {
    g_served = Served{};
    PcmSourceDesc d{served_source, 100, 16, 44100, 6};
    // Six channels are accepted when set; the layout is checked at the start.
    ASSERT_EQ(encoder_set(CFG_INPUT, 2, &d), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&accept_sink)), ST_OK);
    EXPECT_EQ(encoder_start(), ST_BAD_PARAM);
    // A refused source is still told to close, so the caller can free what belongs to it.
    EXPECT_EQ(g_served.closes, 1);
}

TEST_F(Start, ResampledCallerSourceEndsOnTheSourcesSignal) {
    g_served = Served{};
    // One second at a rate of 4410 is just a way to get 4410 samples; the descriptor below
    // declares them as 22050 Hz.
    const std::vector<int16_t> s = noise(4410, 1, 1.0, 10000.0, 6);
    g_served.bytes = le16(s);
    // A length of -1 means unknown: no frame estimate is possible, and the source's own end signal
    // has to stop the resampler.
    PcmSourceDesc d{served_source, -1, 16, 22050, 1};
    ASSERT_EQ(encoder_set(CFG_INPUT, 2, &d), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&accept_sink)), ST_OK);
    encoder_set(CFG_OUTPUT_RATE, 16000, nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    EXPECT_EQ(get(INFO_TOTAL_FRAMES), 0);
    int frames = 0;
    read_all_frames(&frames);
    // 4410 input samples at 22050/16000 per output sample: about 3200
    // outputs, six frames.
    EXPECT_EQ(frames, 6);
}

// Input rates no recording uses are a start error, at its edges too.
TEST_F(Start, CallerSourceRateRange) {
    for (const auto& [rate, status] : std::vector<std::pair<int, int>>{{1, ST_BAD_RATE},
                                                                       {7999, ST_BAD_RATE},
                                                                       {8000, ST_OK},
                                                                       {192000, ST_OK},
                                                                       {192001, ST_BAD_RATE},
                                                                       {INT32_MAX, ST_BAD_RATE}}) {
        reset_encoder();
        ASSERT_EQ(encoder_init(), ST_OK);
        // Replaced after the reset, so that anything releasing the earlier input does to the
        // source is not counted in this round.
        g_served = Served{};
        g_served.bytes = le16(noise(8000, 2, 0.05, 1000.0, 3));
        // The same bytes serve all rates; the declared rate alone decides between acceptance and
        // refusal, from 8000 to 192000 inclusive.
        PcmSourceDesc d{served_source, int32_t(g_served.bytes.size()), 16, rate, 2};
        ASSERT_EQ(encoder_set(CFG_INPUT, 2, &d), ST_OK);
        ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(&accept_sink)), ST_OK);
        EXPECT_EQ(encoder_start(), status) << rate;
        if (status != ST_OK) {
            // The rate is refused after the source has been handed over, so the start owes it the
            // closing call.
            EXPECT_EQ(g_served.closes, 1) << rate;
        }
    }
}

// What was read against what the input declared, once it has ended.
struct CompletenessCase {
    const char* what;
    uint32_t stored_size;  // data size in the header; 0: the true size
    int64_t budget;        // CFG_INPUT_BYTES; -1 unlimited, -2 from the input
    bool complete;
    bool ended_early;
};

class Completeness : public Start, public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(Completeness, OfAWaveInput) {
    // The data is about 8820 bytes, 2205 samples of 4 bytes. A stored size of 1000000 is therefore
    // cut short, while the streamed size promises no length and counts as complete.
    const CompletenessCase c = GetParam();
    const std::vector<int16_t> s = noise(44100, 2, 0.05, 8000.0, 4);
    const std::vector<uint8_t> data = le16(s);
    std::vector<uint8_t> image = wav_bytes(data, 44100, 2, 16);
    // The data size sits at bytes 40 to 43 of a plain 44-byte header, lowest byte first;
    // overwriting it makes the header disagree with the file.
    if (c.stored_size)
        for (int i = 0; i < 4; ++i) image[size_t(40 + i)] = uint8_t(c.stored_size >> (8 * i));
    input(file("in.wav", image));
    output(out_);
    if (c.budget != -1) encoder_set(CFG_INPUT_BYTES, int32_t(c.budget), nullptr);
    ASSERT_EQ(encoder_start(), ST_OK);
    // Completeness can be judged after the input has ended, so the frames are read through first
    // and thrown away.
    read_all_frames();
    const PcmInput& in = the_encoder().input;
    EXPECT_EQ(pcm_input_complete(in), c.complete);
    EXPECT_EQ(pcm_input_ended_early(in), c.ended_early);
    // A budget limits what counts: 400 bytes give 100 stereo samples. A budget beyond the data, or
    // a stored size beyond it, cannot add any.
    const int64_t bytes =
        c.budget >= 0 ? std::min<int64_t>(c.budget, int64_t(data.size())) : int64_t(data.size());
    // Counts real samples per channel, without the zeros that fill the last frame.
    EXPECT_EQ(pcm_input_output_samples(in), bytes / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Completeness,
    ::testing::Values(CompletenessCase{"all there", 0, -1, true, false},
                      CompletenessCase{"size beyond the file", 1000000, -1, false, true},
                      CompletenessCase{"streamed size", 0xFFFFFFFFu, -1, true, false},
                      CompletenessCase{"budget short of the data", 0, 400, false, false},
                      CompletenessCase{"budget beyond the data", 0, 1000000, true, false},
                      CompletenessCase{"budget from the input", 1000000, -2, false, true}),
    [](const auto& info) { return name_of(info.param.what); });

}  // namespace
}  // namespace vantrel::test

// Hostile conditions: outputs that cannot be written, inputs that end early
// or lie about their sizes, names that are too long or look like formats.
// Whatever happens, the program must not crash or hang, must say what went
// wrong, and must never report success for an encoding that did not happen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void set_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> b;
    for (int16_t s : pcm) put_le(b, uint16_t(s), 2);
    return b;
}

// Canonical 44-byte header: the data chunk's size field is at offset 40.
std::vector<uint8_t> stereo_wave(double seconds) {
    return wav_bytes(pcm_bytes(chord(44100, 2, seconds)), 44100, 2, 16);
}

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

bool exists_nonempty(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
}

// ---- Outputs that cannot be written ---------------------------------------

struct OutputCase {
    const char* name;
    double seconds;  // short inputs give output that fits in one stdio buffer
    std::vector<std::string> options;
};

class FullDisk : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FullDisk, EndsWithFailToWrite) {
    const OutputCase& c = GetParam();
    const std::string dir = temp_dir(std::string("hard_full_") + c.name);
    write_file(dir + "/in.wav", stereo_wave(c.seconds));
    std::vector<std::string> args = {dir + "/in.wav", "/dev/full", "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, 24) << r.err;
    EXPECT_NE(r.err.find("Fail to write"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("End of encoding"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(OutputCase{"cbr_long", 2.0, {}},
                                           OutputCase{"vbr_long", 2.0, {"-v", "2"}},
                                           // Output that stays in the writer's buffer until the
                                           // end: only the last flush can fail.
                                           OutputCase{"cbr_short", 0.05, {}},
                                           OutputCase{"vbr_short", 0.05, {"-v", "4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device cannot be rewritten in place for the VBR or container header:
// a plain stream goes out as it is encoded and the encoding is complete; a
// container whose sizes could never be filled in is refused at start.
struct DeviceCase {
    std::vector<std::string> options;
    int status;
    const char* text;
};

class DeviceOutput : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceOutput, CompletesOrRefusesTheContainer) {
    const std::string dir = temp_dir("hard_devnull");
    write_file(dir + "/in.wav", stereo_wave(0.5));
    std::vector<std::string> args = {dir + "/in.wav", "/dev/null", "-silent"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().text), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOutput,
    ::testing::Values(
        DeviceCase{{"-v", "4"}, 0, "End of encoding"},
        DeviceCase{{"-riff", "wave"}, 1, "RIFF output needs a file that can be rewritten"},
        DeviceCase{
            {"-riff", "rmp", "-v", "1"}, 1, "RIFF output needs a file that can be rewritten"}));

struct OpenCase {
    const char* name;
    std::vector<std::string> args;  // @IN: the input file, @DIR: the test directory
    int status;
    const char* text;
};

class OutputRefused : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OutputRefused, ReportsAndKeepsTheInput) {
    const OpenCase& c = GetParam();
    const std::string dir = temp_dir(std::string("hard_open_") + c.name);
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(0.2));
    fs::create_directories(dir + "/sub");
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string w = a;
        if (const size_t p = w.find("@IN"); p != std::string::npos) w.replace(p, 3, in);
        if (const size_t p = w.find("@DIR"); p != std::string::npos) w.replace(p, 4, dir);
        args.push_back(w);
    }
    args.push_back("-silent");
    args.push_back("-delete");
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(in)) << "-delete removed the input of a failed encoding";
    EXPECT_FALSE(exists_nonempty(dir + "/in.mp3"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRefused,
    ::testing::Values(
        OpenCase{
            "outdir_missing", {"@IN", "-o", "@DIR/absent/deeper"}, 1, "Can't open output file"},
        OpenCase{"output_is_dir", {"@IN", "@DIR/sub"}, 1, "Can't open output file"},
        OpenCase{"output_dir_is_file", {"@IN", "@DIR/in.wav/x.mp3"}, 1, "Can't open output file"},
        OpenCase{"full_disk", {"@IN", "/dev/full"}, 24, "Fail to write"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A sink that refuses bytes (in-process) ---------------------------------

// Which call of the sink refuses: the n-th call with bytes.
int g_refuse_at = 0;
int g_sink_calls = 0;
size_t g_sink_bytes = 0;
int g_end_calls = 0;
std::vector<uint8_t> g_pcm;
size_t g_pcm_read = 0;

int hard_source(void* buffer, int bytes) {
    if (!buffer) return 0;
    if (g_pcm_read >= g_pcm.size()) return 1;
    const size_t n = std::min(size_t(bytes), g_pcm.size() - g_pcm_read);
    std::memcpy(buffer, g_pcm.data() + g_pcm_read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    g_pcm_read += n;
    return 0;
}

int refusing_sink(const void* bytes, int count) {
    if (!bytes) {
        ++g_end_calls;
        return g_end_calls == 2 ? int(g_sink_bytes) : 0;
    }
    if (++g_sink_calls == g_refuse_at) return 1;
    g_sink_bytes += size_t(count);
    return 0;
}

struct SinkCase {
    const char* name;
    int refuse_at;  // 1: the first block of frames; higher values reach the tag or the header
    bool vbr;
    bool tag;
};

// Runs one encoding with the refusing sink and returns the exit status the
// program would have (0 after a complete encoding).
int encode_with_refusing_sink(const SinkCase& c) {
    g_refuse_at = c.refuse_at;
    g_sink_calls = 0;
    g_sink_bytes = 0;
    g_end_calls = 0;
    g_pcm = pcm_bytes(chord(44100, 2, 4.0));
    g_pcm_read = 0;
    encoder_init();
    PcmSourceDesc src{hard_source, int32_t(g_pcm.size()), 16, 44100, 2};
    encoder_set(CFG_INPUT, 2, &src);
    encoder_set(CFG_OUTPUT, 3, reinterpret_cast<const void*>(&refusing_sink));
    if (c.vbr) encoder_set(CFG_VBR, 4, nullptr);
    static const uint8_t tag[128] = {'T', 'A', 'G'};
    if (c.tag) encoder_set(CFG_ID3_TAG, sizeof tag, tag);
    if (encoder_start() != ST_OK) return 100;
    int st;
    while ((st = encoder_encode_frame()) == ST_OK) {
    }
    encoder_end();
    return st == ST_END ? 0 : st;
}

// Number of sink calls with bytes in a complete encoding of the case.
int calls_with_bytes(SinkCase c) {
    c.refuse_at = 0;
    EXPECT_EQ(encode_with_refusing_sink(c), 0);
    return g_sink_calls;
}

class RefusingSink : public ::testing::TestWithParam<SinkCase> {};

// A refusal is the host's to handle: the encoding stops with ST_WRITE, the
// sink is not handed another byte, and the process and the encoder go on.
void expect_refusal_returns_write_status(SinkCase c) {
    EXPECT_EQ(encode_with_refusing_sink(c), ST_WRITE);
    EXPECT_EQ(g_sink_calls, c.refuse_at);             // nothing after the refused call
    EXPECT_EQ(encoder_encode_frame(), ST_BAD_PARAM);  // stopped
    // The same encoder takes the next encoding as if nothing happened.
    c.refuse_at = 0;
    EXPECT_EQ(encode_with_refusing_sink(c), 0);
}

TEST_P(RefusingSink, ReturnsTheWriteStatus) {
    SinkCase c = GetParam();
    const int calls = calls_with_bytes(c);
    ASSERT_GE(calls, 2);
    if (c.refuse_at <= 0) c.refuse_at = calls + c.refuse_at;  // counted from the last call
    expect_refusal_returns_write_status(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusingSink,
                         ::testing::Values(SinkCase{"first_block", 1, false, false},
                                           SinkCase{"second_block", 2, true, false},
                                           SinkCase{"last_frames", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The trailing tag bytes and the VBR header frame are handed over after the
// frames; a sink refusing them must end the encoding the same way.
TEST(RefusingSinkLate, TagBytesRefused) {
    SinkCase c{"tag", 0, false, true};
    c.refuse_at = calls_with_bytes(c);  // the tag is the last call with bytes
    expect_refusal_returns_write_status(c);
}

TEST(RefusingSinkLate, HeaderFrameRefused) {
    SinkCase c{"header", 0, true, false};
    c.refuse_at = calls_with_bytes(c);  // the header frame is the last call with bytes
    ASSERT_EQ(g_end_calls, 3);
    expect_refusal_returns_write_status(c);
    // Refused, the header frame gets no closing call.
    c.refuse_at = calls_with_bytes(c);
    EXPECT_EQ(encode_with_refusing_sink(c), ST_WRITE);
    EXPECT_EQ(g_end_calls, 2);
}

// ---- Inputs that end early or lie ----------------------------------------

enum class Via { file, standard_input };

struct InputCase {
    const char* name;
    Via via;
    std::vector<uint8_t> (*make)();
    int status;
    const char* text;  // expected on standard error ("" for none)
};

std::vector<uint8_t> cut_wave(size_t n) {
    std::vector<uint8_t> b = stereo_wave(0.1);
    b.resize(n);
    return b;
}
std::vector<uint8_t> cut_in_riff() {
    return cut_wave(10);
}
std::vector<uint8_t> cut_in_fmt() {
    return cut_wave(30);
}
std::vector<uint8_t> cut_in_data_header() {
    return cut_wave(41);
}
std::vector<uint8_t> nothing() {
    return {};
}
std::vector<uint8_t> huge_chunk_before_data() {
    // A chunk claiming almost 4 GiB sits where the data chunk should be.
    std::vector<uint8_t> b = stereo_wave(0.1);
    std::memcpy(b.data() + 36, "JUNK", 4);
    set_le32(b, 40, 0xFFFFFFF0u);
    return b;
}
std::vector<uint8_t> huge_fmt() {
    std::vector<uint8_t> b = stereo_wave(0.1);
    set_le32(b, 16, 0xFFFFFFFFu);
    return b;
}
// Float samples are read, but not in a file that declares no channels.
std::vector<uint8_t> float_format() {
    return wav_bytes(pcm_bytes(chord(44100, 2, 0.1)), 44100, 0, 32, 3);
}

class BrokenInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BrokenInput, IsRefusedClearly) {
    const InputCase& c = GetParam();
    const std::string dir = temp_dir(std::string("hard_in_") + c.name);
    const std::vector<uint8_t> bytes = c.make();
    CliResult r;
    if (c.via == Via::file) {
        write_file(dir + "/in.wav", bytes);
        r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "-delete"});
        EXPECT_TRUE(fs::exists(dir + "/in.wav"))
            << "-delete removed the input of a failed encoding";
    } else {
        r = run_vantrel({"stdin", dir + "/out.mp3", "-silent"}, as_text(bytes));
    }
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("End of encoding"), std::string::npos) << r.err;
    EXPECT_FALSE(exists_nonempty(dir + "/out.mp3"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenInput,
    ::testing::Values(
        InputCase{"riff_cut", Via::file, cut_in_riff, 1, "Illegal wave type"},
        InputCase{"fmt_cut", Via::file, cut_in_fmt, 1, "Illegal wave type"},
        InputCase{"data_header_cut", Via::file, cut_in_data_header, 1, "Illegal wave type"},
        InputCase{"empty_file", Via::file, nothing, 1, "Illegal wave type"},
        InputCase{"huge_chunk", Via::file, huge_chunk_before_data, 1, "Illegal wave type"},
        InputCase{"huge_fmt", Via::file, huge_fmt, 1, "Illegal wave type"},
        InputCase{"float", Via::file, float_format, 1, "Illegal wave type"},
        InputCase{"stdin_riff_cut", Via::standard_input, cut_in_riff, 1, "Illegal wave type"},
        InputCase{"stdin_fmt_cut", Via::standard_input, cut_in_fmt, 1, "Illegal wave type"},
        InputCase{"stdin_data_header_cut", Via::standard_input, cut_in_data_header, 1,
                  "Illegal wave type"},
        InputCase{"stdin_empty", Via::standard_input, nothing, 1, "Illegal wave type"},
        InputCase{"stdin_huge_chunk", Via::standard_input, huge_chunk_before_data, 1,
                  "Illegal wave type"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs whose audio ends early or whose sizes lie still encode what is
// there: the result must be the encoding of the audio actually present.
struct TruncatedCase {
    const char* name;
    Via via;
    size_t keep_bytes;         // bytes of the 44-byte-header image kept (0: all)
    int64_t stored_data_size;  // data size written into the header (-1: true size)
    size_t trailing_garbage;   // bytes appended after the image
    size_t audio_bytes;        // PCM bytes the encoding must match
};

class ShortOrLyingInput : public ::testing::TestWithParam<TruncatedCase> {};

TEST_P(ShortOrLyingInput, EncodesExactlyTheAudioPresent) {
    const TruncatedCase& c = GetParam();
    const std::string dir = temp_dir(std::string("hard_short_") + c.name);
    const std::vector<uint8_t> full = stereo_wave(0.5);
    std::vector<uint8_t> image = full;
    if (c.keep_bytes) image.resize(c.keep_bytes);
    if (c.stored_data_size >= 0) set_le32(image, 40, uint32_t(c.stored_data_size));
    for (size_t i = 0; i < c.trailing_garbage; ++i) image.push_back(uint8_t(0x5A + 77 * i));

    // Reference: a truthful file holding only the audio that counts, cut to
    // whole samples (a half sample at the end is dropped).
    const size_t whole = c.audio_bytes & ~size_t(1);
    ASSERT_LE(44 + whole, full.size());
    std::vector<uint8_t> pcm(full.begin() + 44, full.begin() + 44 + long(whole));
    write_file(dir + "/ref.wav", wav_bytes(pcm, 44100, 2, 16));
    const CliResult ref = run_vantrel({dir + "/ref.wav", dir + "/ref.mp3", "-silent"});
    ASSERT_EQ(ref.exit_status, 0) << ref.err;

    CliResult r;
    if (c.via == Via::file) {
        write_file(dir + "/in.wav", image);
        r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent"});
    } else {
        r = run_vantrel({"stdin", dir + "/out.mp3", "-silent"}, as_text(image));
    }
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> out = read_file(dir + "/out.mp3");
    EXPECT_EQ(out, read_file(dir + "/ref.mp3"));
    const WalkResult w = walk_frames(out);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.trailing_bytes, 0u);
}

constexpr size_t kHalfSecond = 22050 * 4;  // PCM bytes of the 0.5 s stereo image

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortOrLyingInput,
    ::testing::Values(
        // The file ends inside a sample: the data size promised more.
        TruncatedCase{"ends_in_sample", Via::file, 44 + 30001, -1, 0, 30001},
        TruncatedCase{"stdin_ends_in_sample", Via::standard_input, 44 + 30001, -1, 0, 30001},
        // Standard input closed after a part of the promised audio.
        TruncatedCase{"stdin_closed_early", Via::standard_input, 44 + 20000, -1, 0, 20000},
        // The data size runs past the end of the file.
        TruncatedCase{"size_too_large", Via::file, 0, 0x7FFFFFF0, 0, kHalfSecond},
        TruncatedCase{"stdin_size_too_large", Via::standard_input, 0, 0x7FFFFFF0, 0, kHalfSecond},
        // The data size stops short of the samples: what follows is not audio.
        TruncatedCase{"size_too_small", Via::file, 0, 40000, 5000, 40000},
        TruncatedCase{"stdin_size_too_small", Via::standard_input, 0, 40000, 5000, 40000},
        // An odd data size ends inside a sample.
        TruncatedCase{"odd_size", Via::file, 0, 40001, 0, 40001},
        // A streamed header (size never filled in) reads to the end.
        TruncatedCase{"stdin_streamed", Via::standard_input, 0, 0xFFFFFFFF, 0, kHalfSecond}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs that cannot be read ---------------------------------------------

TEST(UnreadableInput, DirectoryIsRefused) {
    const std::string dir = temp_dir("hard_dir_input");
    fs::create_directories(dir + "/in.wav");
    const CliResult r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "-delete"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Can't open input file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(dir + "/in.wav"));
    EXPECT_FALSE(fs::exists(dir + "/out.mp3"));
}

TEST(UnreadableInput, FileWithoutReadPermissionIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from reading";
    const std::string dir = temp_dir("hard_noperm_input");
    write_file(dir + "/in.wav", stereo_wave(0.2));
    ASSERT_EQ(chmod((dir + "/in.wav").c_str(), 0), 0);
    const CliResult r = run_vantrel({dir + "/in.wav", dir + "/out.mp3", "-silent", "-delete"});
    chmod((dir + "/in.wav").c_str(), 0644);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Can't open input file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/in.wav"));
    EXPECT_FALSE(fs::exists(dir + "/out.mp3"));
}

// ---- Names: bounded buffers, never formats ---------------------------------

TEST(Names, FormatDirectivesInNamesArePrintedLiterally) {
    const std::string dir = temp_dir("hard_format_name");
    const std::string in = dir + "/%s%n%x%p.wav";
    write_file(in, stereo_wave(0.2));
    const CliResult r = run_vantrel({in, dir + "/%d%n.mp3", "-silent", "%n%s%d"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("`" + in + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[%n%s%d]"), std::string::npos) << r.err;  // the unknown word
    EXPECT_TRUE(exists_nonempty(dir + "/%d%n.mp3"));
}

TEST(Names, OptionValueLooksLikeAFormat) {
    const CliResult r = run_vantrel({"in.wav", "-m", "%n%n%n%n%s"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("[%n%n%n%n%s]"), std::string::npos) << r.err;
}

// An input name that leaves no room for the derived output name: the program
// refuses to start and writes nothing anywhere.
TEST(Names, DerivedOutputNameTooLongIsRefused) {
    const std::string dir = temp_dir("hard_long_name");
    std::string in = dir + "/";
    in += std::string(253 - in.size(), 'n');  // no extension: ".mp3" is appended
    ASSERT_EQ(in.size(), 253u);
    write_file(in, stereo_wave(0.2));
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    const CliResult r = run_vantrel({in, "-silent", "-delete"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(fs::exists(in));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

TEST(Names, OutputDirectoryPlusNameTooLongIsRefused) {
    const std::string dir = temp_dir("hard_long_dir");
    const std::string in = dir + "/in.wav";
    write_file(in, stereo_wave(0.2));
    // A directory name of 254 characters, whatever the build path: accepted by
    // -o, but too long once the file name is added.
    std::string deep = dir;
    while (deep.size() + 11 <= 250) deep += "/dddddddddd";
    deep.push_back('/');
    deep.append(254 - deep.size(), 'e');
    ASSERT_EQ(deep.size(), 254u);
    fs::create_directories(deep);
    const CliResult r = run_vantrel({in, "-o", deep, "-silent", "-delete"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(fs::exists(in));
    EXPECT_TRUE(fs::is_empty(deep));
    EXPECT_FALSE(fs::exists(dir + "/in.mp3"));
}

}  // namespace
}  // namespace vantrel::test

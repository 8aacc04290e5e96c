// The program on inputs whose header promises more than they hold, on -delete
// after such an input, and on input sampling rates at the edges of the
// accepted range.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program on inputs it has to treat with care and checks the exit status,
// the messages and the files left behind. The helpers at the top build WAVE images whose header
// sizes can be set apart from the bytes really present, and read 32-bit fields back out of the
// results. Three parameterized suites follow the same path: a case struct selects the input and
// options, the test writes them into a temporary directory named after the case, runs the program,
// then inspects the output. The expected stream length comes from one formula, so the frame
// walker, the decoder and the header fields are compared with the same number.
constexpr int kDelay = 1689;  // decoded lag of the encoder, see audio_end_test.cpp

// Reads a big-endian value, the byte order of the Xing fields. The casts come before the shifts
// because a byte promotes to signed int, where shifting 0x80 or more by 24 would not fit. There is
// no bounds check: the caller must know that at + 3 lies inside the vector.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest byte first, and never grows the vector, so the field must
// already exist.
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Copies the samples in the host's byte order, which matches WAVE data on a little-endian machine.
std::vector<uint8_t> pcm_bytes(const std::vector<int16_t>& pcm) {
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    return std::vector<uint8_t>(p, p + pcm.size() * 2);
}

// A stereo 16-bit WAVE image of `samples` sample frames whose header claims
// `claimed` bytes of audio (0: the true size).
std::vector<uint8_t> wave(int samples, uint32_t claimed = 0, int rate = 44100) {
    // The signal is made 0.1 s longer than needed so that the resize below cuts real audio and
    // does not pad with zeros.
    std::vector<uint8_t> b =
        wav_bytes(pcm_bytes(chord(rate, 2, double(samples) / rate + 0.1)), rate, 2, 16);
    // 44 bytes of header, then 4 bytes per stereo 16-bit sample frame.
    b.resize(44 + size_t(samples) * 4);
    const uint32_t data = claimed ? claimed : uint32_t(samples) * 4;
    // Both size fields have to tell the same story: the RIFF size is the data size plus the 36
    // header bytes that follow it. For wave(30000, 240000) they become 240036 and 240000, while
    // 120000 bytes of audio are present.
    put_le32(b, 4, 36 + data);
    put_le32(b, 40, data);
    return b;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Rounds the samples plus the encoder's lag up to whole frames of 1152. For 30000 samples: (30000
// + 1689 + 1151) / 1152 = 28 frames, which decode to 32256 samples.
int frames_for(int samples) {
    return (samples + kDelay + 1151) / 1152;
}

struct TruncatedCase {
    // Becomes part of the temporary directory and of the test's name, so it must be unique in its
    // suite and hold only letters, digits and underscores.
    const char* name;
    bool via_stdin;
    bool vbr;
    bool riff;
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const TruncatedCase& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedWave : public ::testing::TestWithParam<TruncatedCase> {};

// The header claims twice the audio the file holds.
TEST_P(TruncatedWave, EncodedToTheRealEndWithHonestCounts) {
    const TruncatedCase c = GetParam();
    const std::string dir = temp_dir(std::string("truncated_") + c.name);
    const int samples = 30000;
    const std::vector<uint8_t> image = wave(samples, samples * 8);
    const std::string out = dir + "/out.mp3";
    std::vector<std::string> args = {c.via_stdin ? "stdin" : dir + "/in.wav", out, "-silent"};
    if (c.vbr) args.insert(args.end(), {"-v", "4"});
    if (c.riff) args.insert(args.end(), {"-riff", "wave"});
    // Stays empty for the file cases, which read in.wav instead.
    std::string input;
    if (c.via_stdin)
        input.assign(image.begin(), image.end());
    else
        write_file(dir + "/in.wav", image);
    const CliResult r = run_vantrel(args, input);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string warning = "Warning: input ended early (120000 of 240000 bytes)\n";
    EXPECT_EQ(count(r.err, warning), 1u) << r.err;
    // Together with the check above, this rules out any second warning of another wording.
    EXPECT_EQ(count(r.err, "Warning"), 1u) << r.err;

    const std::vector<uint8_t> file = read_file(out);
    // With -riff the stream starts after 12 bytes of RIFF header, a 38-byte fmt chunk, a 12-byte
    // fact chunk and the 8-byte data chunk header: 70 in all. That puts the fact value at 58 and
    // the data length at 66.
    const size_t header = c.riff ? 70 : 0;
    // Must stop the test here, since the length is read from bytes 66 to 69 next.
    ASSERT_GT(file.size(), header);
    // A RIFF data chunk of odd length is followed by a pad byte.
    const size_t length = c.riff ? le32(file, 66) : file.size();
    // Guards the iterator range below against a data length larger than the file.
    ASSERT_LE(header + length, file.size());
    const std::vector<uint8_t> stream(file.begin() + long(header),
                                      file.begin() + long(header + length));
    const WalkResult w = walk_frames(stream);
    ASSERT_TRUE(w.ok) << w.error;
    // The count follows the 30000 samples present, not the 60000 claimed. It is the same with and
    // without VBR, so the Xing frame must not be included.
    EXPECT_EQ(w.audio_frames(), size_t(frames_for(samples)));
    const DecodeResult d = decode_mp3_bytes(stream);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), size_t(frames_for(samples)) * 1152);
    if (c.vbr) {
        // The offsets below hold for an MPEG-1 stereo frame: 4 header bytes, 32 of side
        // information, the 4-byte tag and 4 bytes of flags put the frame count at 44 and the byte
        // count at 48.
        ASSERT_TRUE(w.has_xing);
        EXPECT_EQ(be32(stream, 44), w.audio_frames());  // Xing frame count
        EXPECT_EQ(be32(stream, 48), stream.size());     // Xing byte count
    }
    if (c.riff) {
        // The RIFF size leaves out its own 8 bytes of id and size but includes the pad byte, if
        // there is one.
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(le32(file, 58), w.audio_frames() * 1152);  // fact: samples in the stream
        EXPECT_EQ(file.size(), header + length + (length & 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TruncatedWave,
                         ::testing::Values(TruncatedCase{"file_cbr", false, false, false},
                                           TruncatedCase{"file_vbr_riff", false, true, true},
                                           TruncatedCase{"stdin_cbr_riff", true, false, true},
                                           TruncatedCase{"stdin_vbr", true, true, false},
                                           TruncatedCase{"stdin_vbr_riff", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test that does not use the fixture of the same name; the parameterized ones run under
// the prefix "Inputs/".
TEST(TruncatedWave, NoWarningWhenTheAudioIsAllThere) {
    const std::string dir = temp_dir("truncated_none");
    write_file(dir + "/in.wav", wave(20000));
    const CliResult wav = run_vantrel({dir + "/in.wav", dir + "/a.mp3", "-silent"});
    ASSERT_EQ(wav.exit_status, 0) << wav.err;
    EXPECT_EQ(count(wav.err, "Warning"), 0u) << wav.err;
    // Raw PCM from standard input has no declared length to fall short of.
    const std::vector<uint8_t> raw = pcm_bytes(chord(44100, 2, 0.3));
    const CliResult piped = run_vantrel({"stdin", dir + "/b.mp3", "-offset", "0", "-silent"},
                                        std::string(raw.begin(), raw.end()));
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(count(piped.err, "Warning"), 0u) << piped.err;
    const DecodeResult d = decode_mp3_file(dir + "/b.mp3");
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // Four bytes make one stereo sample frame, so this is the length of the audio really piped in.
    EXPECT_EQ(d.samples_per_channel(), size_t(frames_for(int(raw.size() / 4))) * 1152);
}

struct DeleteCase {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<std::string> extra;
    // Whether the input file is expected to be gone after the run.
    bool removed;
    int status = 0;  // an input without audio is refused at start
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

class DeleteInput : public ::testing::TestWithParam<DeleteCase> {};

// Exit status and deletion are checked separately, because a truncated input still encodes with
// status 0 and yet has to be kept. An output file is expected exactly when the status is 0.
TEST_P(DeleteInput, OnlyAfterAllTheDeclaredAudioWasEncoded) {
    const DeleteCase c = GetParam();
    const std::string dir = temp_dir(std::string("delete_") + c.name);
    const std::string in = dir + "/in.wav";
    write_file(in, c.input);
    std::vector<std::string> args = {in, dir + "/out.mp3", "-delete", "-silent"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(fs::exists(in), !c.removed);
    EXPECT_EQ(fs::exists(dir + "/out.mp3"), c.status == 0);
}

// The truncated case holds 80000 bytes and claims 80004, so a single missing sample frame must be
// enough to keep the input.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DeleteInput,
    ::testing::Values(DeleteCase{"complete_wave", wave(20000), {}, true},
                      DeleteCase{"truncated_wave", wave(20000, 20000 * 4 + 4), {}, false},
                      DeleteCase{"raw", pcm_bytes(chord(44100, 2, 0.2)), {"-offset", "0"}, true},
                      DeleteCase{"empty_raw", {}, {"-offset", "0"}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
    const char* name;
    bool raw;         // raw PCM with -s, else a WAVE header with the rate
    // Goes into the WAVE header; the raw cases pass khz to the program instead and do not read
    // this field.
    int rate;         // Hz
    const char* khz;  // -s value for raw input
    bool accepted;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class InputRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(InputRate, AcceptedFrom8To192Kilohertz) {
    const RateCase c = GetParam();
    const std::string dir = temp_dir(std::string("rate_") + c.name);
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    std::vector<std::string> args = {in, out, "-silent"};
    if (c.raw) {
        // The samples are the same in all cases; only the declared rate changes, so the outcome
        // depends on that alone.
        write_file(in, pcm_bytes(noise(8000, 2, 0.2, 3000.0, 2)));
        args.insert(args.end(), {"-offset", "0", "-s", c.khz});
    } else {
        write_file(in, wav_bytes(pcm_bytes(noise(8000, 2, 0.2, 3000.0, 2)), c.rate, 2, 16));
    }
    // An existing output is planted before the run, so that a refused run can be shown to leave it
    // untouched.
    const std::vector<uint8_t> previous = {'k', 'e', 'e', 'p'};
    write_file(out, previous);
    const CliResult r = run_vantrel(args);
    if (c.accepted) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const DecodeResult d = decode_mp3_file(out);
        EXPECT_TRUE(d.ok) << d.diagnostics;
    } else {
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find("Illegal input sampling frequency"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), previous);  // refused before the output is opened
    }
}

// Each limit is tested from both sides in steps of 1 Hz, through the header and through -s. The
// raw values 7.999 and 192.001 also need the fraction to be kept: cut to 192, the latter would be
// accepted.
INSTANTIATE_TEST_SUITE_P(Edges, InputRate,
                         ::testing::Values(RateCase{"wave_1", false, 1, "", false},
                                           RateCase{"wave_7999", false, 7999, "", false},
                                           RateCase{"wave_8000", false, 8000, "", true},
                                           RateCase{"wave_192000", false, 192000, "", true},
                                           RateCase{"wave_192001", false, 192001, "", false},
                                           RateCase{"raw_0_001", true, 1, "0.001", false},
                                           RateCase{"raw_7_999", true, 7999, "7.999", false},
                                           RateCase{"raw_8", true, 8000, "8", true},
                                           RateCase{"raw_192", true, 192000, "192", true},
                                           RateCase{"raw_192_001", true, 192001, "192.001", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test

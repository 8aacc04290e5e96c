// The push interface: PCM handed over in pieces of any size gives the same
// bytes as the file path, nothing queued is lost whatever the caller's buffer,
// frame-aligned output comes in whole frames, and misuse gets a status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "input/sample_convert.h"
#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "support/tag_readers.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

using Configure = std::function<void(VantrelEncoder*)>;

// Encodes the same PCM through a WAVE file and in pushed pieces and compares the MP3 bytes; other
// tests decode the pushed stream, walk its frames or pass bad arguments. encode_file gives the
// reference and push_encode the stream under test, and both take a Configure callback so that the
// two runs share their settings. A push run has a fixed order: input settings, start, pushes,
// flush until ST_END, then the header frame copied over the first bytes. Handle destroys the
// encoder on scope exit, so an ASSERT that returns early still releases it.
struct Handle {
    VantrelEncoder* h = vantrel_create();
    ~Handle() { vantrel_destroy(h); }
};

// The reference: the same audio and settings through a WAVE file.
std::vector<uint8_t> encode_file(const std::vector<int16_t>& pcm, int rate, int channels,
                                 const Configure& configure, const std::string& name) {
    // The name picks the working directory, so each caller passes its own. The checks here are
    // EXPECT, because the ASSERT macros return without a value and would not compile in a function
    // that returns a vector.
    const std::string dir = temp_dir(name);
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    write_wav(in, pcm, rate, channels);
    Handle e;
    EXPECT_EQ(vantrel_set(e.h, CFG_INPUT, 0, in.c_str()), ST_OK);
    EXPECT_EQ(vantrel_set(e.h, CFG_OUTPUT, 0, out.c_str()), ST_OK);
    configure(e.h);
    EXPECT_EQ(vantrel_start(e.h), ST_OK);
    int frames = 0;
    EXPECT_EQ(vantrel_encode_all(e.h, &frames), ST_END);
    EXPECT_EQ(vantrel_end(e.h), ST_OK);
    return read_file(out);
}

struct PushRun {
    std::vector<uint8_t> bytes;                // the head written over the start
    std::vector<std::vector<uint8_t>> pieces;  // what each non-empty call gave
    size_t header_bytes = 0;
    int tag_bytes = -1;  // INFO_TAG_BYTES after the end
    int delay = -1, padding = -1;
    int64_t samples = -1;
};

// The stream's head after the end, in a buffer of the size it asks for.
std::vector<uint8_t> push_head(VantrelEncoder* h) {
    int size = -1;
    const int st = vantrel_push_head(h, nullptr, 0, &size);
    EXPECT_TRUE(st == ST_OK ? size == 0 : st == ST_BAD_PARAM && size > 0) << st << " " << size;
    std::vector<uint8_t> head(static_cast<size_t>(std::max(size, 0)));
    int written = -1;
    EXPECT_EQ(vantrel_push_head(h, head.data(), int(head.size()), &written), ST_OK);
    EXPECT_EQ(written, size);
    return head;
}

// The void return type is what allows ASSERT here. A failed ASSERT leaves only this helper and the
// calling test goes on. Input value 5 takes no path, unlike the value 0 that encode_file passes
// with a file name. configure runs last, so a case can override the input settings above it.
void start_push(VantrelEncoder* h, int rate, int channels, const Configure& configure) {
    ASSERT_EQ(vantrel_set(h, CFG_INPUT, 5, nullptr), ST_OK);
    ASSERT_EQ(vantrel_set(h, CFG_INPUT_RATE, rate, nullptr), ST_OK);
    ASSERT_EQ(vantrel_set(h, CFG_PUSH_CHANNELS, channels, nullptr), ST_OK);
    configure(h);
    ASSERT_EQ(vantrel_start(h), ST_OK);
}

// Appends the first n bytes of buf twice: as one separate piece, for checks on where the output
// was cut, and to the joined stream. Calls that gave nothing add no empty piece, and a count still
// at -1 is dropped the same way.
void keep(PushRun& r, const std::vector<uint8_t>& buf, int n) {
    if (n <= 0) return;
    r.pieces.emplace_back(buf.begin(), buf.begin() + n);
    r.bytes.insert(r.bytes.end(), buf.begin(), buf.begin() + n);
}

// Pushes `pcm` in pieces of the sizes of `pattern` (cycled), each call into a
// buffer of `capacity` bytes, then flushes until the end. With `floats` those
// samples are pushed as they are instead (pcm only sizes the stream); with
// `as_float` pcm / 32768.
PushRun push_encode(const std::vector<int16_t>& pcm, int rate, int channels,
                    const Configure& configure, const std::vector<int>& pattern, int capacity,
                    bool as_float = false, const std::vector<float>* floats = nullptr) {
    PushRun r;
    Handle e;
    start_push(e.h, rate, channels, configure);
    std::vector<uint8_t> buf(static_cast<size_t>(capacity));
    std::vector<float> f;
    const size_t total = pcm.size() / size_t(channels);
    size_t at = 0;
    for (size_t k = 0; at < total || k < pattern.size(); ++k) {
        const size_t n = std::min(total - at, size_t(pattern[k % pattern.size()]));
        const int16_t* p = pcm.data() + at * size_t(channels);
        int written = -1;
        if (floats != nullptr) {
            const float* x = floats->data() + at * size_t(channels);
            EXPECT_EQ(vantrel_push_float(e.h, x, int(n), buf.data(), capacity, &written), ST_OK);
        } else if (as_float) {
            f.assign(p, p + n * size_t(channels));
            for (float& x : f) x /= 32768.0f;
            EXPECT_EQ(vantrel_push_float(e.h, f.data(), int(n), buf.data(), capacity, &written),
                      ST_OK);
        } else {
            EXPECT_EQ(vantrel_push_s16(e.h, p, int(n), buf.data(), capacity, &written), ST_OK);
        }
        EXPECT_GE(written, 0);
        EXPECT_LE(written, capacity);
        keep(r, buf, written);
        at += n;
    }
    for (int round = 0;; ++round) {
        int written = -1;
        const int st = vantrel_push_flush(e.h, buf.data(), capacity, &written);
        keep(r, buf, written);
        if (st == ST_END) break;
        EXPECT_EQ(st, ST_OK);
        if (st != ST_OK || round > 100000) break;
    }
    uint8_t header[VANTREL_HEADER_FRAME_MAX];
    int n = -1;
    EXPECT_EQ(vantrel_header_frame(e.h, header, sizeof header, &n), ST_OK);
    r.header_bytes = size_t(n);
    EXPECT_EQ(vantrel_get(e.h, INFO_TAG_BYTES, &r.tag_bytes), ST_OK);
    // README's recipe: the head goes over the start of what was received. It
    // is the tag, at the length it was sent with, then the header frame.
    const std::vector<uint8_t> head = push_head(e.h);
    EXPECT_LE(head.size(), r.bytes.size());
    std::copy(head.begin(), head.begin() + std::ptrdiff_t(std::min(head.size(), r.bytes.size())),
              r.bytes.begin());
    if (r.header_bytes > 0) {
        EXPECT_EQ(head.size(), size_t(r.tag_bytes) + r.header_bytes);
        EXPECT_TRUE(head.size() >= r.header_bytes &&
                    std::equal(header, header + r.header_bytes, head.end() - std::ptrdiff_t(n)));
    }
    vantrel_get(e.h, INFO_ENCODER_DELAY, &r.delay);
    vantrel_get(e.h, INFO_END_PADDING, &r.padding);
    vantrel_get(e.h, INFO_SAMPLES_ENCODED, &r.samples);
    EXPECT_EQ(vantrel_end(e.h), ST_OK);
    return r;
}

void set_cbr(VantrelEncoder* h, int kbps) {
    vantrel_set(h, CFG_BITRATE, kbps, nullptr);
}

// The name serves both as the working directory of the reference run and as the test name, so it
// must be unique and hold only letters, digits and underscores, as googletest requires.
struct Case {
    const char* name;
    int rate;
    int channels;
    double seconds;
    Configure configure;
};

// Piece sizes: nothing, one sample frame, odd sizes, more than a frame.
const std::vector<int> kPattern = {0, 1, 7, 1152, 333, 4000, 1, 10000, 577};

class SameAsFile : public ::testing::TestWithParam<Case> {};

// Byte equality alone would also pass if both paths were broken in the same way, so the pushed
// stream is decoded as well and its length checked against the counts the encoder reports.
TEST_P(SameAsFile, PiecesGiveTheFileBytes) {
    const Case& c = GetParam();
    const std::vector<int16_t> pcm = chord(c.rate, c.channels, c.seconds);
    const std::vector<uint8_t> file = encode_file(pcm, c.rate, c.channels, c.configure, c.name);
    ASSERT_FALSE(file.empty());
    const PushRun r = push_encode(pcm, c.rate, c.channels, c.configure, kPattern, 1 << 16);
    EXPECT_EQ(r.bytes, file);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // The decoder gives the delay, the audio and the padding, nothing else.
    ASSERT_GT(d.frames, 0u);
    EXPECT_EQ(int64_t(d.samples_per_channel()), r.delay + r.samples + r.padding);
}

INSTANTIATE_TEST_SUITE_P(
    Push, SameAsFile,
    ::testing::Values(Case{"cbr_stereo", 44100, 2, 3.0, [](VantrelEncoder* h) { set_cbr(h, 128); }},
                      Case{"vbr_stereo", 44100, 2, 3.0,
                           [](VantrelEncoder* h) { vantrel_set(h, CFG_VBR, 2, nullptr); }},
                      Case{"mono_input", 44100, 1, 2.0, [](VantrelEncoder* h) { set_cbr(h, 64); }},
                      Case{"downmixed", 44100, 2, 2.0,
                           [](VantrelEncoder* h) {
                               vantrel_set(h, CFG_MODE, 0, nullptr);
                               vantrel_set(h, CFG_VBR, 5, nullptr);
                           }},
                      Case{"resampled_48k", 48000, 2, 3.0,
                           [](VantrelEncoder* h) {
                               vantrel_set(h, CFG_OUTPUT_RATE, 44100, nullptr);
                               set_cbr(h, 160);
                           }},
                      Case{"resampled_low_bitrate_vbr", 44100, 1, 2.0,
                           [](VantrelEncoder* h) { vantrel_set(h, CFG_VBR, 8, nullptr); }},
                      Case{"one_sample", 44100, 2, 1.0 / 44100,
                           [](VantrelEncoder* h) { set_cbr(h, 128); }},
                      Case{"tagged", 32000, 2, 1.0,
                           [](VantrelEncoder* h) {
                               static const uint8_t tag[128] = {'T', 'A', 'G', 'x'};
                               vantrel_set(h, CFG_ID3_TAG, 128, tag);
                               vantrel_set(h, CFG_VBR, 4, nullptr);
                           }},
                      Case{"id3v2_cbr", 44100, 2, 2.0,
                           [](VantrelEncoder* h) {
                               vantrel_set(h, CFG_TAG_TITLE, 0, "Pushed");
                               vantrel_set(h, CFG_TAG_TEXT, 0, "TXXX=MOOD=calm");
                               vantrel_set(h, CFG_TAG_ID3V1, 1, nullptr);
                               set_cbr(h, 128);
                           }},
                      Case{"id3v23_vbr", 22050, 1, 2.0,
                           [](VantrelEncoder* h) {
                               vantrel_set(h, CFG_TAG_ARTIST, 0, "Ärtist");
                               vantrel_set(h, CFG_TAG_ID3V2_VERSION, 3, nullptr);
                               vantrel_set(h, CFG_VBR, 3, nullptr);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// The push interface with tags, README's recipe applied as it stands, gives
// the program's own file for the same audio, options and tags: the tag's
// gapless counts corrected, the header frame behind the tag.
// The program's file of dir/in.wav under `options`, as dir/NAME.mp3; empty
// (with the failure reported) when the program fails.
std::vector<uint8_t> program_file(const std::string& dir, const std::string& name,
                                  const std::vector<std::string>& options) {
    const std::string out = dir + "/" + name + ".mp3";
    std::vector<std::string> args = {dir + "/in.wav", out, "-silent"};
    args.insert(args.end(), options.begin(), options.end());
    const CliResult program = run_vantrel(args);
    EXPECT_EQ(program.exit_status, 0) << program.err;
    return program.exit_status == 0 ? read_file(out) : std::vector<uint8_t>{};
}

TEST(Push, TaggedStreamIsTheProgramsFile) {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.5);
    const std::string dir = temp_dir("push_program");
    write_wav(dir + "/in.wav", pcm, 44100, 2);
    const struct {
        const char* name;
        std::vector<std::string> options;
        Configure configure;
    } cases[] = {
        {"cbr",
         {"-b", "160", "--tt", "Pushed title", "--tv", "TXXX=MOOD=calm"},
         [](VantrelEncoder* h) {
             set_cbr(h, 160);
             vantrel_set(h, CFG_TAG_TITLE, 0, "Pushed title");
             vantrel_set(h, CFG_TAG_TEXT, 0, "TXXX=MOOD=calm");
         }},
        {"vbr_v23",
         {"-v", "2", "--ta", "Ärtist", "--id3v2.3", "--id3v1"},
         [](VantrelEncoder* h) {
             vantrel_set(h, CFG_VBR, 2, nullptr);
             vantrel_set(h, CFG_TAG_ARTIST, 0, "Ärtist");
             vantrel_set(h, CFG_TAG_ID3V2_VERSION, 3, nullptr);
             vantrel_set(h, CFG_TAG_ID3V1, 1, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = program_file(dir, c.name, c.options);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(std::string(file.begin(), file.begin() + 3), "ID3");

        const PushRun r = push_encode(pcm, 44100, 2, c.configure, kPattern, 1 << 16);
        EXPECT_EQ(r.bytes, file);
        // The tag's length as the file's header gives it.
        const int tag = 10 + (file[6] << 21 | file[7] << 14 | file[8] << 7 | file[9]);
        EXPECT_EQ(r.tag_bytes, tag);
        const std::string pushed = dir + "/" + c.name + "_pushed.mp3";
        write_file(pushed, r.bytes);
        if (have_program("mp3val")) {
            EXPECT_EQ(mp3val_problems(pushed), std::vector<std::string>{});
        }
        if (have_program("mutagen-inspect")) {
            MutagenTags m = mutagen_tags(pushed);
            EXPECT_EQ(m.error, "");
            EXPECT_EQ(m.frames.count("COMM:iTunSMPB"), 1u);
            char counts[64];
            std::snprintf(counts, sizeof counts, " 00000000 %08X %08X %016llX", r.delay, r.padding,
                          static_cast<unsigned long long>(r.samples));
            EXPECT_EQ(m.frames["COMM:iTunSMPB"].substr(0, 44), counts);
        }
    }
}

// Frame-aligned output with a tag: the tag comes first, on its own, every
// piece after it is whole frames, and there is no head to write back.
TEST(Push, FrameAlignedTagComesFirstOnItsOwn) {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.0);
    const Configure tagged = [](VantrelEncoder* h) {
        set_cbr(h, 128);
        vantrel_set(h, CFG_FRAME_ALIGNED, 1, nullptr);
        vantrel_set(h, CFG_TAG_TITLE, 0, "Aligned");
    };
    const PushRun r = push_encode(pcm, 44100, 2, tagged, {700, 1, 2500}, 1 << 16);
    EXPECT_EQ(r.header_bytes, 0u);
    ASSERT_GT(r.tag_bytes, 10);
    ASSERT_GT(r.pieces.size(), 10u);
    ASSERT_EQ(r.pieces[0].size(), size_t(r.tag_bytes));
    EXPECT_EQ(std::string(r.pieces[0].begin(), r.pieces[0].begin() + 3), "ID3");
    for (size_t i = 1; i < r.pieces.size(); ++i) {
        const WalkResult w = walk_frames(r.pieces[i]);
        EXPECT_GT(w.frames.size(), 0u) << "piece " << i;
        size_t framed = 0;
        for (const WalkedFrame& f : w.frames) framed += size_t(f.frame_bytes);
        EXPECT_EQ(framed, r.pieces[i].size()) << "piece " << i;
    }
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

TEST(Push, SmallBuffersLoseNothing) {
    const std::vector<int16_t> pcm = noise(44100, 2, 2.0, 8000.0);
    const Configure vbr = [](VantrelEncoder* h) { vantrel_set(h, CFG_VBR, 3, nullptr); };
    const std::vector<uint8_t> file = encode_file(pcm, 44100, 2, vbr, "push_small");
    // Buffers far smaller than a frame: everything waits and comes out later.
    for (int capacity : {1, 100, 1000}) {
        // With 88200 sample frames in pieces of 5000 there are 18 pushes, so a capacity of 1 lets
        // out at most 18 bytes before the flush. Nearly the whole stream has to survive in the
        // queue.
        const PushRun r = push_encode(pcm, 44100, 2, vbr, {5000}, capacity);
        EXPECT_EQ(r.bytes, file) << capacity;
    }
}

TEST(Push, BoundTakesEverything) {
    const std::vector<int16_t> pcm = noise(44100, 2, 2.0, 12000.0, 7);
    Handle e;
    start_push(e.h, 44100, 2, [](VantrelEncoder* h) { vantrel_set(h, CFG_VBR, 0, nullptr); });
    std::vector<uint8_t> out;
    int64_t over_bound = 0;
    for (size_t at = 0; at < pcm.size() / 2; at += 3000) {
        const int n = int(std::min<size_t>(3000, pcm.size() / 2 - at));
        // The bound is asked for the exact size of the coming push, and the buffer gets just that
        // many bytes, so a bound that is too low leaves output in the queue.
        const int bound = vantrel_push_bound(e.h, n);
        ASSERT_GT(bound, 0);
        std::vector<uint8_t> buf(static_cast<size_t>(bound));
        int written = -1;
        ASSERT_EQ(vantrel_push_s16(e.h, pcm.data() + 2 * at, n, buf.data(), bound, &written),
                  ST_OK);
        out.insert(out.end(), buf.begin(), buf.begin() + written);
        // Nothing stayed queued: an empty push gives nothing more.
        uint8_t extra[64];
        // An empty push may pass a null pointer for the samples. Its output is counted but not
        // added to the stream, so the sum must stay 0 over all rounds.
        ASSERT_EQ(vantrel_push_s16(e.h, nullptr, 0, extra, sizeof extra, &written), ST_OK);
        over_bound += written;
    }
    EXPECT_EQ(over_bound, 0);
    // A bound for zero new samples must also cover the flush, which here has to finish in a single
    // call.
    const int bound = vantrel_push_bound(e.h, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(bound));
    int written = -1;
    EXPECT_EQ(vantrel_push_flush(e.h, buf.data(), bound, &written), ST_END);
    EXPECT_GT(written, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + written);
    uint8_t header[VANTREL_HEADER_FRAME_MAX];
    int n = 0;
    ASSERT_EQ(vantrel_header_frame(e.h, header, sizeof header, &n), ST_OK);
    ASSERT_GT(n, 0);
    std::copy(header, header + n, out.begin());
    const DecodeResult d = decode_mp3_bytes(out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // The decoded length exceeds the input because the encoder delay and the end padding are part
    // of it.
    EXPECT_EQ(d.samples_per_channel() > pcm.size() / 2, true);
}

// Frame-aligned output: every piece is whole frames, no header frame, and
// the frames are those of the file stream after its header frame.
TEST(Push, FrameAlignedPiecesAreWholeFrames) {
    const std::vector<int16_t> pcm = chord(44100, 2, 3.0);
    const Configure vbr = [](VantrelEncoder* h) {
        vantrel_set(h, CFG_VBR, 4, nullptr);
        vantrel_set(h, CFG_FRAME_ALIGNED, 1, nullptr);
    };
    const std::vector<uint8_t> file = encode_file(pcm, 44100, 2, vbr, "push_aligned");
    const WalkResult fw = walk_frames(file);
    ASSERT_TRUE(fw.ok) << fw.error;
    // Only when the first frame is the header frame is its length the right number of bytes to
    // leave out of the file below.
    ASSERT_TRUE(fw.has_xing);
    const size_t header = size_t(fw.frames[0].frame_bytes);

    const PushRun r = push_encode(pcm, 44100, 2, vbr, {700, 1, 2500}, 1 << 16);
    // A size of 0 also means that push_encode copied nothing over the first audio frame.
    EXPECT_EQ(r.header_bytes, 0u);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(file.begin() + std::ptrdiff_t(header), file.end()));
    // Pushes of 700 or 1 sample frames may complete no frame and leave no piece. This makes sure
    // that enough pieces remain for the loop to mean something.
    ASSERT_GT(r.pieces.size(), 10u);
    for (size_t i = 0; i < r.pieces.size(); ++i) {
        const WalkResult w = walk_frames(r.pieces[i]);
        // The main data of a frame may lie in earlier pieces: only the
        // framing is checked piece by piece.
        EXPECT_GT(w.frames.size(), 0u) << "piece " << i;
        size_t framed = 0;
        for (const WalkedFrame& f : w.frames) framed += size_t(f.frame_bytes);
        // The frame lengths must add up to the piece exactly; a frame cut at the end or stray
        // bytes between frames would make the sums differ.
        EXPECT_EQ(framed, r.pieces[i].size()) << "piece " << i;
    }
}

TEST(Push, FloatConversion) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},
                 {-1.0f, -32768},
                 {2.0f, 32767},
                 {-3.0f, -32768},
                 {inf, 32767},
                 {-inf, -32768},
                 {nan, 0},
                 {0.0f, 0},
                 {0.5f / 32768, 1},
                 {-0.5f / 32768, 0},
                 {0.49f / 32768, 0},
                 {1.5f / 32768, 2},
                 {-1.5f / 32768, -1},
                 {32766.5f / 32768, 32767},
                 {-32767.5f / 32768, -32767},
                 {-32768.5f / 32768, -32768},
                 {0.25f, 8192}};
    for (const auto& c : cases) EXPECT_EQ(float_to_s16(c.in), c.out) << c.in;
}

TEST(Push, FloatInputGivesTheSameStream) {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.0);
    const Configure cbr = [](VantrelEncoder* h) { set_cbr(h, 192); };
    const PushRun s = push_encode(pcm, 44100, 2, cbr, kPattern, 1 << 16);
    const PushRun f = push_encode(pcm, 44100, 2, cbr, kPattern, 1 << 16, true);
    EXPECT_EQ(s.bytes, f.bytes);
}

// Float samples on the half steps of 16-bit PCM, negative ones included, are
// rounded as the program rounds those of a float WAVE file: the pushed stream
// is the program's file.
TEST(Push, FloatSamplesGiveTheProgramsFileOfThem) {
    const std::vector<int16_t> pcm = chord(44100, 2, 1.5);
    std::vector<float> halves(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) halves[i] = (float(pcm[i]) + 0.5f) / 32768.0f;
    std::vector<uint8_t> data(halves.size() * 4);
    for (size_t i = 0; i < halves.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, &halves[i], 4);
        for (int b = 0; b < 4; ++b) data[4 * i + size_t(b)] = uint8_t(u >> (8 * b));
    }
    const std::string dir = temp_dir("push_float_file");
    write_file(dir + "/in.wav", wav_bytes(data, 44100, 2, 32, 3));
    const struct {
        const char* name;
        std::vector<std::string> options;
        Configure configure;
    } cases[] = {
        {"cbr", {"-b", "128"}, [](VantrelEncoder* h) { set_cbr(h, 128); }},
        {"vbr_mono",
         {"-v", "4", "-m", "m"},
         [](VantrelEncoder* h) {
             vantrel_set(h, CFG_VBR, 4, nullptr);
             vantrel_set(h, CFG_MODE, 0, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = program_file(dir, c.name, c.options);
        ASSERT_FALSE(file.empty());
        const PushRun r =
            push_encode(pcm, 44100, 2, c.configure, kPattern, 1 << 16, false, &halves);
        EXPECT_EQ(r.bytes, file);
        const DecodeResult d = decode_mp3_bytes(r.bytes);
        EXPECT_TRUE(d.ok) << d.diagnostics;
    }
}

// vantrel_flush (the interrupt's end) ends a push stream on what waits; its
// bytes then come from the push flush. The handle takes a file stream after.
TEST(Push, EndsEarlyAndHandleGoesOn) {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.0);
    const Configure cbr = [](VantrelEncoder* h) { set_cbr(h, 128); };
    // Half of the interleaved values is still a whole number of stereo sample frames here: 176400
    // values give 88200, or 44100 frames.
    const std::vector<int16_t> half(pcm.begin(), pcm.begin() + std::ptrdiff_t(pcm.size() / 2));
    const std::vector<uint8_t> file = encode_file(half, 44100, 2, cbr, "push_early");
    Handle e;
    start_push(e.h, 44100, 2, cbr);
    std::vector<uint8_t> buf(1 << 20), out;
    int written = 0;
    // A capacity of 0 is valid: the samples are taken, nothing is written, and all output waits in
    // the queue.
    ASSERT_EQ(vantrel_push_s16(e.h, half.data(), int(half.size() / 2), buf.data(), 0, &written),
              ST_OK);
    EXPECT_EQ(written, 0);
    // The call that encodes a single frame is refused while input is pushed. After vantrel_flush
    // further samples are refused too, yet the queued bytes can still be fetched.
    EXPECT_EQ(vantrel_encode_frame(e.h), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_flush(e.h), ST_END);
    EXPECT_EQ(vantrel_push_s16(e.h, half.data(), 10, buf.data(), int(buf.size()), &written),
              ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_flush(e.h, buf.data(), int(buf.size()), &written), ST_END);
    out.assign(buf.begin(), buf.begin() + written);
    // The Info frame goes over the room left for it at the start.
    uint8_t header[VANTREL_HEADER_FRAME_MAX];
    int n = 0;
    ASSERT_EQ(vantrel_header_frame(e.h, header, sizeof header, &n), ST_OK);
    ASSERT_GT(n, 0);
    ASSERT_LE(size_t(n), out.size());
    std::copy(header, header + n, out.begin());
    EXPECT_EQ(out, file);
    EXPECT_EQ(vantrel_end(e.h), ST_OK);

    // The same handle, now from a file: the push queue is no longer its output.
    const std::string dir = temp_dir("push_reuse");
    write_wav(dir + "/a.wav", half, 44100, 2);
    // Only input and output are set again. The bit rate stays from the push run, and the
    // comparison with the reference depends on that.
    ASSERT_EQ(vantrel_set(e.h, CFG_INPUT, 0, (dir + "/a.wav").c_str()), ST_OK);
    ASSERT_EQ(vantrel_set(e.h, CFG_OUTPUT, 0, (dir + "/a.mp3").c_str()), ST_OK);
    ASSERT_EQ(vantrel_start(e.h), ST_OK);
    int frames = 0;
    EXPECT_EQ(vantrel_encode_all(e.h, &frames), ST_END);
    // The file is read without vantrel_end, so it must be complete as soon as vantrel_encode_all
    // has returned ST_END.
    EXPECT_EQ(read_file(dir + "/a.mp3"), file);
}

TEST(Push, MisuseGetsAStatus) {
    Handle e;
    int16_t pcm[4] = {};
    uint8_t out[16];
    // Starting at 7 shows that a refused push sets the count to 0 and does not just leave it
    // alone.
    int written = 7;
    // Not started, or started without pushed input.
    EXPECT_EQ(vantrel_push_s16(e.h, pcm, 1, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(vantrel_push_flush(e.h, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_bound(e.h, 10), -1);
    EXPECT_EQ(vantrel_header_frame(e.h, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_s16(nullptr, pcm, 1, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_bound(nullptr, 1), -1);
    for (int ch : {0, 3, -1})
        EXPECT_EQ(vantrel_set(e.h, CFG_PUSH_CHANNELS, ch, nullptr), ST_BAD_PARAM);

    start_push(e.h, 44100, 2, [](VantrelEncoder* h) { vantrel_set(h, CFG_VBR, 4, nullptr); });
    // Each call spoils one argument and keeps the others valid, so the refusal can have only that
    // cause. None of them may take in samples, or the stream below would be disturbed.
    EXPECT_EQ(vantrel_push_s16(e.h, pcm, -1, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_s16(e.h, nullptr, 1, out, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_s16(e.h, pcm, 1, nullptr, 16, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_s16(e.h, pcm, 1, out, -1, &written), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_s16(e.h, pcm, 1, out, 16, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_push_bound(e.h, -5), -1);
    EXPECT_EQ(vantrel_header_frame(e.h, out, 16, &written), ST_BAD_PARAM);  // not ended yet
    int frames = 0;
    EXPECT_EQ(vantrel_encode_all(e.h, &frames), ST_BAD_PARAM);
    // The stream is intact after all that.
    const std::vector<int16_t> audio = chord(44100, 2, 1.0);
    // The buffer is sized for one push of the whole second and then used again for the flush,
    // which must fit in it as well.
    std::vector<uint8_t> buf(size_t(vantrel_push_bound(e.h, int(audio.size() / 2))));
    EXPECT_EQ(vantrel_push_s16(e.h, audio.data(), int(audio.size() / 2), buf.data(),
                               int(buf.size()), &written),
              ST_OK);
    std::vector<uint8_t> stream(buf.begin(), buf.begin() + written);
    EXPECT_EQ(vantrel_push_flush(e.h, buf.data(), int(buf.size()), &written), ST_END);
    stream.insert(stream.end(), buf.begin(), buf.begin() + written);
    // A header buffer too small says how much is needed.
    EXPECT_EQ(vantrel_header_frame(e.h, out, 16, &written), ST_BAD_PARAM);
    ASSERT_GT(written, 16);
    std::vector<uint8_t> header(static_cast<size_t>(written));
    EXPECT_EQ(vantrel_header_frame(e.h, header.data(), int(header.size()), &written), ST_OK);
    std::copy(header.begin(), header.end(), stream.begin());
    const DecodeResult d = decode_mp3_bytes(stream);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

// A RIFF wrapper is written over the start once the stream is complete, which
// a pushed stream cannot be: refused at start, as on outputs that cannot be
// rewritten, and the handle can then be set up as a plain stream.
TEST(Push, RiffWrapperIsRefusedAtStart) {
    const std::vector<int16_t> pcm = chord(44100, 2, 1.0);
    for (const int riff : {1, 2})
        for (const int aligned : {0, 1}) {
            SCOPED_TRACE("riff " + std::to_string(riff) + " aligned " + std::to_string(aligned));
            Handle e;
            ASSERT_EQ(vantrel_set(e.h, CFG_INPUT, 5, nullptr), ST_OK);
            ASSERT_EQ(vantrel_set(e.h, CFG_INPUT_RATE, 44100, nullptr), ST_OK);
            ASSERT_EQ(vantrel_set(e.h, CFG_FRAME_ALIGNED, aligned, nullptr), ST_OK);
            ASSERT_EQ(vantrel_set(e.h, CFG_RIFF, riff, nullptr), ST_OK);
            set_cbr(e.h, 128);
            EXPECT_EQ(vantrel_start(e.h), ST_RIFF_NOT_SEEKABLE);
            uint8_t out[4096];
            int written = -1;
            EXPECT_EQ(vantrel_push_s16(e.h, pcm.data(), 1152, out, int(sizeof out), &written),
                      ST_BAD_PARAM);
            EXPECT_EQ(written, 0);
            ASSERT_EQ(vantrel_set(e.h, CFG_RIFF, 0, nullptr), ST_OK);
            ASSERT_EQ(vantrel_start(e.h), ST_OK);
            EXPECT_EQ(vantrel_push_s16(e.h, pcm.data(), 1152, out, int(sizeof out), &written),
                      ST_OK);
            EXPECT_EQ(vantrel_push_flush(e.h, out, int(sizeof out), &written), ST_END);
            EXPECT_EQ(vantrel_end(e.h), ST_OK);
        }
}

}  // namespace
}  // namespace vantrel::test

// The public interface used in the wrong order or with bad arguments: every
// call answers with a status, nothing crashes, a running encoding is left
// intact, and no stream is reported complete unless it is.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// The encoder takes plain C callbacks, so its source and sink work on these.
std::vector<uint8_t> g_pcm;
// Number of bytes of g_pcm already handed out. It also tells a test whether the encoder has read
// anything at all.
size_t g_read = 0;
// Counts the calls with a null buffer, by which the encoder closes the source. More than one per
// encoding would be a double close.
int g_source_closed = 0;
std::vector<uint8_t> g_out;
// Counts the calls with null bytes, which tell the sink that the stream is complete.
int g_sink_ends = 0;

// Returns 0 when the buffer was filled and 1 when no data is left. A last block that is too short
// is padded with zeros and still counts as filled. The two seconds make 352800 bytes; read 4608 at
// a time, the 77th block has 2592 real bytes and 2016 zeros, and the call after it returns 1.
int source(void* buffer, int bytes) {
    if (buffer == nullptr) {
        ++g_source_closed;
        return 0;
    }
    // Has to come before the subtraction below, so that an exhausted source reports its end and
    // not a block of pure zeros.
    if (g_read >= g_pcm.size()) return 1;
    const size_t n = std::min(g_pcm.size() - g_read, static_cast<size_t>(bytes));
    std::memcpy(buffer, g_pcm.data() + g_read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, static_cast<size_t>(bytes) - n);
    g_read += n;
    return 0;
}

// Null bytes mean the end of the stream and add nothing to g_out. Returning 0 tells the encoder
// that the bytes were taken.
int sink(const void* bytes, int count) {
    if (bytes == nullptr) {
        ++g_sink_ends;
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    g_out.insert(g_out.end(), p, p + count);
    return 0;
}

const void* as_pointer(int (*fn)(const void*, int)) {
    return reinterpret_cast<const void*>(fn);
}

// Two seconds of a chord through the caller source into the memory sink.
void configure() {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.0);
    // The samples are copied as raw bytes because the source callback counts in bytes. g_pcm has
    // to outlive this function, as the encoder reads from it later.
    g_pcm.assign(reinterpret_cast<const uint8_t*>(pcm.data()),
                 reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
    // The counters start again for each encoding, so a test can compare them with exact numbers.
    g_read = 0;
    g_source_closed = 0;
    g_out.clear();
    g_sink_ends = 0;
    // A failed ASSERT only leaves configure, not the test that called it. It also fails if an
    // encoding is still running, so the encoder must be stopped before this call.
    ASSERT_EQ(encoder_init(), ST_OK);
    encoder_set(CFG_LANGUAGE, 3, nullptr);
    // The record may be a local variable, because encoder_set copies it.
    PcmSourceDesc desc{source, static_cast<int32_t>(g_pcm.size()), 16, 44100, 2};
    ASSERT_EQ(encoder_set(CFG_INPUT, 2, &desc), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, as_pointer(sink)), ST_OK);
}

// The stream of an undisturbed encoding.
const std::vector<uint8_t>& reference() {
    // Encoded once, on the first call, and kept for all tests. That first call runs configure and
    // so overwrites the encoder and the globals above, which is why it must not happen in the
    // middle of a test.
    static const std::vector<uint8_t> bytes = [] {
        configure();
        EXPECT_EQ(encoder_start(), ST_OK);
        EXPECT_EQ(encoder_encode_all(nullptr), ST_END);
        EXPECT_EQ(encoder_end(), ST_OK);
        return g_out;
    }();
    return bytes;
}

// One call with its expected status. The text names the call when the status differs, since a
// lambda says nothing in a failure report.
struct Call {
    const char* what;
    std::function<int()> call;
    int status;
};

// Runs the calls in list order and goes on after a mismatch, so one wrong status does not hide the
// others.
void expect_statuses(const std::vector<Call>& calls) {
    for (const Call& c : calls) EXPECT_EQ(c.call(), c.status) << c.what;
}

// Throws the value away and returns only the status. It has room for one int, so it must not be
// used for a name query that succeeds.
int get_int(int key) {
    int v = 0;
    return encoder_get(key, &v);
}

// Calls that are wrong whatever the state.
std::vector<Call> always_refused() {
    // Static because the lambda that uses it runs after this function has returned; a plain local
    // would be gone by then.
    static PcmSourceDesc no_callback{nullptr, 1000, 16, 44100, 2};
    // These arguments are wrong for a stopped encoder as well as for a running one, so each test
    // can add its own calls that depend on the state.
    return {
        {"get key 0", [] { return get_int(0); }, ST_BAD_PARAM},
        {"get key -1", [] { return get_int(-1); }, ST_BAD_PARAM},
        {"get key 39", [] { return get_int(39); }, ST_BAD_PARAM},
        {"get key 999", [] { return get_int(999); }, ST_BAD_PARAM},
        {"get key INT_MIN", [] { return get_int(INT_MIN); }, ST_BAD_PARAM},
        {"get bitrate into NULL", [] { return encoder_get(INFO_BITRATE, nullptr); }, ST_BAD_PARAM},
        {"get name into NULL", [] { return encoder_get(INFO_OUTPUT_NAME, nullptr); }, ST_BAD_PARAM},
        {"set key 0", [] { return encoder_set(0, 1, nullptr); }, ST_BAD_PARAM},
        {"set key -1", [] { return encoder_set(-1, 1, nullptr); }, ST_BAD_PARAM},
        {"set key 19", [] { return encoder_set(19, 1, nullptr); }, ST_BAD_PARAM},
        {"set key 39", [] { return encoder_set(39, 1, nullptr); }, ST_BAD_PARAM},
        {"set key 999", [] { return encoder_set(999, 1, nullptr); }, ST_BAD_PARAM},
        {"input name NULL", [] { return encoder_set(CFG_INPUT, 0, nullptr); }, ST_BAD_PARAM},
        {"input source NULL", [] { return encoder_set(CFG_INPUT, 2, nullptr); }, ST_BAD_PARAM},
        {"input source without callback", [] { return encoder_set(CFG_INPUT, 2, &no_callback); },
         ST_BAD_PARAM},
        {"input type 9", [] { return encoder_set(CFG_INPUT, 9, "x"); }, ST_BAD_PARAM},
        {"output name NULL", [] { return encoder_set(CFG_OUTPUT, 0, nullptr); }, ST_BAD_PARAM},
        {"output type 1", [] { return encoder_set(CFG_OUTPUT, 1, "x"); }, ST_BAD_PARAM},
        {"sink NULL", [] { return encoder_set(CFG_OUTPUT, 2, nullptr); }, ST_BAD_PARAM},
        {"header sink NULL", [] { return encoder_set(CFG_OUTPUT, 3, nullptr); }, ST_BAD_PARAM},
        {"directory NULL", [] { return encoder_set(CFG_OUTPUT_DIR, 0, nullptr); }, ST_BAD_PARAM},
        {"tag bytes NULL", [] { return encoder_set(CFG_ID3_TAG, 128, nullptr); }, ST_BAD_PARAM},
        {"tag count negative", [] { return encoder_set(CFG_ID3_TAG, -1, "TAG"); }, ST_BAD_PARAM},
        {"info bytes NULL", [] { return encoder_set(CFG_RIFF_INFO, 8, nullptr); }, ST_BAD_PARAM},
        {"info count negative", [] { return encoder_set(CFG_RIFF_INFO, -8, "INAMabcd"); },
         ST_BAD_PARAM},
    };
}

class Misuse : public ::testing::Test {
  protected:
    // Builds the reference stream before the test body configures anything. Built later, it would
    // disturb the encoding under test.
    void SetUp() override { (void)reference(); }
    void TearDown() override {
        encoder_end();  // leaves the encoder stopped for the next test
    }
};

TEST_F(Misuse, BeforeStartEveryCallAnswersWithAStatus) {
    configure();
    std::vector<Call> calls = always_refused();
    // These keys exist, so only the missing start makes them fail.
    for (int key = 1; key <= 17; ++key)
        calls.push_back({"get before start", [key] { return get_int(key); }, ST_BAD_PARAM});
    calls.push_back({"encode frame", [] { return encoder_encode_frame(); }, ST_BAD_PARAM});
    calls.push_back({"encode all", [] { return encoder_encode_all(nullptr); }, ST_BAD_PARAM});
    calls.push_back({"encode all counted",
                     [] {
                         // The 77 must be replaced by 0 even though the call is refused. If it is
                         // not, the lambda returns -1, which matches no expected status here.
                         int frames = 77;
                         const int st = encoder_encode_all(&frames);
                         return frames == 0 ? st : -1;
                     },
                     ST_BAD_PARAM});
    expect_statuses(calls);
    EXPECT_TRUE(g_out.empty());
    // The source was not read either. A byte lost here would shift the encoding that follows.
    EXPECT_EQ(g_read, 0u);

    // The refused calls changed nothing: the encoding is the undisturbed one.
    ASSERT_EQ(encoder_start(), ST_OK);
    EXPECT_EQ(encoder_encode_all(nullptr), ST_END);
    EXPECT_EQ(g_out, reference());
}

TEST_F(Misuse, WhileStartedWrongCallsLeaveTheEncodingIntact) {
    configure();
    ASSERT_EQ(encoder_start(), ST_OK);
    // Some frames are already out, so a wrong call that reset or moved the state would change the
    // rest of the stream.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(encoder_encode_frame(), ST_OK);

    std::vector<Call> calls = always_refused();
    calls.push_back({"start again", [] { return encoder_start(); }, ST_BAD_PARAM});
    calls.push_back({"init while started", [] { return encoder_init(); }, ST_BAD_PARAM});
    calls.push_back(
        {"set bitrate", [] { return encoder_set(CFG_BITRATE, 64, nullptr); }, ST_BAD_PARAM});
    calls.push_back({"set mode", [] { return encoder_set(CFG_MODE, 0, nullptr); }, ST_BAD_PARAM});
    calls.push_back(
        {"set output", [] { return encoder_set(CFG_OUTPUT, 0, "other.mp3"); }, ST_BAD_PARAM});
    calls.push_back(
        {"set language", [] { return encoder_set(CFG_LANGUAGE, 4, nullptr); }, ST_BAD_PARAM});
    // Starts at 3 because a name query writes a string, which does not fit into the int of
    // get_int. The input name gets its own buffer below.
    for (int key = 3; key <= 17; ++key)
        calls.push_back({"get while started", [key] { return get_int(key); }, ST_OK});
    calls.push_back({"get input name",
                     [] {
                         char name[256];
                         return encoder_get(INFO_INPUT_NAME, name);
                     },
                     ST_OK});
    expect_statuses(calls);

    int bitrate = 0;
    ASSERT_EQ(encoder_get(INFO_BITRATE, &bitrate), ST_OK);
    // configure sets no bitrate, so this is the default choice. The refused 64 would show here.
    EXPECT_EQ(bitrate, 128);
    EXPECT_STREQ(status_text(ST_OK), "Complete");  // the language stayed
    EXPECT_EQ(encoder_encode_all(nullptr), ST_END);
    EXPECT_EQ(g_sink_ends, 1);
    EXPECT_EQ(g_out, reference());
    const DecodeResult d = decode_mp3_bytes(g_out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // Two seconds are 88200 samples per channel. The stream consists of whole frames of 1152
    // samples, so it may be longer but not shorter.
    EXPECT_GE(d.samples_per_channel(), 2u * 44100u);
}

// Reaching ST_END already stops the encoder: frames and queries are refused before encoder_end is
// called.
TEST_F(Misuse, AfterTheEndTheEncoderIsStoppedAndEndsTwiceQuietly) {
    configure();
    ASSERT_EQ(encoder_start(), ST_OK);
    ASSERT_EQ(encoder_encode_all(nullptr), ST_END);
    std::vector<Call> calls = always_refused();
    calls.push_back({"encode frame", [] { return encoder_encode_frame(); }, ST_BAD_PARAM});
    calls.push_back({"encode all", [] { return encoder_encode_all(nullptr); }, ST_BAD_PARAM});
    calls.push_back({"get after end", [] { return get_int(INFO_BITRATE); }, ST_BAD_PARAM});
    calls.push_back({"end", [] { return encoder_end(); }, ST_OK});
    calls.push_back({"end again", [] { return encoder_end(); }, ST_OK});
    expect_statuses(calls);
    // The two extra encoder_end calls must not announce the end to the sink or close the source a
    // second time.
    EXPECT_EQ(g_sink_ends, 1);
    EXPECT_EQ(g_source_closed, 1);
    EXPECT_EQ(g_out, reference());
}

TEST_F(Misuse, EndBeforeTheLastFrameIsNotReportedAsComplete) {
    configure();
    ASSERT_EQ(encoder_start(), ST_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder_encode_frame(), ST_OK);
    // Only 3 of about 77 frames are out, so the status says interrupted and not complete.
    EXPECT_EQ(encoder_end(), ST_INTERRUPTED);
    EXPECT_EQ(g_sink_ends, 0);      // the sink is not told that the stream ended
    EXPECT_EQ(g_source_closed, 1);  // but the source is closed
    EXPECT_LT(g_out.size(), reference().size());
    EXPECT_EQ(encoder_encode_frame(), ST_BAD_PARAM);
    // The first call already stopped the encoder, so there is nothing left to interrupt.
    EXPECT_EQ(encoder_end(), ST_OK);

    // The encoder is free for a new, complete encoding.
    configure();
    ASSERT_EQ(encoder_start(), ST_OK);
    EXPECT_EQ(encoder_encode_all(nullptr), ST_END);
    EXPECT_EQ(g_out, reference());
}

// The same early end with real files, where the output has to be released before its name can be
// used again.
TEST_F(Misuse, EndBeforeTheLastFrameClosesTheOutputFile) {
    const std::string dir = temp_dir("misuse_file");
    const std::string in = dir + "/in.wav", out = dir + "/out.mp3";
    write_wav(in, chord(44100, 2, 2.0), 44100, 2);
    ASSERT_EQ(encoder_init(), ST_OK);
    ASSERT_EQ(encoder_set(CFG_INPUT, 0, in.c_str()), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 0, out.c_str()), ST_OK);
    ASSERT_EQ(encoder_start(), ST_OK);
    ASSERT_EQ(encoder_encode_frame(), ST_OK);
    EXPECT_EQ(encoder_end(), ST_INTERRUPTED);
    // A second encoding into the same name replaces the abandoned one whole.
    ASSERT_EQ(encoder_init(), ST_OK);
    ASSERT_EQ(encoder_set(CFG_INPUT, 0, in.c_str()), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 0, out.c_str()), ST_OK);
    ASSERT_EQ(encoder_start(), ST_OK);
    EXPECT_EQ(encoder_encode_all(nullptr), ST_END);
    // Checks the finished file by decoding it. Remains of the abandoned stream or missing frames
    // would show as a decoding error or as too few samples.
    const DecodeResult d = decode_mp3_file(out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), 2u * 44100u);
}

TEST_F(Misuse, StartWithNothingSetFailsCleanly) {
    ASSERT_EQ(encoder_init(), ST_OK);
    // No input was chosen, so the name is empty and opening it fails. The two calls below show
    // that a failed start leaves the encoder stopped.
    EXPECT_EQ(encoder_start(), ST_OPEN_INPUT);
    EXPECT_EQ(encoder_encode_frame(), ST_BAD_PARAM);
    EXPECT_EQ(get_int(INFO_BITRATE), ST_BAD_PARAM);
}

TEST(MisuseFresh, CallsBeforeInitAnswerWithAStatus) {
    // In this style the child process runs the test program again from the start, so its global
    // encoder has not been touched by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing has touched the encoder yet.
    auto body = [] {
        int v = 0;
        // The order matters: the first four calls meet an encoder that was never initialized, and
        // the last two check that a failed start can be followed by encoder_end. The chain stops
        // at the first wrong status.
        const bool ok = encoder_encode_frame() == ST_BAD_PARAM &&
                        encoder_encode_all(nullptr) == ST_BAD_PARAM &&
                        encoder_get(INFO_BITRATE, &v) == ST_BAD_PARAM && encoder_end() == ST_OK &&
                        encoder_start() == ST_OPEN_INPUT && encoder_end() == ST_OK;
        // A failed check in the child would not reach the parent test, so the result travels in
        // the exit code.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::test

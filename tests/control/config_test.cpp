// The configuration interface: defaults, every key's checks, the
// started/not-started rules and the status texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/message_slots.h"
#include "base/messages.h"
#include "control/encoder.h"
#include "input/pcm_input.h"
#include "support/message_log.h"
#include "vantrel/encoder.h"

namespace vantrel {
namespace {

// Some keys take a second integer in the pointer argument, such as the upper bitrate of
// CFG_VBR_RANGE. Going through intptr_t keeps negative values negative.
const void* as_pointer(intptr_t v) {
    return reinterpret_cast<const void*>(v);
}

// The tests compare the address of this function and of sink_fn with what the settings hold. The
// return values play no part in those checks.
int source_fn(void*, int) {
    return 1;
}
int sink_fn(const void*, int) {
    return 0;
}

// All tests here work on the one process-wide encoder, so each starts from encoder_init. They set
// the started flag by hand to reach the rules for a running encoder without opening any input or
// output.
class Config : public testing::Test {
  protected:
    void SetUp() override {
        e().started = false;
        ASSERT_EQ(encoder_init(), ST_OK);
        // The tests compare English texts, so the language is set explicitly and does not depend
        // on what ran before.
        encoder_set(CFG_LANGUAGE, LANG_ENG, nullptr);
        log_.install_default();
    }
    void TearDown() override {
        // Several tests end with the flag still set. It must be cleared first, because encoder_set
        // refuses every key tried on a started encoder and the language reset below would have no
        // effect.
        e().started = false;
        encoder_end();
        // The log is a member of the fixture and is destroyed with it, so it must not stay
        // installed as the message receiver.
        test::MessageLog::uninstall_default();
        encoder_set(CFG_LANGUAGE, LANG_ENG, nullptr);
    }
    test::MessageLog log_;
    static Encoder& e() { return the_encoder(); }
    static EncoderSettings& s() { return the_encoder().settings; }
};

// Many numeric settings start at -1 and not at 0, since 0 is a value a caller can store: other
// tests set the output rate, the raw offset and the VBR indices to 0.
TEST_F(Config, InitLeavesTheDescribedDefaults) {
    const EncoderSettings& d = s();
    EXPECT_STREQ(d.input_name, "");
    EXPECT_EQ(d.input_is_stdin, 0);
    EXPECT_EQ(d.source.callback, nullptr);
    EXPECT_EQ(d.sink, nullptr);
    EXPECT_EQ(d.mode, -1);
    EXPECT_EQ(d.bitrate_kbps, -1);
    EXPECT_EQ(d.input_rate, -1);
    EXPECT_EQ(d.output_rate, -1);
    EXPECT_EQ(d.raw_offset, -1);
    EXPECT_EQ(d.lowpass, -1);
    EXPECT_EQ(d.vbr, 0);
    EXPECT_EQ(d.vbr_quality, -1);
    EXPECT_EQ(d.vbr_min_index, -1);
    EXPECT_EQ(d.vbr_max_index, -1);
    EXPECT_FLOAT_EQ(d.lowpass_start, -1.0f);
    EXPECT_FLOAT_EQ(d.ms_threshold, 0.7f);
    EXPECT_FLOAT_EQ(d.ms_default_ratio, 0.0f);
    EXPECT_EQ(d.input_bytes, -1);
    EXPECT_EQ(d.original_bit, 1);
    EXPECT_EQ(d.riff_type, 0);
    EXPECT_TRUE(d.id3_tag.empty());
    // Only the FPU bit and the two SPC bits have a required state after init. The other feature
    // bits are deliberately left out of the comparison.
    EXPECT_NE(d.features & CPU_FPU, 0u);
    EXPECT_EQ(d.features & (CPU_SPC1 | CPU_SPC2), 0u);
    EXPECT_EQ(e().start.xing_enabled, 1);
    EXPECT_EQ(e().start.driver_first_frame, 1);
}

// Dirties settings, run parameters and start state, then runs init a second time to see which
// values return to their defaults.
TEST_F(Config, InitClearsSettingsButKeepsMsForcedAndSinkTakesHeader) {
    ASSERT_EQ(encoder_set(CFG_INPUT, 0, "in.wav"), ST_OK);
    ASSERT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(sink_fn)), ST_OK);
    ASSERT_EQ(encoder_set(CFG_MODE, 3, nullptr), ST_OK);
    ASSERT_EQ(encoder_set(CFG_ID3_TAG, 3, "TAG"), ST_OK);
    ASSERT_EQ(encoder_set(CFG_RIFF, 2, nullptr), ST_OK);
    ASSERT_EQ(encoder_set(CFG_SPC1, 1, nullptr), ST_OK);
    // These fields are planted directly, with values that differ from what init leaves, so a reset
    // that skipped one of them would show.
    e().params.output_rate = 44100;
    e().side.bitrate_index = 9;
    e().start.xing_enabled = 0;
    e().start.total_frames = 77;

    ASSERT_EQ(encoder_init(), ST_OK);
    // The forced flag set by mode 3 outlives init even though the mode itself goes back to -1. A
    // later CFG_MODE with another accepted value clears it.
    EXPECT_EQ(s().ms_forced, 1);
    EXPECT_EQ(s().sink_takes_header, 0);
    EXPECT_STREQ(s().input_name, "");
    EXPECT_EQ(s().sink, nullptr);
    EXPECT_EQ(s().mode, -1);
    EXPECT_TRUE(s().id3_tag.empty());
    EXPECT_EQ(s().riff_type, 0);
    EXPECT_EQ(s().features & CPU_SPC1, 0u);
    EXPECT_EQ(e().params.output_rate, 0);
    EXPECT_EQ(e().side.bitrate_index, 0);
    // This one returns to 1, not to zero like its neighbours, so clearing the whole structure
    // would not be enough.
    EXPECT_EQ(e().start.xing_enabled, 1);
    EXPECT_EQ(e().start.total_frames, 0);
}

TEST_F(Config, SetIsRefusedWhileStartedAndChangesNothing) {
    e().started = true;
    // Each value differs from the setting's default and would be acceptable before the start. A
    // refusal can therefore only come from the started flag, and a value stored by mistake would
    // be seen below.
    const std::vector<std::pair<int, int32_t>> keys = {{CFG_MODE, 1},     {CFG_BITRATE, 64},
                                                       {CFG_VBR, 2},      {CFG_RIFF, 1},
                                                       {CFG_LANGUAGE, 4}, {CFG_BYTE_SWAP, 1}};
    for (auto [key, value] : keys) EXPECT_EQ(encoder_set(key, value, nullptr), ST_BAD_PARAM) << key;
    EXPECT_EQ(encoder_set(CFG_INPUT, 0, "x.wav"), ST_BAD_PARAM);
    EXPECT_EQ(s().mode, -1);
    EXPECT_EQ(s().bitrate_kbps, -1);
    EXPECT_EQ(s().vbr, 0);
    EXPECT_EQ(s().riff_type, 0);
    EXPECT_EQ(s().byte_swap, 0);
    EXPECT_STREQ(s().input_name, "");
    EXPECT_STREQ(status_text(ST_OK), "Complete");  // the language too
}

TEST_F(Config, UnusedAndOutOfRangeKeysAreRefused) {
    // Unused numbers must be reported as errors and not silently ignored. The value 1 is harmless
    // for most keys, so the key itself is what gets refused.
    for (int key : {0, 19, 24, 25, 38, -1, 1000})
        EXPECT_EQ(encoder_set(key, 1, nullptr), ST_BAD_PARAM) << key;
}

TEST_F(Config, QualityModeIsOnForAnyNonZeroValue) {
    EXPECT_EQ(s().high_quality, 0);
    EXPECT_EQ(encoder_set(CFG_QUALITY_MODE, 7, nullptr), ST_OK);
    // The stored flag is normalised: 7 goes in and 1 is kept.
    EXPECT_EQ(s().high_quality, 1);
    EXPECT_EQ(encoder_set(CFG_QUALITY_MODE, 0, nullptr), ST_OK);
    EXPECT_EQ(s().high_quality, 0);
}

// Before the start even valid query keys are refused; afterwards only unknown ones are. The output
// pointer is valid throughout, so it cannot be the cause of a refusal.
TEST_F(Config, GetIsRefusedBeforeStartAndForUnknownKeys) {
    int v = 0;
    for (int key = 1; key <= 17; ++key) EXPECT_EQ(encoder_get(key, &v), ST_BAD_PARAM) << key;
    e().started = true;
    for (int key : {0, 28, -3}) EXPECT_EQ(encoder_get(key, &v), ST_BAD_PARAM) << key;
}

// The steps build on each other. Each accepted kind must remove what the previous one left, so
// that exactly one of file, standard input or callback is selected.
TEST_F(Config, InputKinds) {
    PcmSourceDesc desc{source_fn, 1000, 16, 44100, 2};
    EXPECT_EQ(encoder_set(CFG_INPUT, 2, &desc), ST_OK);
    desc.rate = 1;  // the record was copied
    EXPECT_EQ(s().source.rate, 44100);
    EXPECT_EQ(s().source.total_bytes, 1000);
    // The context-free source runs through the adapter, which calls it.
    EXPECT_EQ(s().source.callback, &plain_source_adapter);
    // The plain callback has no context parameter, so the function itself travels in the user
    // field, where the adapter can pick it up.
    EXPECT_EQ(s().source.user, reinterpret_cast<void*>(source_fn));

    EXPECT_EQ(encoder_set(CFG_INPUT, 1, nullptr), ST_OK);
    EXPECT_EQ(s().input_is_stdin, 1);
    EXPECT_EQ(s().source.callback, nullptr);

    // The record still carries the rate 1 written above and is accepted all the same, so
    // encoder_set does not judge the rate at this point.
    EXPECT_EQ(encoder_set(CFG_INPUT, 2, &desc), ST_OK);
    EXPECT_EQ(s().input_is_stdin, 0);

    EXPECT_EQ(encoder_set(CFG_INPUT, 0, "song.wav"), ST_OK);
    EXPECT_STREQ(s().input_name, "song.wav");
    EXPECT_EQ(s().source.callback, nullptr);
    EXPECT_EQ(s().input_is_stdin, 0);

    // With its terminator, a name of 255 characters fills 256 bytes, the size of the buffers the
    // query tests use. One more character is refused, and the earlier name stays as it was.
    const std::string ok(255, 'n'), too_long(256, 'n');
    EXPECT_EQ(encoder_set(CFG_INPUT, 0, ok.c_str()), ST_OK);
    EXPECT_EQ(std::string(s().input_name), ok);
    EXPECT_EQ(encoder_set(CFG_INPUT, 0, too_long.c_str()), ST_BAD_PARAM);
    EXPECT_EQ(std::string(s().input_name), ok);
    EXPECT_EQ(encoder_set(CFG_INPUT, 0, nullptr), ST_BAD_PARAM);
    // Kind 4 exists for outputs but not for inputs.
    EXPECT_EQ(encoder_set(CFG_INPUT, 4, "x"), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_INPUT, 3, nullptr), ST_BAD_PARAM);

    // With context: copied as given, a total beyond 32 bits included.
    int context = 0;
    VantrelSource source{
        [](void*, void*, int) { return 1; }, &context, int64_t(1) << 33, 8, 22050, 1};
    EXPECT_EQ(encoder_set(CFG_INPUT, 3, &source), ST_OK);
    source.rate = 1;
    // This callback already takes a context, so it is stored directly without an adapter.
    EXPECT_EQ(s().source.callback, source.callback);
    EXPECT_EQ(s().source.user, &context);
    EXPECT_EQ(s().source.total_bytes, int64_t(1) << 33);
    EXPECT_EQ(s().source.rate, 22050);
    EXPECT_EQ(s().input_is_stdin, 0);
}

// Kinds 2 and 3 both wrap a plain callback and differ only in sink_takes_header. Kind 4 brings its
// own context and its own flag, and kind 0 is a file name.
TEST_F(Config, OutputKinds) {
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 1, "x.mp3"), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 5, "x.mp3"), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 4, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 3, reinterpret_cast<const void*>(sink_fn)), ST_OK);
    EXPECT_EQ(s().sink, &plain_sink_adapter);
    EXPECT_EQ(s().sink_user, reinterpret_cast<void*>(sink_fn));
    EXPECT_EQ(s().sink_takes_header, 1);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 2, reinterpret_cast<const void*>(sink_fn)), ST_OK);
    EXPECT_EQ(s().sink_takes_header, 0);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 0, "out.mp3"), ST_OK);
    // Choosing a file name removes the callback, so output cannot go to the sink of an earlier
    // call.
    EXPECT_EQ(s().sink, nullptr);
    EXPECT_STREQ(s().output_name, "out.mp3");
    int context = 0;
    const VantrelSink with_context{[](void*, const void*, int) { return 0; }, &context, 1};
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 4, &with_context), ST_OK);
    EXPECT_EQ(s().sink, with_context.callback);
    EXPECT_EQ(s().sink_user, &context);
    EXPECT_EQ(s().sink_takes_header, 1);
    // A null context is legal. The flag drops to 0 here, which shows that it comes from the record
    // and is not implied by kind 4.
    const VantrelSink plain{with_context.callback, nullptr, 0};
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 4, &plain), ST_OK);
    EXPECT_EQ(s().sink_takes_header, 0);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 0, "out.mp3"), ST_OK);
    EXPECT_EQ(encoder_set(CFG_OUTPUT, 0, std::string(256, 'o').c_str()), ST_BAD_PARAM);
    EXPECT_STREQ(s().output_name, "out.mp3");
    // The directory follows the same 255-character limit as the names, and a refused value leaves
    // the old one in place.
    EXPECT_EQ(encoder_set(CFG_OUTPUT_DIR, 0, "dir"), ST_OK);
    EXPECT_STREQ(s().output_dir, "dir");
    EXPECT_EQ(encoder_set(CFG_OUTPUT_DIR, 0, std::string(256, 'd').c_str()), ST_BAD_PARAM);
    EXPECT_STREQ(s().output_dir, "dir");
}

TEST_F(Config, ModesAndSimpleKeys) {
    struct Case {
        int32_t value;
        int status, mode, ms_forced;
    };
    // Key values and stored modes are numbered differently: 0 is stored as 3, 1 as 0, 2 as 1 and 4
    // as 2. Value 3 is stored as mode 1 plus the forced flag. The refused rows must come last, as
    // they expect the state left by the row for value 4.
    const Case modes[] = {{0, ST_OK, 3, 0},        {1, ST_OK, 0, 0}, {2, ST_OK, 1, 0},
                          {3, ST_OK, 1, 1},        {4, ST_OK, 2, 0}, {5, ST_BAD_PARAM, 2, 0},
                          {-1, ST_BAD_PARAM, 2, 0}};
    for (const Case& c : modes) {
        EXPECT_EQ(encoder_set(CFG_MODE, c.value, nullptr), c.status) << c.value;
        EXPECT_EQ(s().mode, c.mode) << c.value;
        EXPECT_EQ(s().ms_forced, c.ms_forced) << c.value;
    }
    // Plain joint mode has to switch forcing off again, since both values share the same stored
    // mode and only the flag tells them apart.
    EXPECT_EQ(encoder_set(CFG_MODE, 3, nullptr), ST_OK);
    EXPECT_EQ(encoder_set(CFG_MODE, 2, nullptr), ST_OK);
    EXPECT_EQ(s().ms_forced, 0);

    // These keys store what they are given without a range check. Neither 999 kbit/s nor an input
    // rate of 12345 is refused here.
    encoder_set(CFG_BITRATE, 999, nullptr);
    encoder_set(CFG_INPUT_RATE, 12345, nullptr);
    encoder_set(CFG_OUTPUT_RATE, 0, nullptr);
    encoder_set(CFG_RAW_OFFSET, 0, nullptr);
    encoder_set(CFG_EMPHASIS, 2, nullptr);
    encoder_set(CFG_INPUT_BYTES, -2, nullptr);
    EXPECT_EQ(s().bitrate_kbps, 999);
    EXPECT_EQ(s().input_rate, 12345);
    EXPECT_EQ(s().output_rate, 0);
    EXPECT_EQ(s().raw_offset, 0);
    EXPECT_EQ(s().emphasis, 2);
    EXPECT_EQ(s().input_bytes, -2);

    // The key says on but the setting says off, so the sense is inverted: 0 stores 1 and any
    // non-zero value such as 7 stores 0.
    encoder_set(CFG_PSYCHO, 0, nullptr);
    EXPECT_EQ(s().psycho_off, 1);
    encoder_set(CFG_PSYCHO, 7, nullptr);
    EXPECT_EQ(s().psycho_off, 0);
    // Any non-zero value becomes 1. An explicit 0 is stored as 0, which remains distinct from the
    // -1 left by init.
    encoder_set(CFG_LOWPASS, 5, nullptr);
    EXPECT_EQ(s().lowpass, 1);
    encoder_set(CFG_LOWPASS, 0, nullptr);
    EXPECT_EQ(s().lowpass, 0);
    // Inverted as well: asking for no buffering turns on the flush after each frame.
    encoder_set(CFG_BUFFERED_OUTPUT, 0, nullptr);
    EXPECT_EQ(s().flush_each_frame, 1);
    encoder_set(CFG_BUFFERED_OUTPUT, 1, nullptr);
    EXPECT_EQ(s().flush_each_frame, 0);
    for (int key : {CFG_BYTE_SWAP, CFG_RAW_8BIT, CFG_RAW_MONO, CFG_RAW_TOWNS, CFG_VERIFY_OVERWRITE})
        EXPECT_EQ(encoder_set(key, 0, nullptr), ST_OK);  // any value sets the flag
    // Each flag adds 1, so a sum of 5 means that all of them are set.
    EXPECT_EQ(s().byte_swap + s().raw_8bit + s().raw_mono + s().raw_towns + s().verify_overwrite,
              5);

    for (int32_t r : {0, 1, 2}) {
        EXPECT_EQ(encoder_set(CFG_RIFF, r, nullptr), ST_OK);
        EXPECT_EQ(s().riff_type, r);
    }
    // The refused value must leave the 2 from the last pass of the loop.
    EXPECT_EQ(encoder_set(CFG_RIFF, 3, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(s().riff_type, 2);
}

TEST_F(Config, VbrQuality) {
    struct Case {
        int32_t value, quality;
    };
    // Setting the key turns VBR on whatever the value, so 0 means quality 0 and not off. The
    // negative value is replaced by 4, while 12 is kept as given with no upper limit applied.
    for (Case c : {Case{-3, 4}, Case{0, 0}, Case{9, 9}, Case{12, 12}}) {
        ASSERT_EQ(encoder_set(CFG_VBR, c.value, nullptr), ST_OK);
        EXPECT_EQ(s().vbr, 1);
        EXPECT_EQ(s().vbr_quality, c.quality) << c.value;
    }
}

// The extended 3DNow bit depends on the base bit: turning 3DNow off clears both, and turning the
// extension on sets both. The remaining keys touch only their own bit.
TEST_F(Config, FeatureKeysSetAndClearTheirBits) {
    struct Case {
        int key;
        int32_t value;
        CpuFeatures from, to;
    };
    const CpuFeatures all =
        CPU_FPU | CPU_MMX | CPU_3DNOW | CPU_SSE | CPU_E3DNOW | CPU_EMMX | CPU_CMOV;
    const Case cases[] = {
        {CFG_USE_MMX, 0, all, all & ~CPU_MMX},
        {CFG_USE_MMX, 1, CPU_FPU, CPU_FPU | CPU_MMX},
        {CFG_USE_3DNOW, 0, all, all & ~(CPU_3DNOW | CPU_E3DNOW)},
        {CFG_USE_3DNOW, 1, CPU_FPU, CPU_FPU | CPU_3DNOW},
        {CFG_USE_SSE, 0, all, all & ~CPU_SSE},  // extended MMX stays
        {CFG_USE_SSE, 1, CPU_FPU, CPU_FPU | CPU_SSE},
        {CFG_USE_E3DNOW, 0, all, all & ~CPU_E3DNOW},
        {CFG_USE_E3DNOW, 1, CPU_FPU, CPU_FPU | CPU_3DNOW | CPU_E3DNOW},
        {CFG_SPC1, 1, CPU_FPU, CPU_FPU | CPU_SPC1},
        {CFG_SPC1, 0, CPU_FPU | CPU_SPC1 | CPU_SPC2, CPU_FPU | CPU_SPC2},
        {CFG_SPC2, 1, CPU_FPU, CPU_FPU | CPU_SPC2},
        {CFG_SPC2, 0, CPU_FPU | CPU_SPC2, CPU_FPU},
    };
    for (const Case& c : cases) {
        // The starting bits are written directly for every row, so the result depends neither on
        // the machine nor on the row before.
        s().features = c.from;
        EXPECT_EQ(encoder_set(c.key, c.value, nullptr), ST_OK);
        EXPECT_EQ(s().features, c.to) << c.key << " " << c.value;
    }
}

// The value argument is the byte count, so "zz" with a count of 0 adds nothing. Bytes from
// successive calls are joined in call order.
TEST_F(Config, Id3TagBytesAreAppended) {
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, 2, "ab"), ST_OK);
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, 0, "zz"), ST_OK);
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, 3, "cde"), ST_OK);
    // A negative count or missing bytes are refused and add nothing.
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, -5, "zz"), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, 4, nullptr), ST_BAD_PARAM);
    // With a count of 0 the pointer is not needed, so null is accepted here, though it is refused
    // for a count of 4.
    EXPECT_EQ(encoder_set(CFG_ID3_TAG, 0, nullptr), ST_OK);
    EXPECT_EQ(std::string(s().id3_tag.begin(), s().id3_tag.end()), "abcde");
}

TEST_F(Config, RiffInfoEntries) {
    // Three bytes cannot hold the four-character identifier. The call still succeeds but adds no
    // entry.
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, 3, "INA"), ST_OK);
    EXPECT_TRUE(s().riff_info.empty());
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, 5, "INAMx"), ST_OK);
    // The identifier is followed by a four-byte length, the text and, for an odd length, a zero
    // byte. The length counts only the text: 5 input bytes minus 4 for the identifier gives 1,
    // without the padding.
    const std::vector<uint8_t> first = {'I', 'N', 'A', 'M', 1, 0, 0, 0, 'x', 0};
    EXPECT_EQ(s().riff_info, first);
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, 8, "ICMTabcd"), ST_OK);
    std::vector<uint8_t> both = first;
    // Four bytes of text are already even, so no padding follows.
    const uint8_t second[] = {'I', 'C', 'M', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    both.insert(both.end(), second, second + sizeof second);
    EXPECT_EQ(s().riff_info, both);
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, 9, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, -9, "ICMTabcd"), ST_BAD_PARAM);
    EXPECT_EQ(s().riff_info, both);
    // A 300-byte entry: the length field is little-endian over all four bytes.
    std::string big = "IART" + std::string(296, 'q');
    EXPECT_EQ(encoder_set(CFG_RIFF_INFO, 300, big.data()), ST_OK);
    // The entry takes 4 bytes of identifier, 4 of length and 296 of text, 304 together. As 296 is
    // 1 * 256 + 40, the first two length bytes are 40 and 1.
    ASSERT_EQ(s().riff_info.size(), both.size() + 304);
    EXPECT_EQ(s().riff_info[both.size() + 4], 296 & 0xFF);
    EXPECT_EQ(s().riff_info[both.size() + 5], 296 >> 8);
}

// Only the two byte buffers supplied by the caller are emptied. The plain settings keep their
// values until the next init. TearDown calls encoder_end once more after this, so a second call
// has to be harmless.
TEST_F(Config, EndReleasesTheCallerBytesOnly) {
    encoder_set(CFG_ID3_TAG, 3, "TAG");
    encoder_set(CFG_RIFF_INFO, 5, "INAMx");
    encoder_set(CFG_BITRATE, 64, nullptr);
    EXPECT_EQ(encoder_end(), ST_OK);
    EXPECT_TRUE(s().id3_tag.empty());
    EXPECT_TRUE(s().riff_info.empty());
    EXPECT_EQ(s().bitrate_kbps, 64);
}

TEST_F(Config, VbrRange) {
    // The lower bitrate is the value argument and the upper one travels in the pointer. A pair of
    // zeros is accepted without a message and gives index 0 for both.
    EXPECT_EQ(encoder_set(CFG_VBR_RANGE, 0, as_pointer(0)), ST_OK);
    EXPECT_EQ(log_.text(), "");
    EXPECT_EQ(s().vbr_min_index, 0);
    EXPECT_EQ(s().vbr_max_index, 0);
    EXPECT_EQ(s().bitrate_kbps, 0);

    EXPECT_EQ(encoder_set(CFG_VBR_RANGE, 40, as_pointer(256)), ST_OK);
    // The bitrates are turned into positions in the MPEG-1 Layer III table, where 40 is entry 2
    // and 256 is entry 13. The lower bitrate is also stored as bitrate_kbps.
    EXPECT_EQ(s().vbr_min_index, 2);
    EXPECT_EQ(s().vbr_max_index, 13);
    EXPECT_EQ(s().bitrate_kbps, 40);

    EXPECT_EQ(encoder_set(CFG_VBR_RANGE, 33, as_pointer(320)), ST_BAD_PARAM);
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries[0].first, VANTREL_MSG_ERROR);
    EXPECT_EQ(log_.text(), "BitrateIndex: 33 (layer 3) is not a legal bitrate\n");
    log_.clear();
    // The lower value 32 is legal, so this refusal is due to the upper one alone. Nothing is
    // stored until both have been checked, which the unchanged values below confirm.
    EXPECT_EQ(encoder_set(CFG_VBR_RANGE, 32, as_pointer(384)), ST_BAD_PARAM);
    EXPECT_EQ(log_.text(), "BitrateIndex: 384 (layer 3) is not a legal bitrate\n");
    EXPECT_EQ(s().vbr_min_index, 2);  // unchanged by the refusals
    EXPECT_EQ(s().bitrate_kbps, 40);
}

// Both halves are percentages from 0 to 100, each checked separately. Within each key the accepted
// pair comes last, so the stored values examined afterwards are those of that pair.
TEST_F(Config, RatioPairs) {
    struct Case {
        int key;
        int32_t a, b;
        int status;
    };
    const Case cases[] = {
        {CFG_LOWPASS_RATIO, 101, 50, ST_BAD_PARAM}, {CFG_LOWPASS_RATIO, 50, 101, ST_BAD_PARAM},
        {CFG_LOWPASS_RATIO, -1, 50, ST_BAD_PARAM},  {CFG_LOWPASS_RATIO, 100, 100, ST_OK},
        {CFG_MS_THRESHOLD, 101, 0, ST_BAD_PARAM},   {CFG_MS_THRESHOLD, 0, -2, ST_BAD_PARAM},
        {CFG_MS_THRESHOLD, 50, 100, ST_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoder_set(c.key, c.a, as_pointer(c.b)), c.status) << c.a << " " << c.b;
    EXPECT_FLOAT_EQ(s().lowpass_start, 1.0f);
    EXPECT_FLOAT_EQ(s().lowpass_stop, 1.0f);
    EXPECT_FLOAT_EQ(s().ms_threshold, 0.5f);
    // The second value is not stored as a plain percentage: 100 given together with a threshold of
    // 50 ends up as 0.5.
    EXPECT_FLOAT_EQ(s().ms_default_ratio, 0.5f);
    EXPECT_EQ(encoder_set(CFG_LOWPASS_RATIO, 35, as_pointer(0)), ST_OK);
    EXPECT_FLOAT_EQ(s().lowpass_start, 0.35f);
    EXPECT_FLOAT_EQ(s().lowpass_stop, 0.0f);
}

TEST_F(Config, LanguageKeyAlwaysSucceeds) {
    EXPECT_EQ(encoder_set(CFG_LANGUAGE, 5, nullptr), ST_OK);
    EXPECT_STREQ(status_text(ST_OK), "Finalizado");
    // An unknown language is not an error on an encoder that has not started. The call reports
    // success and the previous language stays in force.
    EXPECT_EQ(encoder_set(CFG_LANGUAGE, 42, nullptr), ST_OK);
    EXPECT_STREQ(status_text(ST_OK), "Finalizado");
    EXPECT_EQ(encoder_set(CFG_LANGUAGE, 3, nullptr), ST_OK);
    EXPECT_STREQ(status_text(ST_OK), "Complete");
}

// Everything that goes through encoder_set has to come before the started flag. The run parameters
// are then filled in by hand, in place of what a real start would compute.
TEST_F(Config, QueriesAfterStart) {
    encoder_set(CFG_INPUT, 0, "in.wav");
    encoder_set(CFG_OUTPUT, 0, "out.mp3");
    encoder_set(CFG_PSYCHO, 0, nullptr);
    // Replaces the detected features, so the expected answers are the same on every machine.
    s().features = CPU_FPU | CPU_MMX | CPU_SSE | CPU_SPC2;
    e().params = StreamParams{};
    e().params.bitrate_kbps = 128;
    e().params.input_rate = 44100;
    e().params.output_rate = 32000;
    e().params.frame_samples = 1152;
    e().params.version = 1;
    e().start.total_frames = 4321;
    e().started = true;

    char name[256];
    ASSERT_EQ(encoder_get(INFO_INPUT_NAME, name), ST_OK);
    EXPECT_STREQ(name, "in.wav");
    ASSERT_EQ(encoder_get(INFO_OUTPUT_NAME, name), ST_OK);
    EXPECT_STREQ(name, "out.mp3");
    struct Case {
        int key, value;
    };
    // The raw offset still has its default of -1. The psycho query returns the sense of the key,
    // not of the stored flag: psycho_off is 1 here and the answer is 0.
    const Case cases[] = {
        {INFO_BITRATE, 128},
        {INFO_INPUT_RATE, 44100},
        {INFO_OUTPUT_RATE, 32000},
        {INFO_RAW_OFFSET, -1},
        {INFO_PSYCHO, 0},
        {INFO_MMX, 1},
        {INFO_3DNOW, 0},
        {INFO_SSE, 1},
        {INFO_E3DNOW, 0},
        {INFO_SPC1, 0},
        {INFO_SPC2, 1},
        {INFO_TOTAL_FRAMES, 4321},
        {INFO_FRAME_SAMPLES, 1152},
        {INFO_MPEG_VERSION, 1},
    };
    for (const Case& c : cases) {
        // A value no query returns, so an output that was never written would be noticed.
        int v = -99;
        EXPECT_EQ(encoder_get(c.key, &v), ST_OK) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }

    struct ModeCase {
        int32_t stored;
        int ms_forced, status, value;
    };
    // The reverse of the CFG_MODE mapping: joint mode reads back as 2, or as 3 when the flag is
    // set. An unknown stored mode is refused and leaves the caller's variable untouched, hence the
    // -99.
    const ModeCase modes[] = {{MODE_STEREO, 0, ST_OK, 1}, {MODE_JOINT, 0, ST_OK, 2},
                              {MODE_JOINT, 1, ST_OK, 3},  {MODE_DUAL, 0, ST_OK, 4},
                              {MODE_MONO, 0, ST_OK, 0},   {7, 0, ST_BAD_PARAM, -99}};
    for (const ModeCase& m : modes) {
        e().params.mode = m.stored;
        s().ms_forced = m.ms_forced;
        int v = -99;
        EXPECT_EQ(encoder_get(INFO_MODE, &v), m.status) << m.stored;
        EXPECT_EQ(v, m.value) << m.stored;
    }
    // Init does not clear this flag, so a 1 left here would carry over into later tests.
    s().ms_forced = 0;
}

TEST_F(Config, InputNameIsEmptyForStandardInputAndCallerSources) {
    encoder_set(CFG_INPUT, 0, "in.wav");
    encoder_set(CFG_INPUT, 1, nullptr);
    e().started = true;
    // Filled beforehand, so the empty string below must really have been written by the query.
    char name[256] = "junk";
    ASSERT_EQ(encoder_get(INFO_INPUT_NAME, name), ST_OK);
    EXPECT_STREQ(name, "");
    // The flag has to drop for a moment, because the input can only be changed while the encoder
    // is not started.
    e().started = false;
    PcmSourceDesc desc{source_fn, 0, 16, 44100, 2};
    encoder_set(CFG_INPUT, 0, "in.wav");
    encoder_set(CFG_INPUT, 2, &desc);
    e().started = true;
    ASSERT_EQ(encoder_get(INFO_INPUT_NAME, name), ST_OK);
    EXPECT_STREQ(name, "");  // so -delete never removes a file that was not read
}

// This test does not use the fixture, so it sets the language itself at the start and restores it
// at the end.
TEST(StatusText, TableAndFallback) {
    encoder_set(CFG_LANGUAGE, LANG_ENG, nullptr);
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Complete"},
        {1, "Complete. no error"},
        {2, "Interrupted"},
        {10, "Internal error"},
        {11, "Illegal parameter"},
        {12, "FPU is not found"},
        {13, "Can't open input file"},
        {14, "Can't open output file"},
        {15, "Illegal input sampling frequency"},
        {16, "Illegal output bitrate"},
        {17, "Illegal wave type"},
        {18, "Can't seek"},
        {19, "Input and output are the same file"},
        {20, "RIFF output needs a file that can be rewritten"},
        {3, "undefined error"},
        {9, "undefined error"},
        {21, "Out of memory"},
        {24, "Fail to write"},
        {22, "undefined error"},
        {-1, "undefined error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(status_text(c.code), c.text) << c.code;
        // A null handle is accepted and gives the same text as the plain function.
        EXPECT_STREQ(vantrel_status_text(nullptr, c.code), c.text) << c.code;
    }
    encoder_set(CFG_LANGUAGE, LANG_GER, nullptr);
    // Known codes follow the language, while the fallback for an unknown code stays in English
    // even when German is selected.
    EXPECT_STREQ(status_text(0), "Fertig");
    EXPECT_STREQ(status_text(24), message_in(LANG_GER, MSG_STATUS_WRITE));
    EXPECT_STREQ(status_text(22), "undefined error");
    // A handle has its own language.
    VantrelEncoder* h = vantrel_create();
    ASSERT_NE(h, nullptr);
    // The new handle answers in English although the plain interface is set to German at this
    // point. Changing the handle to Spanish must in turn leave the plain interface German.
    EXPECT_STREQ(vantrel_status_text(h, 0), "Complete");
    vantrel_set(h, CFG_LANGUAGE, LANG_ESP, nullptr);
    EXPECT_STREQ(vantrel_status_text(h, 0), "Finalizado");
    EXPECT_STREQ(status_text(0), "Fertig");
    vantrel_destroy(h);
    encoder_set(CFG_LANGUAGE, LANG_ENG, nullptr);
}

}  // namespace
}  // namespace vantrel

// The C++ wrapper: owns its handle, moves but never copies, gives statuses
// or throws by the caller's choice, and pushes the same stream as the C calls.
// The library's own record is visible here too: the public names must not
// clash with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "control/encoder.h"
#include "support/decoder.h"
#include "support/header_frame_reader.h"
#include "support/signals.h"
#include "vantrel/encoder.hpp"

namespace vantrel::test {
namespace {

static_assert(!std::is_copy_constructible_v<Session> && !std::is_copy_assignable_v<Session>);
static_assert(std::is_nothrow_move_constructible_v<Session> &&
              std::is_nothrow_move_assignable_v<Session>);
static_assert(!std::is_same_v<Session, Encoder>);

void configure(Session& s, int channels) {
    s.set(CFG_INPUT, 5);
    s.set(CFG_INPUT_RATE, 44100);
    s.set(CFG_PUSH_CHANNELS, channels);
    s.set(CFG_VBR, 3);
}

// The same pieces through the C calls, the stream completed by hand.
std::vector<uint8_t> c_push(const std::vector<int16_t>& pcm, int channels, size_t piece) {
    VantrelEncoder* h = vantrel_create();
    vantrel_set(h, CFG_INPUT, 5, nullptr);
    vantrel_set(h, CFG_INPUT_RATE, 44100, nullptr);
    vantrel_set(h, CFG_PUSH_CHANNELS, channels, nullptr);
    vantrel_set(h, CFG_VBR, 3, nullptr);
    EXPECT_EQ(vantrel_start(h), ST_OK);
    std::vector<uint8_t> out(1 << 22);
    size_t used = 0;
    int written = 0;
    for (size_t at = 0; at < pcm.size(); at += piece * size_t(channels)) {
        const size_t n = std::min(piece, (pcm.size() - at) / size_t(channels));
        EXPECT_EQ(vantrel_push_s16(h, pcm.data() + at, int(n), out.data() + used,
                                   int(out.size() - used), &written),
                  ST_OK);
        used += size_t(written);
    }
    EXPECT_EQ(vantrel_push_flush(h, out.data() + used, int(out.size() - used), &written), ST_END);
    used += size_t(written);
    int n = 0;
    EXPECT_EQ(vantrel_header_frame(h, out.data(), VANTREL_HEADER_FRAME_MAX, &n), ST_OK);
    EXPECT_GT(n, 0);
    vantrel_destroy(h);
    out.resize(used);
    return out;
}

TEST(Session, PushesTheStreamOfTheCCalls) {
    for (int channels : {1, 2}) {
        const std::vector<int16_t> pcm = chord(44100, channels, 2.0);
        Session s;
        configure(s, channels);
        ASSERT_EQ(s.start(), ST_OK);
        std::vector<uint8_t> stream;
        const size_t piece = 1500 * size_t(channels);
        for (size_t at = 0; at < pcm.size(); at += piece) {
            const size_t n = std::min(piece, pcm.size() - at);
            ASSERT_EQ(s.push(std::span<const int16_t>(pcm.data() + at, n), stream), ST_OK);
        }
        ASSERT_EQ(s.flush(stream), ST_END);
        ASSERT_EQ(s.place_header_frame(stream), ST_OK);
        EXPECT_EQ(stream, c_push(pcm, channels, 1500)) << channels;
        const DecodeResult d = decode_mp3_bytes(stream);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        EXPECT_EQ(d.channels, channels);
    }
}

// A tagged push stream: place_head puts the tag with its true counts and
// the header frame behind it, as the file path would write them.
TEST(Session, PlaceHeadCompletesATaggedStream) {
    const std::vector<int16_t> pcm = chord(44100, 2, 2.0);
    Session s;
    configure(s, 2);
    ASSERT_EQ(s.set(CFG_TAG_TITLE, 0, "Wrapped"), ST_OK);
    ASSERT_EQ(s.start(), ST_OK);
    std::vector<uint8_t> stream;
    ASSERT_EQ(s.push(std::span<const int16_t>(pcm), stream), ST_OK);
    ASSERT_EQ(s.flush(stream), ST_END);
    std::vector<uint8_t> head;
    ASSERT_EQ(s.head(head), ST_OK);
    int tag = 0;
    ASSERT_EQ(s.get(INFO_TAG_BYTES, &tag), ST_OK);
    ASSERT_GT(tag, 0);
    ASSERT_EQ(s.place_head(stream), ST_OK);
    EXPECT_EQ(id3v2_length(stream), size_t(tag));
    const HeaderFrameView v = read_header_frame(stream);
    ASSERT_TRUE(v.found) << v.error;
    EXPECT_EQ(v.offset, size_t(tag));
    EXPECT_EQ(head.size(), v.offset + v.frame_bytes);
    int64_t samples = 0;
    ASSERT_EQ(s.get(INFO_SAMPLES_ENCODED, &samples), ST_OK);
    EXPECT_EQ(samples, int64_t(pcm.size() / 2));
    char count[24];
    std::snprintf(count, sizeof count, " %016llX ", static_cast<unsigned long long>(samples));
    const std::string tag_text(stream.begin(), stream.begin() + tag);
    EXPECT_NE(tag_text.find("iTunSMPB"), std::string::npos);
    EXPECT_NE(tag_text.find(count), std::string::npos);
    const DecodeResult d = decode_mp3_gapless(stream);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    EXPECT_EQ(d.samples_per_channel(), pcm.size() / 2);
}

TEST(Session, StatusOrException) {
    std::vector<uint8_t> out;
    const std::vector<int16_t> pcm(64, 0);
    Session quiet;
    EXPECT_EQ(quiet.push(std::span<const int16_t>(pcm), out), ST_BAD_PARAM);  // not started
    EXPECT_EQ(quiet.set(CFG_PUSH_CHANNELS, 5), ST_BAD_PARAM);

    Session loud(OnError::exception);
    try {
        loud.push(std::span<const int16_t>(pcm), out);
        ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), ST_BAD_PARAM);
        EXPECT_STRNE(e.what(), "");
    }
    configure(loud, 2);
    loud.start();
    // Half a sample frame of stereo is refused before the library sees it.
    EXPECT_THROW(loud.push(std::span<const int16_t>(pcm.data(), 3), out), Error);
    EXPECT_NO_THROW(loud.push(std::span<const int16_t>(pcm), out));
    EXPECT_EQ(loud.flush(out), ST_END);  // the end is no error
}

TEST(Session, MovedFromHoldsNothing) {
    Session a(OnError::status);
    configure(a, 2);
    VantrelEncoder* h = a.handle();
    Session b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.handle(), h);
    EXPECT_EQ(a.start(), ST_BAD_PARAM);
    std::vector<uint8_t> out;
    EXPECT_EQ(a.flush(out), ST_BAD_PARAM);
    // The settings went along with the handle.
    ASSERT_EQ(b.start(), ST_OK);
    const std::vector<int16_t> pcm = chord(44100, 2, 0.5);
    EXPECT_EQ(b.push(std::span<const int16_t>(pcm), out), ST_OK);
    Session c;
    c = std::move(b);
    EXPECT_EQ(c.handle(), h);
    EXPECT_EQ(c.flush(out), ST_END);
    EXPECT_GT(out.size(), 1000u);
}

}  // namespace
}  // namespace vantrel::test

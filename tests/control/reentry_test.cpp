// A handle called from inside one of its own callbacks: the source that
// feeds it, the sink that takes its bytes, the overwrite question. The inner
// call is refused with ST_BAD_PARAM and changes nothing: the running
// encoding goes on and gives the bytes of an undisturbed one. (Under the
// address sanitizer a call that went through would show as a use after free.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

enum class Hook { none, source, sink };
enum class Inner { encode_frame, flush, end, destroy };

struct Session {
    VantrelEncoder* h = nullptr;
    std::vector<uint8_t> pcm;
    size_t read = 0;
    std::vector<uint8_t> out;
    Hook hook = Hook::none;
    Inner inner = Inner::encode_frame;
    int callbacks = 0;            // calls of the hooked callback so far
    int inner_calls = 0;          // calls made from inside it
    std::vector<int> statuses;    // what they returned
    bool inner_at_close = false;  // one was made from the closing call
};

// Every call of the sink, and of the source from the middle of the stream
// on, makes the inner call, the closing (NULL, 0) calls included.
void call_inside(Session& s) {
    if (++s.callbacks < (s.hook == Hook::source ? 20 : 1)) return;
    ++s.inner_calls;
    switch (s.inner) {
        case Inner::encode_frame:
            s.statuses.push_back(vantrel_encode_frame(s.h));
            break;
        case Inner::flush:
            s.statuses.push_back(vantrel_flush(s.h));
            break;
        case Inner::end:
            s.statuses.push_back(vantrel_end(s.h));
            break;
        case Inner::destroy:
            vantrel_destroy(s.h);  // nothing to return: the handle must stay usable
            break;
    }
}

int source(void* user, void* buffer, int bytes) {
    Session& s = *static_cast<Session*>(user);
    if (s.hook == Hook::source) {
        if (buffer == nullptr) s.inner_at_close = true;
        call_inside(s);
    }
    if (buffer == nullptr) return 0;
    if (s.read >= s.pcm.size()) return 1;
    const size_t n = std::min(s.pcm.size() - s.read, size_t(bytes));
    std::memcpy(buffer, s.pcm.data() + s.read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    s.read += n;
    return 0;
}

int sink(void* user, const void* bytes, int count) {
    Session& s = *static_cast<Session*>(user);
    if (s.hook == Hook::sink) {
        if (bytes == nullptr) s.inner_at_close = true;
        call_inside(s);
    }
    if (bytes == nullptr) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    s.out.insert(s.out.end(), p, p + count);
    return 0;
}

// A second of a chord from the source into the sink, frame by frame.
std::vector<uint8_t> encode(Hook hook, Inner inner, Session* seen = nullptr) {
    Session s;
    s.hook = hook;
    s.inner = inner;
    const std::vector<int16_t> pcm = chord(44100, 2, 1.0);
    s.pcm.assign(reinterpret_cast<const uint8_t*>(pcm.data()),
                 reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
    s.h = vantrel_create();
    EXPECT_NE(s.h, nullptr);
    if (s.h == nullptr) return {};
    const VantrelSource src{source, &s, int64_t(s.pcm.size()), 16, 44100, 2};
    const VantrelSink snk{sink, &s, 0};
    EXPECT_EQ(vantrel_set(s.h, CFG_INPUT, 3, &src), ST_OK);
    EXPECT_EQ(vantrel_set(s.h, CFG_OUTPUT, 4, &snk), ST_OK);
    EXPECT_EQ(vantrel_start(s.h), ST_OK);
    int st = ST_OK;
    int frames = 0;
    while ((st = vantrel_encode_frame(s.h)) == ST_OK) ++frames;
    EXPECT_EQ(st, ST_END);
    EXPECT_GT(frames, 30);
    EXPECT_EQ(vantrel_end(s.h), ST_OK);
    vantrel_destroy(s.h);
    if (seen != nullptr) *seen = s;
    return s.out;
}

const std::vector<uint8_t>& undisturbed() {
    static const std::vector<uint8_t> bytes = encode(Hook::none, Inner::encode_frame);
    return bytes;
}

struct ReentryCase {
    const char* name;
    Hook hook;
    Inner inner;
};

void PrintTo(const ReentryCase& c, std::ostream* os) {
    *os << c.name;
}

class Reentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(Reentry, IsRefusedAndChangesNothing) {
    const ReentryCase& c = GetParam();
    Session seen;
    const std::vector<uint8_t> bytes = encode(c.hook, c.inner, &seen);
    ASSERT_GT(seen.inner_calls, 1) << "the callback never made the inner call";
    for (int st : seen.statuses) EXPECT_EQ(st, ST_BAD_PARAM);
    EXPECT_TRUE(seen.inner_at_close) << "the closing call was not tried";
    EXPECT_EQ(bytes, undisturbed());
    const DecodeResult d = decode_mp3_bytes(bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    EXPECT_GE(d.samples_per_channel(), 44100u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reentry,
    ::testing::Values(ReentryCase{"frame_from_source", Hook::source, Inner::encode_frame},
                      ReentryCase{"flush_from_source", Hook::source, Inner::flush},
                      ReentryCase{"end_from_source", Hook::source, Inner::end},
                      ReentryCase{"destroy_from_source", Hook::source, Inner::destroy},
                      ReentryCase{"frame_from_sink", Hook::sink, Inner::encode_frame},
                      ReentryCase{"flush_from_sink", Hook::sink, Inner::flush},
                      ReentryCase{"end_from_sink", Hook::sink, Inner::end},
                      ReentryCase{"destroy_from_sink", Hook::sink, Inner::destroy}),
    [](const auto& info) { return std::string(info.param.name); });

// The overwrite question is a callback too: setting up the handle anew from
// it is refused, and the answer still decides.
TEST(ReentryFromTheQuestion, IsRefused) {
    const std::string dir = temp_dir("reentry_question");
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.mp3";
    write_wav(in, chord(44100, 2, 0.3), 44100, 2);
    const std::vector<uint8_t> old(100, 7);
    write_file(out, old);
    VantrelEncoder* h = vantrel_create();
    ASSERT_NE(h, nullptr);
    struct Asked {
        VantrelEncoder* h;
        std::vector<int> statuses;
    } asked{h, {}};
    const auto ask = [](void* user, const char*) {
        auto& a = *static_cast<Asked*>(user);
        a.statuses.push_back(vantrel_init(a.h));
        a.statuses.push_back(vantrel_set(a.h, CFG_BITRATE, 64, nullptr));
        a.statuses.push_back(vantrel_start(a.h));
        a.statuses.push_back(vantrel_end(a.h));
        return 0;  // keep the file
    };
    vantrel_set(h, CFG_ASK_CALLBACK, 0, reinterpret_cast<const void*>(+ask));
    vantrel_set(h, CFG_ASK_USER, 0, &asked);
    vantrel_set(h, CFG_VERIFY_OVERWRITE, 1, nullptr);
    vantrel_set(h, CFG_INPUT, 0, in.c_str());
    vantrel_set(h, CFG_OUTPUT, 0, out.c_str());
    EXPECT_EQ(vantrel_start(h), ST_INTERRUPTED);
    EXPECT_EQ(asked.statuses, std::vector<int>(4, ST_BAD_PARAM));
    EXPECT_EQ(read_file(out), old);
    vantrel_destroy(h);
}

}  // namespace
}  // namespace vantrel::test

// Encoders at once: every handle on its own thread, each with other
// settings, a language and debug texts of its own, and the default handle
// among them; every stream and every log must be what the same encoding
// gives alone. Built with ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

struct Job {
    const char* name;
    int rate;
    int channels;
    double seconds;
    int language;
    std::vector<std::pair<int, int32_t>> settings;  // keys without pointers
    bool take_header = false;
};

// Different rates, modes, bitrates, VBR, the quality mode, the portable
// kernels and the psychoacoustic model off: every stage's state is busy in
// a different way at the same time.
const std::vector<Job>& jobs() {
    static const std::vector<Job> list = {
        {"cbr128_joint", 44100, 2, 1.5, 3, {{CFG_BITRATE, 128}}},
        {"cbr64_mono", 44100, 1, 1.5, 4, {{CFG_BITRATE, 64}}},
        {"vbr2_header", 44100, 2, 1.5, 5, {{CFG_VBR, 2}}, true},
        {"vbr6_48k", 48000, 2, 1.2, 1, {{CFG_VBR, 6}, {CFG_MODE, 1}}},
        {"lsf_22k", 22050, 2, 2.0, 2, {{CFG_BITRATE, 64}}},
        {"hq_192", 44100, 2, 1.0, 3, {{CFG_BITRATE, 192}, {CFG_QUALITY_MODE, 1}}},
        {"portable", 44100, 2, 1.0, 4, {{CFG_USE_SSE, 0}, {CFG_USE_MMX, 0}, {CFG_USE_3DNOW, 0}}},
        {"nopsy_ms", 32000, 2, 1.0, 5, {{CFG_PSYCHO, 0}, {CFG_MODE, 3}, {CFG_BITRATE, 96}}},
        {"resample_24k", 44100, 2, 1.0, 3, {{CFG_OUTPUT_RATE, 24000}, {CFG_BITRATE, 80}}},
        {"dual_320", 44100, 2, 1.0, 4, {{CFG_MODE, 4}, {CFG_BITRATE, 320}}},
    };
    return list;
}

std::vector<int16_t> pcm_of(const Job& j, size_t index) {
    return index % 2 ? noise(j.rate, j.channels, j.seconds, 6000.0, uint32_t(index + 1))
                     : chord(j.rate, j.channels, j.seconds);
}

struct Outcome {
    EncodeResult result;
    std::string log;  // the debug and other texts, in order
};

void collect(void* user, int, const char* text) {
    *static_cast<std::string*>(user) += text;
}

void configure(VantrelEncoder* h, const Job& j, std::string* log) {
    vantrel_set(h, CFG_LANGUAGE, j.language, nullptr);
    vantrel_set(h, CFG_DEBUG, 1, nullptr);
    vantrel_set(h, CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(&collect));
    vantrel_set(h, CFG_MESSAGE_USER, 0, log);
    for (auto [key, value] : j.settings) vantrel_set(h, key, value, nullptr);
}

Outcome run_on_handle(const Job& j, const std::vector<int16_t>& pcm) {
    Outcome o;
    VantrelEncoder* h = vantrel_create();
    if (h == nullptr) return o;
    o.result = encode_pcm_handle(
        h, pcm, j.rate, j.channels, [&](VantrelEncoder* e) { configure(e, j, &o.log); },
        j.take_header);
    vantrel_destroy(h);
    return o;
}

// The default handle through the encoder_* functions: one thread at most.
Outcome run_on_default(const Job& j, const std::vector<int16_t>& pcm) {
    Outcome o;
    o.result = encode_pcm(
        pcm, j.rate, j.channels,
        [&] {
            encoder_set(CFG_LANGUAGE, j.language, nullptr);
            encoder_set(CFG_DEBUG, 1, nullptr);
            encoder_set(CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(&collect));
            encoder_set(CFG_MESSAGE_USER, 0, &o.log);
            for (auto [key, value] : j.settings) encoder_set(key, value, nullptr);
        },
        j.take_header);
    encoder_set(CFG_MESSAGE_CALLBACK, 0, nullptr);
    encoder_set(CFG_MESSAGE_USER, 0, nullptr);
    encoder_set(CFG_DEBUG, 0, nullptr);
    encoder_set(CFG_LANGUAGE, 3, nullptr);
    return o;
}

TEST(Threads, EncodersAtOnceGiveTheSingleThreadedStreams) {
    const std::vector<Job>& list = jobs();
    ASSERT_GE(list.size(), 8u);
    std::vector<std::vector<int16_t>> inputs;
    for (size_t i = 0; i < list.size(); ++i) inputs.push_back(pcm_of(list[i], i));

    // One after another first; every stream decodes cleanly.
    std::vector<Outcome> alone;
    for (size_t i = 0; i < list.size(); ++i) {
        alone.push_back(run_on_handle(list[i], inputs[i]));
        const EncodeResult& r = alone.back().result;
        SCOPED_TRACE(list[i].name);
        ASSERT_EQ(r.start_status, ST_OK);
        ASSERT_EQ(r.end_status, ST_END);
        const DecodeResult d = decode_mp3_bytes(r.bytes);
        EXPECT_TRUE(d.ok) << d.diagnostics;
        EXPECT_GT(d.frames, 10u);
        EXPECT_NE(alone.back().log.find("selecting functions for special units.\n"),
                  std::string::npos);
    }
    // The default handle's job is the first one, encoded through encoder_*.
    const Outcome default_alone = run_on_default(list[0], inputs[0]);
    ASSERT_EQ(default_alone.result.end_status, ST_END);
    EXPECT_EQ(default_alone.result.bytes, alone[0].result.bytes);
    EXPECT_EQ(default_alone.log, alone[0].log);

    // All at once, twice over, started together.
    constexpr int kRounds = 2;
    const size_t threads = list.size() * kRounds + 1;
    std::vector<Outcome> together(threads);
    std::latch go(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            go.arrive_and_wait();
            if (t == threads - 1) {
                together[t] = run_on_default(list[0], inputs[0]);
            } else {
                const size_t i = t % list.size();
                together[t] = run_on_handle(list[i], inputs[i]);
            }
        });
    }
    for (std::thread& th : pool) th.join();

    for (size_t t = 0; t < threads; ++t) {
        const size_t i = t == threads - 1 ? 0 : t % list.size();
        SCOPED_TRACE(std::string(list[i].name) + " thread " + std::to_string(t));
        EXPECT_EQ(together[t].result.end_status, ST_END);
        EXPECT_EQ(together[t].result.frames_encoded, alone[i].result.frames_encoded);
        EXPECT_TRUE(together[t].result.bytes == alone[i].result.bytes) << "stream differs";
        EXPECT_EQ(together[t].log, alone[i].log);
    }
}

// A handle is usable from another thread than the one that made it, and
// handles share nothing: one abandoned midway leaves the others alone.
TEST(Threads, HandlesMoveBetweenThreadsAndStayIndependent) {
    const Job& j = jobs()[0];
    const std::vector<int16_t> pcm = chord(j.rate, j.channels, j.seconds);
    const Outcome reference = run_on_handle(j, pcm);
    ASSERT_EQ(reference.result.end_status, ST_END);

    VantrelEncoder* made_here = vantrel_create();
    VantrelEncoder* abandoned = vantrel_create();
    ASSERT_NE(made_here, nullptr);
    ASSERT_NE(abandoned, nullptr);
    Outcome moved;
    std::thread worker([&] {
        moved.result = encode_pcm_handle(made_here, pcm, j.rate, j.channels,
                                         [&](VantrelEncoder* e) { configure(e, j, &moved.log); });
    });
    std::thread quitter([&] {
        const std::vector<int16_t> other = noise(44100, 2, 2.0, 8000.0, 7);
        const VantrelSource src{[](void* user, void* buffer, int bytes) {
                                    auto* p = static_cast<const std::vector<int16_t>*>(user);
                                    if (buffer == nullptr) return 0;  // the close call
                                    const size_t n = std::min(size_t(bytes), p->size() * 2);
                                    std::memcpy(buffer, p->data(), n);
                                    return 0;
                                },
                                const_cast<std::vector<int16_t>*>(&other),
                                int64_t(other.size() * 2),
                                16,
                                44100,
                                2};
        const VantrelSink sink{[](void*, const void*, int) { return 0; }, nullptr, 0};
        vantrel_set(abandoned, CFG_INPUT, 3, &src);
        vantrel_set(abandoned, CFG_OUTPUT, 4, &sink);
        if (vantrel_start(abandoned) != ST_OK) return;
        for (int f = 0; f < 5; ++f) vantrel_encode_frame(abandoned);
        vantrel_destroy(abandoned);  // unfinished
    });
    worker.join();
    quitter.join();
    vantrel_destroy(made_here);
    EXPECT_EQ(moved.result.end_status, ST_END);
    EXPECT_TRUE(moved.result.bytes == reference.result.bytes);
    EXPECT_EQ(moved.log, reference.log);
}

}  // namespace
}  // namespace vantrel::test

// Floating-point modes: a caller running with unusual rounding, flush and
// precision modes gets the same stream as one with the defaults, and has
// its own modes back after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fp_state.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

#if defined(__x86_64__) || defined(__i386__)

namespace vantrel::test {
namespace {

// Encodes the same noise under default and under unusual settings of the two x86 floating-point
// control registers, MXCSR and the x87 control word, and expects byte-identical streams. Samples
// come from memory through a source callback and the stream is collected through a sink callback,
// so nothing but the modes differs between runs. After a library call or a group of them, the
// registers are compared with what the caller had set. Both tests put the default modes back
// before their results are judged, so the test framework and the decoder do not run under the
// unusual ones.
struct Modes {
    const char* name;
    uint32_t mxcsr;
    uint16_t x87;
};

// Exceptions stay masked: an unmasked one would trap rather than round.
constexpr uint32_t kMasked = 0x1F80;
// Bits of MXCSR: FTZ flushes tiny results to zero, DAZ treats tiny operands as zero.
constexpr uint32_t kFtz = 1u << 15, kDaz = 1u << 6;
// MXCSR keeps its rounding direction in bits 13-14, where 0 is to nearest, so kMasked alone gives
// the default rounding.
constexpr uint32_t kRoundDown = 1u << 13, kRoundUp = 2u << 13, kRoundToZero = 3u << 13;
// x87: precision control in bits 8-9 (0 single), rounding in bits 10-11.
constexpr uint16_t kX87Default = 0x037F;

// Each entry sets both registers to the same rounding direction. The x87 words work out as 0x0F7F
// (toward zero, extended precision), 0x087F (up, single) and 0x067F (down, double).
const Modes kUnusual[] = {
    {"toward_zero_daz", kMasked | kRoundToZero | kDaz, 0x037F | 0x0C00},
    {"up_ftz_daz_single", kMasked | kRoundUp | kFtz | kDaz, uint16_t((0x037F & ~0x0300) | 0x0800)},
    {"down_double", kMasked | kRoundDown, uint16_t((0x037F & ~0x0100) | 0x0400)},
};

struct Sink {
    std::vector<uint8_t> bytes;
};

// `at` counts bytes, not samples, because the callback is asked for bytes.
struct Source {
    const std::vector<int16_t>* pcm;
    size_t at = 0;
};

// Encodes with a check of the caller's modes after every call.
std::vector<uint8_t> encode_checking_modes(const std::vector<int16_t>& pcm, int kbps, int vbr,
                                           bool sse, uint32_t caller_mxcsr, uint16_t caller_x87,
                                           int* mode_errors) {
    auto check = [&](const char* call) {
        if (read_mxcsr() != caller_mxcsr || read_x87_control() != caller_x87) {
            // After a mismatch the caller's modes are written again, so that one leaking call is
            // reported once and not again at each later check.
            ++*mode_errors;
            ADD_FAILURE() << call << ": mxcsr " << std::hex << read_mxcsr() << " x87 "
                          << read_x87_control();
            write_mxcsr(caller_mxcsr);
            write_x87_control(caller_x87);
        }
    };
    Source src{&pcm};
    Sink out;
    const VantrelSource source{
        [](void* user, void* buffer, int bytes) {
            auto& s = *static_cast<Source*>(user);
            if (buffer == nullptr) return 0;
            const size_t total = s.pcm->size() * 2;
            // The end is reported by a separate call: a last, shorter read still returns 0, and
            // only the next one returns 1.
            if (s.at >= total) return 1;
            const size_t n = std::min(size_t(bytes), total - s.at);
            std::memcpy(buffer, reinterpret_cast<const uint8_t*>(s.pcm->data()) + s.at, n);
            s.at += n;
            return 0;
        },
        &src,
        int64_t(pcm.size() * 2),
        16,
        44100,
        2};
    const VantrelSink sink{[](void* user, const void* bytes, int count) {
                               auto& o = *static_cast<Sink*>(user);
                               if (bytes != nullptr) {
                                   const auto* p = static_cast<const uint8_t*>(bytes);
                                   o.bytes.insert(o.bytes.end(), p, p + count);
                               }
                               return 0;
                           },
                           &out, 0};
    // Set right before the handle is created, so creation and configuration already run under the
    // caller's modes.
    write_mxcsr(caller_mxcsr);
    write_x87_control(caller_x87);
    VantrelEncoder* h = vantrel_create();
    check("create");
    vantrel_set(h, CFG_INPUT, 3, &source);
    vantrel_set(h, CFG_OUTPUT, 4, &sink);
    vantrel_set(h, CFG_BITRATE, kbps, nullptr);
    // A negative vbr leaves CFG_VBR untouched, which is how the constant-bitrate cases ask for it.
    if (vbr >= 0) vantrel_set(h, CFG_VBR, vbr, nullptr);
    if (!sse) vantrel_set(h, CFG_USE_SSE, 0, nullptr);
    check("set");
    EXPECT_EQ(vantrel_start(h), ST_OK);
    check("start");
    int frames = 0;
    vantrel_get(h, INFO_TOTAL_FRAMES, &frames);
    check("get");
    int st;
    while ((st = vantrel_encode_frame(h)) == ST_OK) check("encode_frame");
    // The check in the loop runs only after ST_OK, so the call that ended the loop needs its own.
    check("last encode_frame");
    EXPECT_EQ(st, ST_END);
    vantrel_end(h);
    check("end");
    vantrel_destroy(h);
    check("destroy");
    write_mxcsr(kMasked);
    write_x87_control(kX87Default);
    return out.bytes;
}

TEST(FpModes, OutputAndCallerModesDoNotDependOnEachOther) {
    // Noise at a low level: quiet spectral lines reach values where
    // flushing and rounding direction change quantization decisions.
    const std::vector<int16_t> pcm = noise(44100, 2, 1.0, 300.0, 5);
    struct Case {
        int kbps;
        int vbr;
        bool sse;
    };
    const Case cases[] = {{128, -1, true}, {64, -1, false}, {128, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kbps) + (c.sse ? " sse" : " portable"));
        int errors = 0;
        // The run under default modes is the reference for this case; it goes through the same
        // mode checks, and `errors` adds up over it and the unusual runs.
        const std::vector<uint8_t> reference =
            encode_checking_modes(pcm, c.kbps, c.vbr, c.sse, kMasked, kX87Default, &errors);
        ASSERT_FALSE(reference.empty());
        EXPECT_TRUE(decode_mp3_bytes(reference).ok);
        for (const Modes& m : kUnusual) {
            SCOPED_TRACE(m.name);
            const std::vector<uint8_t> got =
                encode_checking_modes(pcm, c.kbps, c.vbr, c.sse, m.mxcsr, m.x87, &errors);
            EXPECT_TRUE(got == reference) << "stream differs";
        }
        EXPECT_EQ(errors, 0);
    }
}

// The process-wide functions restore the modes too, the failing calls
// included.
TEST(FpModes, DefaultHandleRestoresTheModes) {
    // The entry that changes the most at once: rounding up, both flush bits and single x87
    // precision.
    const Modes& m = kUnusual[1];
    write_mxcsr(m.mxcsr);
    write_x87_control(m.x87);
    encoder_init();
    const bool after_init = read_mxcsr() == m.mxcsr && read_x87_control() == m.x87;
    const int bad = encoder_set(CFG_MODE, 9, nullptr);
    // Results are kept in variables and judged only after the defaults are back, so no expectation
    // is evaluated under the changed modes.
    const bool after_refusal = read_mxcsr() == m.mxcsr && read_x87_control() == m.x87;
    const int not_started = encoder_encode_frame();
    const bool after_bad_call = read_mxcsr() == m.mxcsr && read_x87_control() == m.x87;
    encoder_end();
    const bool after_end = read_mxcsr() == m.mxcsr && read_x87_control() == m.x87;
    write_mxcsr(kMasked);
    write_x87_control(kX87Default);
    EXPECT_EQ(bad, ST_BAD_PARAM);
    EXPECT_EQ(not_started, ST_BAD_PARAM);
    EXPECT_TRUE(after_init);
    EXPECT_TRUE(after_refusal);
    EXPECT_TRUE(after_bad_call);
    EXPECT_TRUE(after_end);
}

}  // namespace
}  // namespace vantrel::test

#endif
